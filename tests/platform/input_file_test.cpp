// Outside files are read only when they are regular files, and opening one
// never waits: a FIFO without a writer, a folder or an endless device in a
// data file's place is refused with its name and what it is.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/input_file.h"
#include "support/test_support.h"

namespace ostrimel {
namespace {

namespace fs = std::filesystem;

// Checks which paths the input functions accept and that text comes through them unchanged. The
// first test makes paths of several kinds and sends each refused one through three entry points,
// which must agree on message, reason and missing flag. The second reads one long file as a
// stream, then as a whole against a size bound. Refusals arrive as InputFileError, so a call that
// returns normally where one is due is recorded as a failure.
TEST(InputFile, OnlyARegularFileIsRead) {
    testing::TempDir dir;
    testing::write_file(dir.path() / "games.pgn", "1. e4 e5\n2. Nf3 *\n");
    fs::create_symlink(dir.path() / "games.pgn", dir.path() / "link.pgn");
    struct Case {
        const char* name;
        // A function, so that each path is made only when its turn comes, within the loop and
        // under its trace.
        std::function<fs::path()> place;
        const char* reason;  // nullptr: read
        // True where the path names nothing: an absent entry, or a name below something that is
        // not a folder.
        bool missing = false;
    };
    const Case cases[] = {
        {"regular file", [&] { return dir.path() / "games.pgn"; }, nullptr},
        {"link to a regular file", [&] { return dir.path() / "link.pgn"; }, nullptr},
        {"FIFO without a writer",
         [&] {
             const fs::path fifo = dir.path() / "fifo";
             // A plain blocking open for reading would wait here for a writer, so a reader that
             // waits hangs the test instead of failing it.
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
             return fifo;
         },
         "it is a FIFO, not a regular file"},
        {"folder", [&] { return dir.path(); }, "it is a folder, not a regular file"},
        {"endless device", [] { return fs::path("/dev/zero"); }, "it is a character device, not a regular file"},
        {"socket",
         [&] {
             const fs::path path = dir.path() / "socket";
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             // Closing the descriptor leaves the bound name in the folder, so the path still leads
             // to a socket.
             return path;
         },
         "it is a socket, not a regular file"},
        {"nothing", [&] { return dir.path() / "absent.pgn"; }, "No such file or directory", true},
        {"below a file", [&] { return dir.path() / "games.pgn" / "x"; }, "Not a directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.place();
        if (!c.reason) {
            EXPECT_NO_THROW(require_regular_file(path));
            EXPECT_EQ(read_input_file(path), "1. e4 e5\n2. Nf3 *\n");
            continue;
        }
        for (const auto& read : std::initializer_list<std::function<void()>>{
                 [&] { require_regular_file(path); }, [&] { read_input_file(path); }, [&] { InputFile::open(path); }}) {
            try {
                read();
                ADD_FAILURE() << "read";
            } catch (const InputFileError& e) {
                EXPECT_EQ(std::string(e.what()), "cannot read " + path.string() + ": " + c.reason);
                EXPECT_EQ(e.reason(), c.reason);
                EXPECT_EQ(e.missing(), c.missing);
            }
        }
    }
}

TEST(InputFile, StreamsLinesAndBoundsWholeReads) {
    testing::TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";  // past one buffer
    testing::write_file(dir.path() / "lines.txt", text);

    InputFile file = InputFile::open(dir.path() / "lines.txt");
    EXPECT_EQ(file.size(), text.size());
    // Moved before anything is read: the lines must come through the new object from the first one
    // on.
    InputFile moved = std::move(file);
    int count = 0;
    for (std::string line; std::getline(moved.stream(), line); ++count)
        ASSERT_EQ(line, "line " + std::to_string(count));
    EXPECT_EQ(count, 20000);

    // The bound is inclusive. The text has 208890 bytes: that limit reads it whole, 208889 refuses
    // it.
    EXPECT_EQ(read_input_file(dir.path() / "lines.txt", text.size()), text);
    try {
        read_input_file(dir.path() / "lines.txt", text.size() - 1);
        ADD_FAILURE() << "read past the bound";
    } catch (const InputFileError& e) {
        EXPECT_EQ(e.reason(), "it holds more than " + std::to_string(text.size() - 1) + " bytes");
    }
}

}  // namespace
}  // namespace ostrimel
