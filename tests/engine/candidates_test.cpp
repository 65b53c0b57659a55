/*
 * Checks the way from a clock and a rating to ranked candidate moves. The pure steps come first:
 * rating and piece count give a nominal depth, plan_search fits depth and time to the clock, and
 * choose_search_command turns that plan into a go command and a wait. Fixed engine output is then
 * read into candidates and their search lines. Last, get_candidates runs the whole path against a
 * scripted FakeEngine, whose recorded commands show what was sent. A LogCapture has to exist
 * before the call whose messages it counts.
 */
#include "engine/candidates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "decision/strength.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::engine {
namespace {

using chess::Board;
using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::HANDSHAKE;
using testing::LogCapture;
using Level = log::Level;

// --- Depth, budget, search command ------------------------------------------

TEST(EloToDepth, PieceCountFirstThenStrength) {
    struct Case {
        int elo, pieces, depth;
    };
    // The pairs sit on both sides of each edge: 6 and 7, 12 and 13, 16 and 17 pieces. Up to 16
    // pieces the rating makes no difference; from 17 on it decides, with 801 already on the step
    // of 1000 and a jump from depth 9 at 1800 to 14 at 1801.
    for (const Case& c :
         {Case{2700, 2, 22}, Case{800, 6, 22}, Case{2700, 7, 18}, Case{800, 12, 18}, Case{2700, 13, 14},
          Case{800, 16, 14}, Case{800, 17, 4}, Case{801, 32, 5}, Case{1000, 32, 5}, Case{1200, 32, 6},
          Case{1400, 32, 7}, Case{1600, 32, 8}, Case{1800, 32, 9}, Case{1801, 32, 14}, Case{2800, 32, 14}})
        EXPECT_EQ(elo_to_depth(c.elo, c.pieces), c.depth) << c.elo << " elo, " << c.pieces << " pieces";
}

// The depth override is held apart from params because plan_search and choose_search_command both
// take it as an argument of its own. The wait is in seconds, the clock in milliseconds.
struct ModeCase {
    const char* name;
    decision::GoParams params;
    std::optional<int> depth_override;
    long long clock_ms;
    chess::Color side;
    const char* command;
    double wait;
};

TEST(SearchCommand, ClockValuesBecomeEngineCommands) {
    using chess::Color;
    const auto go = [](auto&& fill) {
        decision::GoParams p;
        fill(p);
        return p;
    };
    // Without a limit the move time is 85% of the clock: 30000 gives 25500, while 100 gives 85 and
    // is raised to 200. The wait adds 0.1 s. A depth waits two seconds per ply but at least ten,
    // so depth 25 waits 50 and depth 3 waits 10. A node count waits ten seconds on top of its own
    // time. On the clock it is an eighth of the side's time plus half its increment: 3000/8 +
    // 1000/2 = 875 ms. Zero depth or nodes count as not given.
    const ModeCase cases[] = {
        {"go", {}, {}, 30000, Color::White, "go movetime 25500", 25.6},
        {"go depth 25", go([](decision::GoParams& p) { p.depth = 25; }), 25, 120000, Color::White, "go depth 25", 50.0},
        {"go depth 12 movetime 5000", go([](decision::GoParams& p) { p.depth = 12, p.movetime = 5000; }), 12, 5000, Color::White,
         "go depth 10", 20.0},
        {"go depth 0", go([](decision::GoParams& p) { p.depth = 0; }), 0, 120000, Color::White, "go movetime 102000", 102.1},
        {"go movetime 500", go([](decision::GoParams& p) { p.movetime = 500; }), {}, 500, Color::White, "go movetime 500", 0.6},
        {"go movetime 0", go([](decision::GoParams& p) { p.movetime = 0; }), {}, 0, Color::White, "go movetime 1", 0.101},
        {"go wtime 0 btime 0", go([](decision::GoParams& p) { p.wtime = 0, p.btime = 0; }), {}, 0, Color::White,
         "go wtime 1 btime 1 winc 0 binc 0", 0.05},
        {"go wtime 3000 btime 3000 winc 1000", go([](decision::GoParams& p) { p.wtime = 3000, p.btime = 3000, p.winc = 1000; }),
         {}, 3000, Color::White, "go wtime 3000 btime 3000 winc 1000 binc 0", 0.875},
        // A node limit is the analysis engine's node limit, whatever else
        // the go holds, waited for at a hundred thousand nodes a second.
        {"go nodes 100000", go([](decision::GoParams& p) { p.nodes = 100000; }), {}, 30000, Color::White, "go nodes 100000", 11.0},
        {"go nodes 20000 depth 12 (short clock)", go([](decision::GoParams& p) { p.nodes = 20000, p.depth = 12; }), 12, 1000,
         Color::White, "go nodes 20000", 10.2},
        {"go nodes 0", go([](decision::GoParams& p) { p.nodes = 0; }), {}, 30000, Color::White, "go movetime 25500", 25.6},
        {"go btime 5000 (Black)",
         go([](decision::GoParams& p) { p.btime = 5000; }),
         {},
         5000,
         Color::Black,
         "go wtime 30000 btime 5000 winc 0 binc 0",
         0.625},
        {"go infinite", go([](decision::GoParams& p) { p.infinite = true; }), {}, 30000, Color::White, "go infinite", 300.0},
        {"go wtime 90000 btime 1000 winc -5 movestogo 3",
         go([](decision::GoParams& p) { p.wtime = 90000, p.btime = 1000, p.winc = -5, p.movestogo = 3; }),
         {},
         90000,
         Color::White,
         "go wtime 90000 btime 1000 winc -5 binc 0 movestogo 3",
         11.25},
        {"go depth 3 (short clock)", go([](decision::GoParams& p) { p.depth = 3; }), 3, 1000, Color::White, "go depth 3", 10.0},
        {"go depth 30 (clock 2000)", go([](decision::GoParams& p) { p.depth = 30; }), 30, 2000, Color::White, "go depth 6", 12.0},
        {"go with 2000 ms", {}, {}, 2000, Color::White, "go movetime 1700", 1.8},
        {"go with 100 ms", {}, {}, 100, Color::White, "go movetime 200", 0.3},
        {"go with 10000 ms", {}, {}, 10000, Color::White, "go movetime 8500", 8.6},
        {"go with 14999 ms", {}, {}, 14999, Color::White, "go movetime 12000", 12.1},
        {"go with a negative clock", {}, {}, -5000, Color::White, "go movetime 200", 0.3},
    };
    for (const auto& c : cases) {
        // The rating of 2700 with 32 pieces has a nominal depth of 14, so the smaller depths in
        // the commands come from the override or from the clock's cap. At 5000 ms an override of
        // 12 becomes depth 10, and at 2000 ms one of 30 becomes depth 6.
        const auto limits = plan_search(c.clock_ms, 2700, 32, c.depth_override);
        const auto search = choose_search_command(c.params, c.depth_override, limits, c.side);
        EXPECT_EQ(search.command, c.command) << c.name;
        EXPECT_NEAR(search.wait_seconds, c.wait, 1e-9) << c.name;
    }
}

// Each pair of clocks straddles one edge of the bands at 3000, 8000 and 15000 ms. Below an edge
// the band's cap cuts the 85% budget: 7999 would give 6799 but is held to 6000, while 8000 gets
// its full 6800. From 15000 ms the override of 20 passes unchanged.
TEST(SearchCommand, CapsOfShortClocks) {
    struct Case {
        long long clock;
        int depth;
        long long budget;
    };
    // Skill 1000 at 32 pieces is nominal depth 5; an override of 20 shows the depth caps.
    for (const Case& c : {Case{2999, 6, 2000}, Case{3000, 10, 2550}, Case{7999, 10, 6000}, Case{8000, 14, 6800},
                          Case{14999, 14, 12000}, Case{15000, 20, 12750}, Case{1'000'000, 20, 850'000}}) {
        const auto limits = plan_search(c.clock, 1000, 32, 20);
        EXPECT_EQ(limits.depth, c.depth) << c.clock;
        EXPECT_EQ(limits.time_budget_ms, c.budget) << c.clock;
    }
    // Neither a missing override nor a zero one replaces the nominal depth, so both fall back to
    // the 5 plies that the rating of 1000 gives.
    EXPECT_EQ(plan_search(30000, 1000, 32, std::nullopt).depth, 5);
    EXPECT_EQ(plan_search(30000, 1000, 32, 0).depth, 5);
}

// Limited strength caps the nodes of every kind of search but an infinite
// one, and never raises a node count the interface gave.
TEST(SearchCommand, NodeCapJoinsEveryLimit) {
    struct Case {
        std::string name;
        decision::GoParams params;
        std::optional<int> depth;
        std::string command;
    };
    const auto go = [](auto set) {
        decision::GoParams p;
        set(p);
        return p;
    };
    // The cap of 3000 replaces a larger node count and leaves 2000 alone. For the other limits it
    // is appended, so whichever limit is reached first ends the search; the infinite search goes
    // out without it.
    const Case cases[] = {
        {"node count above the cap", go([](decision::GoParams& p) { p.nodes = 20000; }), {}, "go nodes 3000"},
        {"node count below the cap", go([](decision::GoParams& p) { p.nodes = 2000; }), {}, "go nodes 2000"},
        {"clock", go([](decision::GoParams& p) { p.wtime = 5000, p.btime = 4000, p.winc = p.binc = 50; }), {},
         "go wtime 5000 btime 4000 winc 50 binc 50 nodes 3000"},
        {"move time", go([](decision::GoParams& p) { p.movetime = 1000; }), {}, "go movetime 1000 nodes 3000"},
        {"depth", go([](decision::GoParams& p) { p.depth = 9; }), 9, "go depth 9 nodes 3000"},
        {"no limit", decision::GoParams{}, {}, "go movetime 25500 nodes 3000"},
        {"infinite", go([](decision::GoParams& p) { p.infinite = true; }), {}, "go infinite"},
    };
    for (const auto& c : cases) {
        // An ample clock of 30000 ms keeps the depth caps of short clocks out of this table, so
        // the depth of 9 arrives unchanged.
        const auto limits = plan_search(30000, 1500, 32, c.depth);
        EXPECT_EQ(choose_search_command(c.params, c.depth, limits, chess::Color::White, 3000).command, c.command) << c.name;
    }
}

// A decision's searches share twice the first one's wait and a stop grace;
// on the clock never more than half the side's time, however short.
TEST(SearchCommand, DecisionBudget) {
    struct Case {
        std::string name;
        decision::GoParams params;
        long long clock_ms;
        chess::Color side;
        double seconds;
    };
    const auto go = [](auto set) {
        decision::GoParams p;
        set(p);
        return p;
    };
    // The clock that counts is that of the side to move on the board, so the case for Black needs
    // a position where Black is to move.
    const std::string after_e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    // The sum is twice the wait plus 0.6 s. A 3 s clock waits 0.375 s, which makes 1.35 and stays
    // under half the clock. At 1 s the sum of 0.85 is cut to 0.5. A move time is cut the same way
    // when the go also holds a clock, but with movetime 300 alone the 1.4 s stand. The node search
    // keeps its 22.6 s even beside a 1 s clock.
    const Case cases[] = {
        {"3 s clock", go([](decision::GoParams& p) { p.wtime = 3000, p.btime = 3000; }), 3000, chess::Color::White, 1.35},
        {"1 s clock", go([](decision::GoParams& p) { p.wtime = 1000, p.btime = 1000; }), 1000, chess::Color::White, 0.5},
        {"0.5 s clock (Black)", go([](decision::GoParams& p) { p.wtime = 60000, p.btime = 500; }), 500, chess::Color::Black,
         0.25},
        {"no time left", go([](decision::GoParams& p) { p.wtime = 0, p.btime = 0; }), 0, chess::Color::White, 0.0},
        {"movetime 300", go([](decision::GoParams& p) { p.movetime = 300; }), 300, chess::Color::White, 1.4},
        {"movetime 5000 on a 1 s clock", go([](decision::GoParams& p) { p.movetime = 5000, p.wtime = 1000; }), 5000,
         chess::Color::White, 0.5},
        {"nodes on a 1 s clock", go([](decision::GoParams& p) { p.nodes = 100000, p.wtime = 1000; }), 1000, chess::Color::White,
         22.6},
        {"infinite", go([](decision::GoParams& p) { p.infinite = true; }), 30000, chess::Color::White, 600.6},
    };
    for (const auto& c : cases) {
        decision::DecisionRequest request;
        request.board =
            Board::from_fen_or_throw(c.side == chess::Color::White ? std::string(chess::STARTING_FEN) : after_e4);
        request.go = c.params;
        request.clock_ms = c.clock_ms;
        EXPECT_NEAR(decision_budget_seconds(request), c.seconds, 1e-9) << c.name;
    }
}

// --- Candidates from lines ---------------------------------------------------

TEST(CandidatesFromLines, RanksFollowMultiPvAndSkipIllegalMoves) {
    const Board board;
    // The lines arrive out of order, and only those for g1f3 and a2a3 hold a move that is legal
    // here. The others are an illegal pawn jump, text that is no square, a promotion from a square
    // White does not hold, and the null move.
    const auto candidates = candidates_from_lines(board, {
                                                             "info depth 3 multipv 3 score cp -20 pv a2a3",
                                                             "info depth 3 multipv 1 score cp 40 pv e2e5",
                                                             "info depth 3 multipv 2 score mate 2 pv g1f3",
                                                             "info depth 3 multipv 4 score cp 1 pv zz99",
                                                             "info depth 3 multipv 5 score cp 0 pv e7e8q",
                                                             "info depth 3 multipv 6 score cp 0 pv 0000",
                                                             "bestmove e2e5",
                                                         });
    ASSERT_EQ(candidates.size(), 2u);
    // Ranks are kept as the engine gave them, so the first candidate has rank 2 and the gap left
    // by the illegal move stays visible. A mate in 2 becomes 10000 - 2 * 100 = 9800 centipawns.
    EXPECT_EQ(candidates[0], (MoveCandidate{*chess::Move::from_uci("g1f3"), "Nf3", 9800, 2, 0.5, ""}));
    EXPECT_EQ(candidates[1], (MoveCandidate{*chess::Move::from_uci("a2a3"), "a3", -20, 3, 0.5, ""}));
}

// A later line for the same move replaces the earlier one, so d2d4 shows depth 4 and -20, not
// depth 3 and 10. Unlike a candidate's eval, the score here remains a mate in 2 and is not turned
// into centipawns.
TEST(SearchLines, DepthScoreAndVariationOfEachCandidatesLastLine) {
    const Board board;
    const std::vector<std::string> lines = {
        "info depth 3 multipv 2 score cp 10 pv d2d4 d7d5",
        "info depth 4 multipv 1 score mate 2 pv e2e4 e7e5",
        "info depth 4 multipv 2 score cp -20 pv d2d4 g8f6",
        "bestmove e2e4",
    };
    const auto candidates = candidates_from_lines(board, lines);
    const auto search_lines = search_lines_of(candidates, lines);
    ASSERT_EQ(search_lines.size(), 2u);
    EXPECT_EQ(search_lines[0],
              (SearchLine{*chess::Move::from_uci("e2e4"), uci_client::Score::mate(2), 4, "e2e4 e7e5"}));
    EXPECT_EQ(search_lines[1],
              (SearchLine{*chess::Move::from_uci("d2d4"), uci_client::Score::centipawns(-20), 4, "d2d4 g8f6"}));
    // A candidate that rests on the bestmove alone has no info line behind it, so there is no
    // search line to report, although the candidate itself exists.
    EXPECT_TRUE(search_lines_of(candidates_from_lines(board, {"bestmove e2e4"}), {"bestmove e2e4"}).empty());
}

// The score of 10 sits on a line without a multipv field, so it is not used: the move comes from
// the bestmove line and its eval is 0. Both warnings must appear, since that 0 would otherwise
// look like a real evaluation.
TEST(CandidatesFromLines, WithoutMultiPvTheBestmoveCountsWithZero) {
    const Board board;
    LogCapture log;
    const auto candidates =
        candidates_from_lines(board, {"info depth 5 score cp 10 pv e2e4", "bestmove e2e4 ponder e7e5"});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], (MoveCandidate{*chess::Move::from_uci("e2e4"), "e4", 0, 1, 0.5, ""}));
    EXPECT_EQ(log.count(Level::Warning, "No MultiPV data received - eval will default to 0!"), 1);
    EXPECT_EQ(log.count(Level::Warning, "Using bestmove e2e4 with UNKNOWN eval (defaulting to 0)"), 1);

    // Nothing to read, no move, a null move, an illegal move and stray bytes all end in an empty
    // list instead of an exception.
    for (const std::vector<std::string>& lines : {std::vector<std::string>{},
                                                  {"bestmove (none)"},
                                                  {"bestmove 0000"},
                                                  {"bestmove"},
                                                  {"bestmove e2e5"},
                                                  {"\x01\x02 garbage"}})
        EXPECT_TRUE(candidates_from_lines(board, lines).empty());
}

TEST(CandidatesFromLines, FallbackIsTheFirstTenLegalMoves) {
    const auto candidates = fallback_candidates(Board());
    std::vector<std::string> moves;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        moves.push_back(candidates[i].move.uci());
        EXPECT_EQ(candidates[i].eval_cp, 0);
        EXPECT_EQ(candidates[i].sf_rank, static_cast<int>(i) + 1);
        EXPECT_EQ(candidates[i].style_score, 0.5);
        EXPECT_EQ(candidates[i].style_reason, "");
    }
    // The expected text also pins the order of move generation, knights before pawns and each from
    // the a-file on. A change of that order would change which ten moves the fallback offers.
    EXPECT_THAT(moves, ElementsAre("b1a3", "b1c3", "g1f3", "g1h3", "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4"));
    // With fewer than ten legal moves the list is simply shorter: a king in the corner has a2, b1
    // and b2.
    EXPECT_EQ(fallback_candidates(Board::from_fen_or_throw("k7/8/8/8/8/8/8/K7 w - - 0 1")).size(), 3u);
}

