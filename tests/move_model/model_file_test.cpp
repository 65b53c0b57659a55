// The model file's guards against a file that is not what it says: a
// header that declares a network far larger than the file, weights that
// are not numbers; and the first version's files, which load as they did.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chess/board.h"
#include "move_model/errors.h"
#include "move_model/move_model.h"
#include "move_model/tiny_model.h"
#include "move_model/training.h"
#include "platform/hash.h"
#include "support/test_support.h"

namespace ostrimel::move_model {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view MAGIC = "OSTRIMEL MOVE MODEL\n";

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string with_checksum(std::string body) {
    const std::uint64_t sum = fnv1a(body);
    put(body, sum);
    return body;
}

long peak_resident_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string load_error(const fs::path& path) {
    try {
        MoveModel::load(path);
    } catch (const ModelFileError& e) {
        return e.what();
    }
    return "";
}

// A file of a few dozen bytes whose header declares a network of 40 blocks
// of 512 filters (190 million weights): refused on its size before a
// network of that shape is built.
TEST(ModelFile, AHeaderLargerThanItsFileIsRefusedBeforeAnythingIsBuilt) {
    TempDir dir;
    const struct {
        const char* name;
        std::uint32_t version;
        std::vector<std::int32_t> header;
    } cases[] = {
        {"first version", 1, {40, 512, 64, INPUT_PLANES, POLICY_SIZE}},
        {"told who moves", 2, {40, 512, 64, INPUT_PLANES, POLICY_SIZE, 256, 1000, BANDS, ERAS}},
        {"a huge identity table", 2, {1, 8, 4, INPUT_PLANES, POLICY_SIZE, 512, 1 << 20, BANDS, ERAS}},
    };
    for (const auto& c : cases) {
        std::string body(MAGIC);
        put(body, c.version);
        for (const auto v : c.header) put(body, v);
        put(body, std::uint32_t{0});  // the description
        const fs::path path = dir.path() / (std::string(c.name) + ".model");
        testing::write_file(path, with_checksum(body));
        const long before = peak_resident_kb();
        const std::string error = load_error(path);
        EXPECT_NE(error.find("bytes"), std::string::npos) << c.name << ": " << error;
        EXPECT_LT(peak_resident_kb() - before, 64 * 1024) << c.name << ": the loader built what the header declared";
    }
    // Shapes out of all bounds are refused as such.
    for (const auto& header : std::vector<std::vector<std::int32_t>>{
             {100000, 64, 16, INPUT_PLANES, POLICY_SIZE},
             {6, 1 << 30, 16, INPUT_PLANES, POLICY_SIZE},
             {6, 64, 0, INPUT_PLANES, POLICY_SIZE, 32, 10, BANDS, ERAS}}) {  // told who moves without an excitation
        std::string body(MAGIC);
        put(body, std::uint32_t{header.size() > 5 ? 2u : 1u});
        for (const auto v : header) put(body, v);
        const fs::path path = dir.path() / "bounds.model";
        testing::write_file(path, with_checksum(body));
        EXPECT_NE(load_error(path).find("no network"), std::string::npos) << load_error(path);
    }
}

// The last weight of the file ends just before the checksum: a NaN or an
// infinity there, with a checksum that fits, is refused as not a number.
TEST(ModelFile, AWeightThatIsNotAFiniteNumberIsRefused) {
    TempDir dir;
    testing::train_tiny_model(dir.path() / "good.model");
    const std::string good = testing::read_file(dir.path() / "good.model");
    ASSERT_EQ(load_error(dir.path() / "good.model"), "");
    for (const std::uint16_t half : {std::uint16_t{0x7e00}, std::uint16_t{0x7c00}, std::uint16_t{0xfc00}}) {
        std::string body = good.substr(0, good.size() - 8);
        std::memcpy(body.data() + body.size() - 2, &half, 2);
        const fs::path path = dir.path() / "nan.model";
        testing::write_file(path, with_checksum(body));
        const std::string error = load_error(path);
        EXPECT_NE(error.find("not a finite number"), std::string::npos) << std::hex << half << ": " << error;
    }
}

// The shipped masters' model is of the first version: it loads, knows no
// one, and gives every condition its one policy.
TEST(ModelFile, AFirstVersionModelLoadsAndIgnoresTheCondition) {
    const fs::path shipped = testing::source_dir() / "models" / "masters.model";
    if (!fs::exists(shipped)) GTEST_SKIP() << "no shipped model at " << shipped;
    const auto model = MoveModel::load(shipped);
    EXPECT_FALSE(model.conditioned());
    EXPECT_TRUE(model.identities().empty());
    EXPECT_FALSE(model.identity_of("tal"));
    chess::Board board;
    for (const char* san : {"e4", "c5", "Nf3", "d6"}) board.push_san(san);
    const auto common = model.policy(board);
    const auto told = model.policy(board, Condition{7, 5, 4});
    EXPECT_EQ(common.moves, told.moves);
    EXPECT_EQ(common.log_probs, told.log_probs);
    // The opening every master knows: 3. d4 or 3. Bb5 is among his first three.
    const auto d4 = board.parse_san("d4").move.value();
    const auto bb5 = board.parse_san("Bb5").move.value();
    EXPECT_LE(std::min(*common.rank(d4), *common.rank(bb5)), 3);
}

}  // namespace
}  // namespace ostrimel::move_model
