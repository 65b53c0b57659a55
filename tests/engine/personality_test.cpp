// What the front end reads of a personality before loading it: each part on
// its own, a damaged part warning only where it is asked for, and the glance
// never changing the folder.
#include "engine/personality.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "knowledge/personality_layout.h"
#include "platform/sqlite.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::engine {
namespace {

namespace fs = std::filesystem;
using ostrimel::testing::LogCapture;

// Writes small databases with or without a player row and a fitted document, then checks what
// describe_personality reports for them. The first test varies which parts are asked for and
// counts the warnings, so that a fault in one part shows neither in the other nor where nobody
// asked. The second gives it files that cannot be read and expects an empty description, not an
// exception. Both look at the folder or file afterwards, because the glance must leave no trace.
constexpr const char* FITTED = R"({"weights": {"loss": -2, "capture": 0.5}, "style_weight": 0.62})";
// Well-formed JSON whose weights are a number instead of an object, so the refusal comes from its
// shape and not from the parser.
constexpr const char* REFUSED = R"({"weights": 5})";

// An absent value leaves its row out instead of storing a null, which is how the cases express a
// personality without a name or without a fit. Binding the texts spares quoting them.
void write_database(const fs::path& path, const std::optional<std::string>& player,
                    const std::optional<std::string>& fitted) {
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(knowledge::layout::SCHEMA);
    if (player) db.prepare("INSERT INTO metadata (key, value) VALUES ('player', ?1)").bind_text(1, *player).step();
    if (fitted)
        db.prepare("INSERT INTO config (key, value_json) VALUES ('fitted_decision', ?1)").bind_text(1, *fitted).step();
}

// Directory order is unspecified, which does not matter while the expected list has a single name.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(DescribePersonality, ReadsThePartsAskedForEachOnItsOwn) {
    // A part that is not named keeps its default, so PLAYER and WEIGHT each ask for one thing.
    constexpr DescriptionParts BOTH{.player = true, .fitted_style_weight = true};
    constexpr DescriptionParts PLAYER{.player = true};
    constexpr DescriptionParts WEIGHT{.fitted_style_weight = true};
    struct Case {
        const char* name;
        std::optional<std::string> player;
        std::optional<std::string> fitted;
        DescriptionParts parts;
        std::optional<std::string> expected_player;
        std::optional<double> expected_weight;
        int warnings;
    };
    const Case cases[] = {
        {"fitted, both parts", "Tal", FITTED, BOTH, "Tal", 0.62, 0},
        {"fitted, the player alone", "Tal", FITTED, PLAYER, "Tal", std::nullopt, 0},
        {"fitted, the weight alone", "Tal", FITTED, WEIGHT, std::nullopt, 0.62, 0},
        {"hand-set: no weight", "Tal", std::nullopt, BOTH, "Tal", std::nullopt, 0},
        {"no player row", std::nullopt, FITTED, BOTH, std::nullopt, 0.62, 0},
        // A refused document warns once where it is read, and hides nothing else.
        {"refused document, both parts", "Tal", REFUSED, BOTH, "Tal", std::nullopt, 1},
        {"refused document, not asked for", "Tal", REFUSED, PLAYER, "Tal", std::nullopt, 0},
        {"an oversized name, not asked for", std::string(1000, 'x'), FITTED, WEIGHT, std::nullopt, 0.62, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ostrimel::testing::TempDir dir;
        const fs::path database = dir.path() / "ostrimel.db";
        write_database(database, c.player, c.fitted);
        // Created after the database is written, so the warnings counted below come from the
        // description alone.
        const LogCapture log;
        const PersonalityDescription description = describe_personality(database, c.parts);
        EXPECT_EQ(description.player, c.expected_player);
        // Exact comparison of doubles works here because 0.62 in the document and 0.62 in the
        // table round to the same value.
        EXPECT_EQ(description.fitted_style_weight, c.expected_weight);
        EXPECT_EQ(log.count_prefix(log::Level::Warning, ""), c.warnings);
        // Read without a lock file or journal beside the database.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"ostrimel.db"});
    }
}

TEST(DescribePersonality, AnUnreadableDatabaseDescribesNothingAndIsLeftAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file
    };
    // The first case has no file, so it also tests that opening does not create one; the others
    // have contents that must survive.
    const Case cases[] = {{"missing", std::nullopt}, {"not a database", "no SQLite here"}, {"empty file", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ostrimel::testing::TempDir dir;
        const fs::path database = dir.path() / "ostrimel.db";
        if (c.contents) ostrimel::testing::write_file(database, *c.contents);
        // An exception would fail the test here: an unreadable database is an expected state for
        // the caller, answered with empty parts.
        const PersonalityDescription description =
            describe_personality(database, {.player = true, .fitted_style_weight = true});
        EXPECT_FALSE(description.player);
        EXPECT_FALSE(description.fitted_style_weight);
        EXPECT_EQ(fs::exists(database), c.contents.has_value()) << "a missing database is not created";
        if (c.contents) {
            // Existence alone would miss a file that was overwritten or initialised as a new
            // database, so the bytes are compared.
            EXPECT_EQ(ostrimel::testing::read_file(database), *c.contents);
        }
    }
}

}  // namespace
}  // namespace ostrimel::engine