// --- Whole searches ------------------------------------------------------------

TEST(GetCandidates, MissingEngineGivesLegalMovesWithoutAnyRelay) {
    testing::TempDir dir;
    // The temporary directory holds no such program, so the connection has nothing to start and
    // the list must equal the fallback exactly.
    uci_client::Connection client(dir.path() / "corvath.exe");
    int relayed = 0;
    const auto candidates = get_candidates(
        client, Board(), 30000, [&](const std::string&) { ++relayed; }, {}, decision::FULL_STRENGTH_RATING, std::nullopt);
    EXPECT_EQ(candidates, fallback_candidates(Board()));
    EXPECT_EQ(relayed, 0);
}

TEST(GetCandidates, StandInLinesWithIllegalFirstMoveAndOddOrder) {
    FakeEngine fake(HANDSHAKE +
                    "on go\n"
                    "say info depth 4 score cp 99 multipv 3 pv c2c4\n"
                    "say info depth 4 multipv 1 score cp 50 pv e2e5\n"
                    "say info depth 4 multipv 2 score mate 4 pv d2d4\n"
                    "say info depth 4 multipv 10 score cp -80 pv h2h3\n"
                    "say bestmove e2e5\n");
    uci_client::Connection client(fake.path());
    std::vector<std::string> relayed;
    const auto candidates = get_candidates(
        client, Board(), 30000, [&](const std::string& l) { relayed.push_back(l); }, {}, decision::FULL_STRENGTH_RATING, 4);
    // Two of the four info lines survive. The one for c2c4 has its multipv behind the score and is
    // not taken, and e2e5 is illegal. Rank 10 must sort after rank 2 as a number; as text it would
    // come first.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].sf_rank, 2);
    EXPECT_EQ(candidates[0].eval_cp, 9600);
    EXPECT_EQ(candidates[1].sf_rank, 10);
    // Only the line of rank 1 is relayed while the search runs, and that choice does not ask
    // whether its move is legal.
    EXPECT_THAT(relayed, ElementsAre("info depth 4 multipv 1 score cp 50 pv e2e5"));
    const auto commands = fake.commands();
    ASSERT_GE(commands.size(), 5u);
    // Only the tail is compared, because the commands of the handshake come before it. The size
    // check above has to stay, since end() - 5 would be invalid on a shorter list. MultiPV must be
    // set before the go to apply to that search.
    EXPECT_THAT(std::vector<std::string>(commands.end() - 5, commands.end()),
                ElementsAre("stop", "isready", "setoption name MultiPV value 10", "position startpos", "go depth 4"));
}

