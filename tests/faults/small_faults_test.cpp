// Smaller faults of the tools and the engine, each driven through the built
// program as a user meets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/personality_fixture.h"
#include "platform/child_process.h"
#include "platform/sqlite.h"
#include "support/test_support.h"
#include "support/tool_run.h"
#include "uci/engine_session.h"

namespace ostrimel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An unclosed comment or variation used to swallow every later game of
// the file without a word: here three of the four games.
TEST(DamagedPgn, AnUnclosedCommentOrVariationIsWarnedOfAndTheLaterGamesAreRead) {
    TempDir dir;
    const fs::path pgn = dir.path() / "damaged.pgn";
    write_file(pgn, R"([Event "One"]
[White "Capablanca"]
[Black "A"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 {a comment that is never closed
3. Bb5 a6 1-0

[Event "Two"]
[White "Capablanca"]
[Black "B"]
[Result "1-0"]

1. d4 d5 2. c4 e6 1-0

[Event "Three"]
[White "C"]
[Black "Capablanca"]
[Result "0-1"]

1. e4 c5 (1... e5 2. Nf3 0-1

[Event "Four"]
[White "Capablanca"]
[Black "D"]
[Result "1-0"]

1. c4 e5 1-0
)");
    const ToolRun run =
        run_tool("ostrimel_learn", {"--player", "capablanca", "-o", (dir.path() / "data").string(), pgn.string()});
    EXPECT_EQ(run.exit_code, 0);
    const std::string warned = "WARNING " + pgn.string() + ": game ";
    EXPECT_THAT(run.errors, ::testing::Contains(warned + "1: the comment opened on line 6 is not closed before the "
                                                         "tags on line 9: the game ends there, the next begins")
                                .Times(1))
        << "once, though the data builder reads the file several times";
    EXPECT_THAT(run.errors, ::testing::Contains(warned + "3: the variation opened on line 21 is not closed before "
                                                         "the tags on line 23: the game ends there, the next begins"));
    EXPECT_THAT(run.errors, ::testing::Contains(::testing::StartsWith("learn: 4 games read, 4 of capablanca")));
}

// The data builder used to leave its output folder at mode 0700 (the mode
// of the temporary folder it writes into), even an existing 0755 one: an
// engine run by another user could then not read the personality. An
// existing folder keeps its mode; a new one gets the umask's.
TEST(LearnOutputMode, AnExistingFolderKeepsItsModeAndANewOneGetsTheUmasks) {
    TempDir dir;
    const fs::path pgn = dir.path() / "games.pgn";
    write_file(pgn, R"([White "Capablanca"]
[Black "A"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0
)");
    struct Case {
        const char* name;
        int existing_mode;  // -1: no folder yet
        mode_t umask;
        int expected;
    };
    const Case cases[] = {
        {"existing 0755 folder, umask 077", 0755, 077, 0755},
        {"existing 0750 folder, umask 022", 0750, 022, 0750},
        {"new folder, umask 022", -1, 022, 0755},
        {"new folder, umask 027", -1, 027, 0750},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir.path() / ("out" + std::to_string(n++));
        if (c.existing_mode >= 0) {
            fs::create_directory(out);
            ASSERT_EQ(::chmod(out.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        const mode_t before = ::umask(c.umask);
        const ToolRun run = run_tool("ostrimel_learn", {"--player", "capablanca", "-o", out.string(), pgn.string()});
        ::umask(before);
        EXPECT_EQ(run.exit_code, 0);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.expected)) << std::oct << (st.st_mode & 07777);
        EXPECT_TRUE(fs::exists(out / "ostrimel.db"));
    }
}

// The player's name from the database goes into the Personality option
// line, as its default and its one value: a name of 10 MB became a 20 MB
// line on the GUI's pipe. Such a name is now left out (the personality
// goes by "default"); a name of ordinary length still names it.
TEST(PlayerName, AHugeNameDoesNotReachTheOptionLine) {
    struct Case {
        const char* name;
        std::string player;
        std::string offered;
    };
    const Case cases[] = {
        {"ordinary name", "capablanca", "capablanca"},
        {"ten megabytes", std::string(10'000'000, 'x'), "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uci::testing::EngineDir dir;
        engine::fixture::write_personality(dir.path());
        {
            Database db(dir.path() / "data" / "ostrimel.db");
            db.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES ('player', ?1)")
                .bind_text(1, c.player)
                .step();
        }
        uci::testing::EngineSession engine(dir);
        engine.send("uci");
        std::size_t bytes = 0;
        std::string personality;
        for (auto line = engine.next(); line && *line != "uciok"; line = engine.next()) {
            bytes += line->size() + 1;
            if (line->starts_with("option name Personality ")) personality = *line;
        }
        EXPECT_LT(bytes, 100'000u) << "bytes before uciok";
        EXPECT_EQ(personality, "option name Personality type combo default " + c.offered + " var " + c.offered);
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
    }
}

}  // namespace
}  // namespace ostrimel::testing
