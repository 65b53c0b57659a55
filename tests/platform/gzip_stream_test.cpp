// Reading gzip-compressed and plain files through one stream, and telling a
// damaged or cut compressed file from its end.
#include "platform/gzip_stream.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/test_support.h"

namespace ostrimel {
namespace {

namespace fs = std::filesystem;

// Checks that one stream class gives back the same text from a gzip file and from a plain one, and
// that a broken compressed file does not pass for a complete one. The tests write their files into
// a temporary folder, read the stream to its end and only then ask error(), since a fault shows up
// during reading.
std::string text_of_lines(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "[Event \"line " + std::to_string(i) + "\"]\n";
    return text;
}

// The ASSERT macros return from this helper alone, which must be void for them; the caller goes on
// after a failure. gzclose writes out what is still buffered and the gzip trailer, so the file is
// complete only after it.
void write_gzip(const fs::path& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    gzclose(out);
}

std::string read_all(GzipInput& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

TEST(GzipInput, ReadsCompressedAndPlainFilesAlike) {
    testing::TempDir dir;
    // Larger than the stream's buffer, so that it is refilled many times.
    const std::string text = text_of_lines(40000);
    write_gzip(dir.path() / "games.pgn.gz", text);
    testing::write_file(dir.path() / "games.pgn", text);
    for (const char* name : {"games.pgn.gz", "games.pgn"}) {
        GzipInput in(dir.path() / name);
        EXPECT_EQ(read_all(in), text) << name;
        EXPECT_EQ(in.error(), "") << name;
    }
    GzipInput in(dir.path() / "games.pgn.gz");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 40000);
    EXPECT_THROW(GzipInput(dir.path() / "missing.pgn.gz"), std::runtime_error);
}

TEST(GzipInput, ADamagedOrCutFileSaysSo) {
    testing::TempDir dir;
    std::string text;
    // Text that does not compress to nothing: every line differs.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 100003) + " e4 e5 Nf3 Nc6\n";
    write_gzip(dir.path() / "good.gz", text);
    const std::string good = testing::read_file(dir.path() / "good.gz");
    std::string damaged = good;
    // Changes 64 bytes from a third of the way in, each for certain because the mask is not zero.
    // The header stays whole, so the file still starts as gzip.
    for (std::size_t i = good.size() / 3; i < good.size() / 3 + 64; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"damaged.gz", damaged},
        {"cut.gz", good.substr(0, good.size() / 2)},
    };
    for (const auto& c : cases) {
        testing::write_file(dir.path() / c.name, c.bytes);
        GzipInput in(dir.path() / c.name);
        const std::string read = read_all(in);
        EXPECT_NE(in.error(), "") << c.name << " read as sound";
        EXPECT_LT(read.size(), text.size()) << c.name;
    }
}

}  // namespace
}  // namespace ostrimel
