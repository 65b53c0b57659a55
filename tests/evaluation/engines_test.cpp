// The tool against real engines: the real stockfish as engine and reference
// at a tiny limit, and a scripted stand-in for engines that die.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/runner.h"
#include "platform/child_process.h"
#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::evaluation {
namespace {

using namespace std::chrono_literals;
using ostrimel::testing::build_dir;
using ostrimel::testing::TempDir;
using ostrimel::testing::write_file;

// Two short games: the player as White in the first, as Black in the second.
constexpr const char* GAMES = R"([White "Capablanca, Jose Raul"]
[Black "Marshall, Frank"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 1-0

[White "Marshall, Frank"]
[Black "Capablanca, Jose Raul"]
[Result "0-1"]

1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 Nbd7 7. Rc1 c6 0-1
)";

// The tool is built beside the tests in a full build, not by a build of the test program alone.
#define REQUIRE_EVAL_TOOL()                                      \
    if (!std::filesystem::exists(build_dir() / "ostrimel_eval")) \
    GTEST_SKIP() << "build/ostrimel_eval is not built (build all targets)"

// The initial -1 remains when the process gives no exit code, and json stays null when no result
// file was written.
struct ToolRun {
    int exit_code = -1;
    std::string output;
    nlohmann::json json;
};

ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& json_path) {
    auto child = ChildProcess::spawn(build_dir() / "ostrimel_eval", args);
    // Closing the input gives the tool an end of file, so it cannot sit waiting for text.
    child.close_stdin();
    ToolRun run;
    for (;;) {
        auto line = child.read_line(120s);
        // Ends on the end of output and also on a timeout. Reading all lines before waiting
        // matters, because a child blocked on a full pipe would never exit.
        if (line.status != ChildProcess::ReadStatus::Line) break;
        run.output += line.line + "\n";
    }
    child.wait_for(30s);
    run.exit_code = child.exit_code().value_or(-1);
    // A failed run may leave no file. Skipping the parse then lets the caller's exit code check
    // report the failure with the collected output.
    if (std::filesystem::exists(json_path)) run.json = nlohmann::json::parse(testing::read_file(json_path));
    return run;
}

TEST(EvalTool, RealStockfishAsEngineAndReferenceWithTheCacheServingASecondRun) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    REQUIRE_EVAL_TOOL();
    TempDir dir;
    write_file(dir.path() / "games.pgn", GAMES);
    const auto json_path = dir.path() / "out.json";
    const auto cache = dir.path() / "cache.sqlite";
    // An option belongs to the engine named before it, so the first engine stays plain and the
    // second gets the skill setting. The text before the colon is the engine's display name. The
    // reference engine's path must remain the last element, because the second run replaces
    // args.back().
    std::vector<std::string> args = {"--pgn",
                                     (dir.path() / "games.pgn").string(),
                                     "--player",
                                     "capablanca",
                                     "--engine",
                                     "bare: " + stockfish.string(),
                                     "--engine",
                                     stockfish.string(),
                                     "--option",
                                     "Skill Level=0",
                                     "--nodes",
                                     "1000",
                                     "--reference-depth",
                                     "6",
                                     "--workers",
                                     "2",
                                     "--cache",
                                     cache.string(),
                                     "--json",
                                     json_path.string(),
                                     "--log",
                                     (dir.path() / "eval.log").string(),
                                     "--reference-engine",
                                     stockfish.string()};
    const ToolRun first = run_tool(args, json_path);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    // Plies 10..13 of each game, the player's side: two positions per game.
    EXPECT_EQ(first.json["positions"], 4);
    // Zero here means all four positions got a reference analysis, which the figures for eval
    // given away depend on.
    EXPECT_EQ(first.json["reference"]["positions_without_analysis"], 0);
    ASSERT_EQ(first.json["engines"].size(), 2u);
    for (const auto& engine : first.json["engines"]) {
        SCOPED_TRACE(engine["name"].get<std::string>());
        EXPECT_EQ(engine["failed"], 0);
        EXPECT_EQ(engine["illegal"], 0);
        EXPECT_EQ(engine["top1"]["positions"], 4);
        EXPECT_EQ(engine["eval_given_away"]["moves"], 4);
        EXPECT_GE(engine["eval_given_away"]["average_cp"].get<double>(), 0.0);
    }
    // Engines keep their command line order, so index 1 is the one with the option. The value is
    // stored as text, not as a number.
    EXPECT_EQ(first.json["engines"][1]["options"]["Skill Level"], "0");
    EXPECT_NE(first.output.find("bare"), std::string::npos) << first.output;
    // One row for each of the four positions: both engines are measured against the same stored
    // analysis.
    EXPECT_EQ(Database(cache).query_text("SELECT COUNT(*) FROM reference_analysis WHERE depth = 6"), "4");

    // The reference engine cannot be started now: every analysis must come from the cache.
    std::filesystem::remove(json_path);
    // The old result file has just been removed, so the checks below cannot pass on output left by
    // the first run.
    args.back() = (dir.path() / "no_such_engine").string();
    const ToolRun second = run_tool(args, json_path);
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(second.json["reference"]["positions_without_analysis"], 0);
    // The moves are still scored with no reference engine to ask, which shows the cached data is
    // enough for this figure too.
    EXPECT_EQ(second.json["engines"][0]["eval_given_away"]["moves"], 4);
}