TEST(GetCandidates, DeathMidSearchKeepsTheLinesCollected) {
    // The script gives one line, then exits with code 9 and never sends a bestmove. That line must
    // still become a candidate, and the exit code must reach the error log.
    FakeEngine fake(HANDSHAKE + "on go\nsay info depth 4 multipv 1 score cp 12 pv e2e4\nsleep 300\nexit 9\n");
    uci_client::Connection client(fake.path());
    LogCapture log;
    const auto candidates = get_candidates(client, Board(), 30000, nullptr, {}, decision::FULL_STRENGTH_RATING, std::nullopt);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].san, "e4");
    EXPECT_EQ(log.count(Level::Error, "Engine process died during wait (exit code=9)"), 1);
}

// The deep stage gets nine tenths of the nodes with one line, the wide stage
// the rest with ten; the deep move leads, then the wide lines in their order.
TEST(GetCandidates, TwoStagePlanSplitsTheNodesAndPutsTheDeepMoveFirst) {
    // Each answer is tied to its node count: 0.9 of 20000 is 18000 and leaves 2000. Both stages
    // report d2d4, with different scores and variations, so the checks can tell which stage a
    // value came from.
    FakeEngine fake(HANDSHAKE +
                    "on go nodes 18000\n"
                    "say info depth 12 multipv 1 score cp 41 pv d2d4 d7d5\n"
                    "say bestmove d2d4\n"
                    "on go nodes 2000\n"
                    "say info depth 8 multipv 1 score cp 35 pv e2e4 e7e5\n"
                    "say info depth 8 multipv 2 score cp 30 pv c2c4\n"
                    "say info depth 8 multipv 3 score cp 28 pv d2d4 g8f6\n"
                    "say bestmove e2e4\n");
    uci_client::Connection client(fake.path());
    decision::GoParams go;
    go.nodes = 20000;
    std::vector<SearchLine> lines;
    const auto candidates =
        get_candidates(client, Board(), 60000, nullptr, go, decision::FULL_STRENGTH_RATING, std::nullopt, &lines, {1, 0.9, 10});
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].san, "d4");
    // The deep stage only decides that d4 leads; its eval of 28 is the one of the wide stage, not
    // the deep 41, so that all three evals come from the same search and can be compared.
    EXPECT_EQ(candidates[0].eval_cp, 28);
    EXPECT_EQ(candidates[1].san, "e4");
    EXPECT_EQ(candidates[2].san, "c4");
    // c2c4 was second in the wide search and now has rank 3, because the ranks are numbered anew
    // once the deep move has been put in front.
    EXPECT_EQ(candidates[2].sf_rank, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].pv, "d2d4 g8f6");
    // The stand-in records what it reads as it reads it: the last command
    // (MultiPV back to ten) may not be there yet.
    const auto commands = fake.commands();
    const auto deep = std::find(commands.begin(), commands.end(), "setoption name MultiPV value 1");
    // If the command was not found, deep equals end() and the distance is 0, so the test stops
    // here before deep + 6 is formed.
    ASSERT_GE(commands.end() - deep, 6);
    EXPECT_THAT(std::vector<std::string>(deep, deep + 6),
                ElementsAre("setoption name MultiPV value 1", "position startpos", "go nodes 18000",
                            "setoption name MultiPV value 10", "position startpos", "go nodes 2000"));
}

// The silent search waits out its limit: 200 ms budget + 5 s.
// The silent search is stopped at its limit (200 ms budget + 0.1 s), then
// its engine killed as hung.
TEST(GetCandidates, SilentSearchGivesNoCandidates) {
    // Only the handshake is scripted, so the go gets no answer. A clock of 100 ms gives 85, raised
    // to 200, and with 0.1 s on top that makes the 0.3 s named in the message.
    FakeEngine fake(HANDSHAKE);
    uci_client::Connection client(fake.path());
    LogCapture log;
    EXPECT_TRUE(get_candidates(client, Board(), 100, nullptr, {}, decision::FULL_STRENGTH_RATING, std::nullopt).empty());
    EXPECT_EQ(log.count(Level::Warning, "Engine gave no 'bestmove' within 0.3s, stopping its search"), 1);
    // The connection must not count as ready after its engine was killed.
    EXPECT_FALSE(client.ready());
    EXPECT_EQ(log.count(Level::Warning, "No MultiPV data received - eval will default to 0!"), 1);
}

}  // namespace
}  // namespace ostrimel::engine
