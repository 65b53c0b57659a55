// Smaller faults of the tools and the engine, each driven through the built
// program as a user meets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace ostrimel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ToolRun {
    int exit_code = -1;
    std::vector<std::string> errors;  // lines of its error output
};

// Runs a built program to its end (killed after the limit, which fails).
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto tool = ChildProcess::spawn(build_dir() / program, args);
    ToolRun run;
    for (auto r = tool.read_error_line(120s); r.status == ChildProcess::ReadStatus::Line;
         r = tool.read_error_line(120s))
        run.errors.push_back(r.line);
    const bool ended = tool.wait_for(30s);
    if (!ended) tool.kill();
    EXPECT_TRUE(ended) << program << " did not end";
    run.exit_code = tool.exit_code().value_or(-1);
    return run;
}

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

}  // namespace
}  // namespace ostrimel::testing