TEST(EvalTool, BadCommandLinesGetAClearErrorNotACrash) {
    REQUIRE_EVAL_TOOL();
    TempDir dir;
    write_file(dir.path() / "games.pgn", GAMES);
    const std::string pgn = (dir.path() / "games.pgn").string();
    const auto json_path = dir.path() / "out.json";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The first two rows share the malformed option "x | Hash". Without a limit the missing limit
    // is reported, and once --nodes is given the missing equals sign is. The third row puts
    // --option before any engine. The last row is well formed and fails later, when the games hold
    // no such player, so it names its output files inside the temporary folder.
    const Case cases[] = {
        {{"--pgn", pgn, "--player", "capablanca", "--engine", "x | Hash"}, "error: give a search limit"},
        {{"--pgn", pgn, "--player", "capablanca", "--engine", "x | Hash", "--nodes", "5"}, "has no '='"},
        {{"--pgn", pgn, "--player", "capablanca", "--option", "Hash=1", "--engine", "x", "--nodes", "5"},
         "--option must follow"},
        {{"--pgn", pgn, "--player", "alekhine", "--engine", "x", "--nodes", "5", "--json", json_path.string(), "--log",
          (dir.path() / "log").string(), "--cache", (dir.path() / "c").string()},
         "no position with 'alekhine'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto child = ChildProcess::spawn(build_dir() / "ostrimel_eval", c.args);
        child.close_stdin();
        std::string errors;
        // Error output is read to its end before the wait, so the child cannot stall on a full
        // pipe and the whole text is there to search.
        for (auto line = child.read_error_line(30s); line.status == ChildProcess::ReadStatus::Line;
             line = child.read_error_line(30s))
            errors += line.line + "\n";
        ASSERT_TRUE(child.wait_for(30s));
        EXPECT_NE(child.exit_code(), 0);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

// Two start positions; the stand-ins answer e2e4.
std::vector<SampledPosition> start_positions() {
    const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    // Both entries are the same position but differ in the move played in the game, e2e4 and d2d4.
    // An engine that answers e2e4 therefore matches exactly one of the two.
    return {{1, 0, start, "e2e4", "e4", "opening"}, {2, 0, start, "d2d4", "d4", "opening"}};
}

// Writes a script that handles the UCI handshake and ends with "on go", so the text in on_go
// becomes the reply to a search. Give it whole lines, each with its line break.
EngineCommand stand_in(const TempDir& dir, const std::string& name, const std::string& on_go) {
    const auto script = dir.path() / (name + ".script");
    write_file(script,
               "on ucinewgame\non uci\nsay id name " + name + "\nsay uciok\non isready\nsay readyok\non go\n" + on_go);
    return {name, (build_dir() / "tests" / "helper_fake_engine").string(), {script.string()}, {}};
}

TEST(RunEngines, AWorkerThatDiesIsRestartedAndItsPositionTriedOnceMore) {
    if (!std::filesystem::exists(build_dir() / "tests" / "helper_fake_engine"))
        GTEST_SKIP() << "the scripted stand-in engine (tests/helper_fake_engine) is not built";
    TempDir dir;
    const std::string marker = (dir.path() / "died").string();
    const std::vector<EngineCommand> engines = {
        stand_in(dir, "dies_once", "exit_once " + marker + " 3\nsay bestmove e2e4\n"),
        stand_in(dir, "always_dies", "exit 3\n"),
        stand_in(dir, "garbage", "say bestmove e7e5\n"),
    };
    const auto positions = start_positions();
    // One empty entry per position: the top move counts below must work without any reference
    // analysis.
    const std::vector<std::optional<ReferenceAnalysis>> reference(positions.size());
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        // Without this the marker from the first round would still exist, the engine would not die
        // in the second, and the check for at least one restart would fail.
        std::filesystem::remove(marker);
        const auto tallies = run_engines(engines, positions, reference, {{std::nullopt, 100}, workers}, nullptr);
        ASSERT_EQ(tallies.size(), 3u);

        EXPECT_EQ(tallies[0].failed, 0);
        // Two workers may both start before either leaves the marker: both die once.
        EXPECT_GE(tallies[0].restarts, 1);
        EXPECT_LE(tallies[0].restarts, workers);
        EXPECT_EQ(tallies[0].top1.positions, 2);
        // Both positions are counted after the restart, and e2e4 equals the game move in the first
        // one only.
        EXPECT_EQ(tallies[0].top1.matches, 1);

        // The retry fails as well, so both positions end as failed and stay out of the top move
        // count. Trying each one again takes a new process, which gives at least two restarts.
        EXPECT_EQ(tallies[1].failed, 2);
        EXPECT_EQ(tallies[1].top1.positions, 0);
        EXPECT_GE(tallies[1].restarts, 2);

        EXPECT_EQ(tallies[2].failed, 0);
        // e7e5 moves a black pawn with White to move. The engine did answer, so this counts as
        // illegal and not as failed, and no retry changes it.
        EXPECT_EQ(tallies[2].illegal, 2);
        EXPECT_EQ(tallies[2].top1.matches, 0);
    }
}

// The live engine is measured as a GUI plays it: each game's positions go
// to one engine process in order, sent with the game's moves, so that it
// keeps its hash through the game as in play.
TEST(RunEngines, EachGameGoesToOneEngineInOrderWithItsMoves) {
    if (!std::filesystem::exists(build_dir() / "tests" / "helper_fake_engine"))
        GTEST_SKIP() << "the scripted stand-in engine (tests/helper_fake_engine) is not built";
    TempDir dir;
    const auto record = dir.path() / "commands.txt";
    const auto script = dir.path() / "recorder.script";
    write_file(script, "record " + record.string() +
                           "\non uci\nsay id name recorder\nsay uciok\non isready\nsay readyok\non go\n"
                           "say bestmove e2e4\n");
    const EngineCommand recorder{
        "recorder", (build_dir() / "tests" / "helper_fake_engine").string(), {script.string()}, {}};
    std::istringstream pgn(R"([White "Tester"]
[Black "Other"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *

[White "Tester"]
[Black "Other"]

1. d4 d5 2. c4 e6 3. Nc3 Nf6 *
)");
    const auto positions = sample_positions(pgn, "tester", 0);
    ASSERT_EQ(positions.size(), 6U);
    const auto tallies = run_engines({recorder}, positions, {}, {{std::nullopt, 100}, 2}, nullptr);
    ASSERT_EQ(tallies.size(), 1U);
    EXPECT_EQ(tallies[0].failed, 0);
    std::vector<std::string> sent;
    int new_games = 0;
    std::istringstream lines(ostrimel::testing::read_file(record));
    for (std::string line; std::getline(lines, line);) {
        if (line == "ucinewgame") ++new_games;
        if (line.starts_with("position ")) sent.push_back(line);
    }
    // Two workers, one game each: one new game apiece.
    EXPECT_EQ(new_games, 2);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "position startpos",
                        "position startpos",
                        "position startpos moves d2d4 d7d5",
                        "position startpos moves d2d4 d7d5 c2c4 e7e6",
                        "position startpos moves e2e4 e7e5",
                        "position startpos moves e2e4 e7e5 g1f3 b8c6",
                    }));
}

TEST(RunEngines, AnEngineThatCannotStartFailsEveryPosition) {
    const EngineCommand missing{"missing", "/nonexistent/engine", {}, {}};
    const auto positions = start_positions();
    // The engine path does not exist, and the reference list is passed empty. The run must still
    // return a tally with both positions failed instead of throwing.
    const auto tallies = run_engines({missing}, positions, {}, {{std::nullopt, 100}, 1}, nullptr);
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_EQ(tallies[0].failed, 2);
}

}  // namespace
}  // namespace ostrimel::evaluation
