// A tool told to write where one of its inputs lies (the report's page on
// its own cache, the held-out games on the games, a model on its PGN) used
// to write over that input and exit 0: the input was lost. And an output
// that was a link was written through, over whatever it pointed at. Each
// such output must now be refused before any work, with the input left
// byte for byte as it was; a link in an output's place is replaced, its
// target untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace ostrimel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* GAMES = R"([Event "One"]
[White "Capablanca"]
[Black "Someone"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 1-0

[Event "Two"]
[White "Other"]
[Black "Capablanca"]
[Result "0-1"]

1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 Nbd7 0-1
)";

struct Case {
    const char* name;
    std::string program;
    // GAMES, CACHE, BOOK, MODEL and DIR stand for those files and the folder;
    // the input named by `victim` is the one the output is pointed at.
    std::vector<std::string> args;
    std::string victim;
};

TEST(ToolOutputs, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    TempDir dir;
    const fs::path games = dir.path() / "games.pgn";
    const fs::path cache = dir.path() / "personality" / "ostrimel.db";
    const fs::path book = dir.path() / "book.bin";
    const fs::path model = dir.path() / "base.model";
    fs::create_directories(cache.parent_path());
    const std::string build_data = (build_dir() / "data").string();
    const Case cases[] = {
        {"report page over its cache",
         "ostrimel_report",
         {"--player", "capablanca", "--personality", build_data, "--cache", "CACHE", "-o", "CACHE", "GAMES"},
         "CACHE"},
        {"report page over its PGN",
         "ostrimel_report",
         {"--player", "capablanca", "--personality", build_data, "--cache", "CACHE", "-o", "GAMES", "GAMES"},
         "GAMES"},
        {"report page over its personality's database",
         "ostrimel_report",
         {"--player", "capablanca", "--personality", "DIR/personality", "--cache", "BOOK", "-o", "CACHE", "GAMES"},
         "CACHE"},
        {"held-out games over the games",
         "ostrimel_learn",
         {"--player", "capablanca", "--hold-out", "2", "--held-out-pgn", "GAMES", "-o", "DIR/out", "GAMES"},
         "GAMES"},
        {"personality over its own cache",
         "ostrimel_learn",
         {"--player", "capablanca", "--engine", "/bin/true", "--cache", "CACHE", "-o", "DIR/personality", "GAMES"},
         "CACHE"},
        {"base model over its PGN", "ostrimel_learn", {"train-model", "--steps", "1", "-o", "GAMES", "GAMES"}, "GAMES"},
        {"personal model over its base",
         "ostrimel_learn",
         {"personalise-model", "--player", "capablanca", "--base", "MODEL", "--steps", "1", "-o", "MODEL", "GAMES"},
         "MODEL"},
        {"checkpoint over the PGN",
         "ostrimel_learn",
         {"train-model", "--steps", "1", "-o", "DIR/base.model", "--checkpoint", "GAMES", "GAMES"},
         "GAMES"},
        {"measurement JSON over its PGN",
         "ostrimel_eval",
         {"--player", "capablanca", "--engine", "/bin/true", "--nodes", "1", "--pgn", "GAMES", "--cache", "DIR/c.db",
          "--log", "DIR/eval.log", "--json", "GAMES"},
         "GAMES"},
        {"measurement log into its PGN",
         "ostrimel_eval",
         {"--player", "capablanca", "--engine", "/bin/true", "--nodes", "1", "--pgn", "GAMES", "--cache", "DIR/c.db",
          "--json", "DIR/eval.json", "--log", "GAMES"},
         "GAMES"},
        {"replay JSON over its cache",
         "ostrimel_eval",
         {"replay", "--player", "capablanca", "--setting", "a=first-line", "--pgn", "GAMES", "--cache", "CACHE",
          "--log", "DIR/replay.log", "--json", "CACHE"},
         "CACHE"},
        {"match games over the book",
         "ostrimel_eval",
         {"match", "--engine", "/bin/true", "--engine", "/bin/true", "--book", "BOOK", "--log", "DIR/match.log",
          "--pgn-out", "BOOK"},
         "BOOK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(games, GAMES);
        write_file(cache, "an analysis cache, or so it says\n");
        write_file(book, std::string(64, 'b'));
        write_file(model, "a base model, or so it says\n");
        std::vector<std::string> args = c.args;
        const auto path_of = [&](const std::string& arg) -> std::string {
            if (arg == "GAMES") return games.string();
            if (arg == "CACHE") return cache.string();
            if (arg == "BOOK") return book.string();
            if (arg == "MODEL") return model.string();
            if (arg.starts_with("DIR/")) return (dir.path() / arg.substr(4)).string();
            return arg;
        };
        for (auto& arg : args) arg = path_of(arg);
        const fs::path victim = path_of(c.victim);
        const std::string before = read_file(victim);
        const ToolRun run = run_tool(c.program, args);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_THAT(run.error_text(),
                    ::testing::HasSubstr("is the input " + victim.string() + ": it would be written over"));
        EXPECT_EQ(read_file(victim), before) << "the input was changed";
    }
}

// The page and the held-out games (none here, without a hold-out) written
// where a link stands: the link is replaced by the new file, and the file
// it pointed at is left alone.
TEST(ToolOutputs, ALinkInAnOutputsPlaceIsReplacedNotWrittenThrough) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    TempDir dir;
    const fs::path games = dir.path() / "games.pgn";
    write_file(games, GAMES);
    const fs::path victim = dir.path() / "victim.txt";
    write_file(victim, "untouched\n");
    const fs::path data = dir.path() / "personality";
    const fs::path cache = dir.path() / "cache.db";
    const fs::path held_out = dir.path() / "held_out.pgn";
    fs::create_symlink(victim, held_out);
    const ToolRun learn = run_tool(
        "ostrimel_learn", {"--player", "capablanca", "--engine", stockfish.string(), "--nodes", "200", "--cache",
                           cache.string(), "--held-out-pgn", held_out.string(), "-o", data.string(), games.string()});
    ASSERT_EQ(learn.exit_code, 0) << learn.error_text();
    EXPECT_FALSE(fs::is_symlink(held_out));
    EXPECT_EQ(read_file(victim), "untouched\n");

    const fs::path page = dir.path() / "page.html";
    fs::create_symlink(victim, page);
    const ToolRun report =
        run_tool("ostrimel_report", {"--player", "capablanca", "--personality", data.string(), "--cache",
                                     cache.string(), "--nodes", "200", "-o", page.string(), games.string()});
    EXPECT_EQ(report.exit_code, 0) << report.error_text();
    EXPECT_FALSE(fs::is_symlink(page));
    EXPECT_THAT(read_file(page), ::testing::HasSubstr("<html"));
    EXPECT_EQ(read_file(victim), "untouched\n");
}

}  // namespace
}  // namespace ostrimel::testing
