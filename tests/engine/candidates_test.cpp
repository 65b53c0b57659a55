/*
 * Follows a go request through to a ranked list of candidate moves. move_time turns the clock into
 * an optimum and a maximum, SearchPace shifts the end of the search between them as output
 * arrives, and decision_limits writes the go command of the first stage and, from the time that
 * stage took, of the second. get_candidates sends these to an engine, here a scripted FakeEngine,
 * and the output is read as by candidates_from_lines and search_lines_of. Scripts may answer only
 * one exact go text, so a changed node split leaves the fake engine silent.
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

// The parameter is a plain function pointer, so the lambdas passed in must not capture anything.
// Fields they leave alone keep the defaults of GoParams, which is how a case states only the
// limits it is about.
decision::GoParams go_of(void (*fill)(decision::GoParams&)) {
    decision::GoParams params;
    fill(params);
    return params;
}

// The default rating is full strength, so no node cap enters the limits unless a test passes a
// lower elo.
decision::DecisionRequest request_of(const decision::GoParams& go, int elo = decision::FULL_STRENGTH_RATING,
                                     const Board& board = Board()) {
    decision::DecisionRequest request;
    request.board = board;
    request.go = go;
    request.settings.elo = elo;
    return request;
}

// --- The time of a move --------------------------------------------------------

// What a player does with his clock: a share of it by the moves still to
// come, most of the increment, all of the time left when the time control
// ends with this move, and never more than a quarter of the clock; a
// movetime is answered within it.
TEST(MoveTime, FromTheClockTheIncrementAndTheMovesToGo) {
    // Times are in milliseconds and checked as ranges, which leaves room to tune the formula.
    // Where low equals high the exact value is part of the contract.
    struct Case {
        const char* name;
        decision::GoParams go;
        int fullmove;
        long long optimum_low, optimum_high, maximum_low, maximum_high;
        bool fixed;
    };
    // A movetime of 300 gives up 30 ms and leaves 270. Taking the same 30 from 40 would leave only
    // 10, so there the deduction stops at half and 20 remain. For 60 s + 1 s the maximum may reach
    // 15000, a quarter of 60000. Empty or negative clocks still yield 1 ms, so a move is always
    // searched for.
    const Case cases[] = {
        {"movetime 300: within it", go_of([](auto& p) { p.movetime = 300; }), 1, 270, 270, 270, 270, true},
        {"movetime 40: half of it at most for the overhead", go_of([](auto& p) { p.movetime = 40; }), 1, 20, 20, 20, 20,
         true},
        {"10 s sudden death, move 1: about a thirtieth", go_of([](auto& p) { p.wtime = 10000, p.btime = 10000; }), 1,
         220, 330, 900, 1400, false},
        {"10 s sudden death, move 40: a bigger share", go_of([](auto& p) { p.wtime = 10000, p.btime = 10000; }), 40,
         420, 600, 1700, 2300, false},
        {"10 s + 0.1 s: most of the increment on top",
         go_of([](auto& p) { p.wtime = 10000, p.btime = 10000, p.winc = p.binc = 100; }), 20, 500, 650, 2100, 2500,
         false},
        {"60 s + 1 s: at most a quarter of the clock",
         go_of([](auto& p) { p.wtime = 60000, p.btime = 60000, p.winc = p.binc = 1000; }), 20, 3800, 4800, 14000, 15000,
         false},
        {"last move of the control: most of what is left",
         go_of([](auto& p) { p.wtime = 5000, p.btime = 5000, p.movestogo = 1; }), 40, 3900, 4000, 4400, 4500, false},
        {"40 moves in 60 s", go_of([](auto& p) { p.wtime = 60000, p.btime = 60000, p.movestogo = 40; }), 1, 2000, 2400,
         8000, 9000, false},
        {"100 ms left: a short search all the same", go_of([](auto& p) { p.wtime = 100, p.btime = 100; }), 30, 35, 35,
         35, 35, false},
        {"nothing left", go_of([](auto& p) { p.wtime = 0, p.btime = 0; }), 30, 1, 1, 1, 1, false},
        {"a negative clock", go_of([](auto& p) { p.wtime = -5000, p.btime = -5000; }), 30, 1, 1, 1, 1, false},
        {"the largest clock a GUI can send: no limit, thought about as a bare go",
         go_of([](auto& p) { p.wtime = INT64_MAX, p.btime = INT64_MAX; }), 1, 2000, 2000, 2000, 2000, true},
        {"eleven days: a clock all the same", go_of([](auto& p) { p.wtime = p.btime = 1'000'000'000; }), 1, 10'000'000,
         40'000'000, 40'000'000, 300'000'000, false},
        {"a bare go: a fixed few seconds", decision::GoParams{}, 1, 2000, 2000, 2000, 2000, true},
    };
    for (const Case& c : cases) {
        const auto time = move_time(c.go, chess::Color::White, c.fullmove);
        // The result is optional and is dereferenced below, so a missing time has to end the test
        // here.
        ASSERT_TRUE(time) << c.name;
        EXPECT_GE(time->optimum, c.optimum_low) << c.name;
        EXPECT_LE(time->optimum, c.optimum_high) << c.name;
        EXPECT_GE(time->maximum, c.maximum_low) << c.name;
        EXPECT_LE(time->maximum, c.maximum_high) << c.name;
        EXPECT_LE(time->optimum, time->maximum) << c.name;
        EXPECT_EQ(time->fixed, c.fixed) << c.name;
    }
    // Black's clock for Black.
    const auto black = move_time(go_of([](auto& p) { p.wtime = 100000, p.btime = 1000; }), chess::Color::Black, 20);
    ASSERT_TRUE(black);
    EXPECT_LE(black->maximum, 250);
    // Other limits are no clock.
    for (const auto& go : {go_of([](auto& p) { p.nodes = 20000, p.wtime = 1000; }),
                           go_of([](auto& p) { p.depth = 12; }), go_of([](auto& p) { p.infinite = true; })})
        EXPECT_FALSE(move_time(go, chess::Color::White, 1));
}

// The deep stage's time follows the search: shorter while its first line
// stays put, on a recapture and in a won position; longer while it keeps
// changing; never past its hard limit; a movetime runs to its end.
TEST(SearchPace, TheSearchsOwnProgressMovesItsEnd) {
    using Clock = SearchPace::Clock;
    // The start is an invented time point and the pace is asked for its end without waiting, so
    // the results do not depend on the speed of the machine.
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    const auto ms_after = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
    };
    // Each entry becomes one first line, a depth deeper than the one before and starting at depth
    // 1. The length of the vector is thus the depth reached.
    const auto lines = [](std::vector<std::pair<const char*, int>> moves) {
        std::vector<std::string> out;
        int depth = 0;
        for (const auto& [move, cp] : moves)
            out.push_back(fmt::format("info depth {} multipv 1 score cp {} pv {}", ++depth, cp, move));
        return out;
    };
    // The pace has an optimum of 1000 ms and a maximum of 3000. The call with an empty string
    // gives the end before any output, which is what an empty `output` returns; otherwise the end
    // after the last line counts.
    const auto end_after = [&](const Board& board, const std::vector<std::string>& output, bool fixed = false) {
        SearchPace pace(board, 1000, 3000, fixed, start);
        Clock::time_point end = pace.enough_at("");
        for (const auto& line : output) end = pace.enough_at(line);
        return ms_after(end);
    };
    const Board board;
    EXPECT_EQ(end_after(board, {}), 1000);
    std::vector<std::pair<const char*, int>> stable(14, {"e2e4", 30});
    EXPECT_LT(end_after(board, lines(stable)), 700);
    std::vector<std::pair<const char*, int>> changing;
    // Odd depth indices play d2d4 and even ones e2e4, so the first move changes at every depth
    // while the score stays at 30. The extra time can come only from the changes.
    for (int i = 0; i < 14; ++i) changing.push_back({i % 2 ? "d2d4" : "e2e4", 30});
    EXPECT_GT(end_after(board, lines(changing)), 1500);
    EXPECT_LE(end_after(board, lines(changing)), 3000);
    std::vector<std::pair<const char*, int>> falling;
    // The move never changes here; only the score drops, from 30 to -60 after six depths. The
    // steady search it is compared with has the same ten depths, so depth alone cannot explain a
    // difference.
    for (int i = 0; i < 10; ++i) falling.push_back({"e2e4", i < 6 ? 30 : -60});
    EXPECT_GT(end_after(board, lines(falling)), end_after(board, lines(std::vector(10, std::pair{"e2e4", 30}))));
    EXPECT_LE(end_after(board, lines(std::vector(10, std::pair{"e2e4", 900}))), 500);
    // The same stable lines ended an unfixed search before 700 ms. With a fixed time they change
    // nothing and the end is the maximum.
    EXPECT_EQ(end_after(board, lines(stable), /*fixed=*/true), 3000);

    // After 1.e4 d5 2.exd5 the recapture Qxd5 takes less thought than a
    // quiet move would, found as steadily.
    Board game;
    // The moves are played out instead of loading a position, so the board has the capture on d5
    // as its last move and can tell that d8d5 takes back.
    for (const char* uci : {"e2e4", "d7d5", "e4d5"}) game.push(game.parse_uci(uci).move.value());
    // Both searches have eight depths and the same score. The destination of the move is what sets
    // them apart.
    std::vector<std::pair<const char*, int>> recapture(8, {"d8d5", -10});
    std::vector<std::pair<const char*, int>> quiet(8, {"g8f6", -10});
    EXPECT_LT(end_after(game, lines(recapture)), end_after(game, lines(quiet)));
}

// How the go becomes the analysis engine's searches.
TEST(DecisionLimits, EveryKindOfGoBecomesTheStagesSearches) {
    const uci_client::SearchPlan one_stage{};
    // One line in the deep stage with nine tenths of the effort, then ten lines in the wide stage.
    // The default plan above has a single stage.
    const uci_client::SearchPlan two_stage{1, 0.9, 10};
    const auto nodes = go_of([](auto& p) { p.nodes = 20000, p.wtime = 1000; });
    // A node count is searched in full, whatever else the go holds.
    EXPECT_EQ(decision_limits(request_of(nodes), one_stage).first.go, "go nodes 20000");
    // Of 20000 nodes the deep stage gets 18000 and the wide one 2000. `second` takes the
    // milliseconds the deep stage used, but a node split ignores them, so 123 is arbitrary. No
    // time is set although the go also holds a clock.
    const DecisionLimits split = decision_limits(request_of(nodes), two_stage);
    EXPECT_EQ(split.first.go, "go nodes 18000");
    EXPECT_EQ(split.second(123)->go, "go nodes 2000");
    EXPECT_FALSE(split.time);
    EXPECT_LT(split.budget_seconds, 5.0) << "a hung engine costs seconds, not tens of them";
    // A depth, with the wide stage's share of what it took.
    const DecisionLimits depth = decision_limits(request_of(go_of([](auto& p) { p.depth = 12; })), two_stage);
    EXPECT_EQ(depth.first.go, "go depth 12");
    // The 1800 ms are taken as nine tenths of the whole, so the remaining tenth is 1800 * 0.1 /
    // 0.9 = 200 ms.
    EXPECT_EQ(depth.second(1800)->go, "go movetime 200");
    // Infinite: until stop.
    EXPECT_EQ(decision_limits(request_of(go_of([](auto& p) { p.infinite = true; })), one_stage).first.go,
              "go infinite");
    // A movetime: both stages and the answer within it.
    const DecisionLimits movetime = decision_limits(request_of(go_of([](auto& p) { p.movetime = 300; })), two_stage);
    ASSERT_TRUE(movetime.time);
    EXPECT_LE(movetime.budget_seconds, 0.3);
    // Cutting off the prefix leaves the number at the front. std::stoll throws if there is no
    // number there, so another kind of go command fails the test instead of passing with a wrong
    // value.
    const long long deep_ms = std::stoll(movetime.first.go.substr(std::string("go movetime ").size()));
    EXPECT_GT(deep_ms, 150);
    const auto wide = movetime.second(deep_ms);
    ASSERT_TRUE(wide);
    const long long wide_ms = std::stoll(wide->go.substr(std::string("go movetime ").size()));
    // Both stages share the 270 ms that move_time leaves of 300; the other 30 are kept for the
    // answer.
    EXPECT_LE(deep_ms + wide_ms, 270);
    // Depth 0 and nodes 0 are no limits: a bare go's few seconds, not minutes.
    for (const auto& go : {go_of([](auto& p) { p.depth = 0; }), go_of([](auto& p) { p.nodes = 0; })})
        EXPECT_LE(decision_limits(request_of(go), one_stage).budget_seconds, 2.0);
}

// Limited strength caps the nodes of every kind of search but an infinite
// one, and never raises a node count the interface gave.
TEST(DecisionLimits, NodeCapJoinsEveryLimit) {
    const int elo = 1500;
    const uci_client::SearchPlan one_stage{};
    // The cap is computed from the profile and not written as a number, so retuning the profiles
    // does not break this test. With one stage the deep count is the whole search.
    const long long cap = decision::limited_stage_nodes(one_stage, decision::strength_profile(elo).nodes).deep;
    const auto first_go = [&](const decision::GoParams& go) {
        return decision_limits(request_of(go, elo), one_stage).first.go;
    };
    EXPECT_EQ(first_go(go_of([](auto& p) { p.nodes = 10'000'000; })), fmt::format("go nodes {}", cap));
    // The cap acts as a minimum of the two counts: 20 is already below it and is passed on
    // unchanged.
    EXPECT_EQ(first_go(go_of([](auto& p) { p.nodes = 20; })), "go nodes 20");
    // Only the end of the command is compared, because how much of the movetime is searched is
    // tested elsewhere.
    EXPECT_THAT(first_go(go_of([](auto& p) { p.movetime = 1000; })),
                ::testing::EndsWith(fmt::format(" nodes {}", cap)));
    // Both limits go into one command, and the engine stops at whichever it reaches first.
    EXPECT_EQ(first_go(go_of([](auto& p) { p.depth = 9; })), fmt::format("go depth 9 nodes {}", cap));
    EXPECT_EQ(first_go(go_of([](auto& p) { p.infinite = true; })), "go infinite");
}

// --- Candidates from lines ---------------------------------------------------

TEST(CandidatesFromLines, RanksFollowMultiPvAndSkipIllegalMoves) {
    const Board board;
    // Four of the six moves drop out in the starting position: e2e5 and e7e8q are not legal for
    // White, zz99 is no move and 0000 is the null move. The bestmove e2e5 is illegal as well and
    // adds nothing.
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
    // The list is sorted by MultiPV number although rank 3 was reported first. The ranks keep the
    // engine's numbers 2 and 3 and do not close the gap left by the illegal first line.
    EXPECT_EQ(candidates[0], (MoveCandidate{*chess::Move::from_uci("g1f3"), "Nf3", uci_client::Score::mate(2), 2}));
    EXPECT_EQ(candidates[1],
              (MoveCandidate{*chess::Move::from_uci("a2a3"), "a3", uci_client::Score::centipawns(-20), 3}));
}

TEST(SearchLines, DepthScoreAndVariationOfEachCandidatesLastLine) {
    const Board board;
    // Rank 2 is reported twice. The line of depth 4 replaces that of depth 3, so the score is -20
    // and the variation goes on with g8f6.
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
    // A bare bestmove still makes a candidate, but no info line belongs to it, so it has no search
    // line.
    EXPECT_TRUE(search_lines_of(candidates_from_lines(board, {"bestmove e2e4"}), {"bestmove e2e4"}).empty());
}

TEST(CandidatesFromLines, WithoutMultiPvTheBestmoveCountsWithZero) {
    const Board board;
    LogCapture log;
    // The info line carries a score but no multipv field, so its 10 centipawns are not used. The
    // move comes from the bestmove, with score 0 and rank 1, and the two warnings tell that this
    // zero was not measured.
    const auto candidates =
        candidates_from_lines(board, {"info depth 5 score cp 10 pv e2e4", "bestmove e2e4 ponder e7e5"});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0],
              (MoveCandidate{*chess::Move::from_uci("e2e4"), "e4", uci_client::Score::centipawns(0), 1}));
    EXPECT_EQ(log.count(Level::Warning, "No MultiPV data received - eval will default to 0!"), 1);
    EXPECT_EQ(log.count(Level::Warning, "Using bestmove e2e4 with UNKNOWN eval (defaulting to 0)"), 1);

    // None of these outputs holds a legal move: no output at all, the ways an engine says it has
    // none, a bestmove without a move, an illegal one and bytes that are no UCI text. Each must
    // give an empty list without throwing.
    for (const std::vector<std::string>& lines : {std::vector<std::string>{},
                                                  {"bestmove (none)"},
                                                  {"bestmove 0000"},
                                                  {"bestmove"},
                                                  {"bestmove e2e5"},
                                                  {"\x01\x02 garbage"}})
        EXPECT_TRUE(candidates_from_lines(board, lines).empty());
}

// --- Whole searches ------------------------------------------------------------

decision::GoParams depth_go(int depth) {
    decision::GoParams go;
    go.depth = depth;
    return go;
}

TEST(GetCandidates, WithoutAnEngineThereAreNoCandidatesAndNoRelay) {
    testing::TempDir dir;
    // The path points into a fresh temporary directory where no such program exists, and the
    // client is never started.
    uci_client::Connection client(dir.path() / "corvath.exe");
    int relayed = 0;
    const auto search = get_candidates(client, request_of(depth_go(4)), {}, [&](const std::string&) { ++relayed; });
    EXPECT_TRUE(search.candidates.empty());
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
    client.start({});
    std::vector<std::string> relayed;
    const auto candidates = get_candidates(client, request_of(depth_go(4)), {}, [&](const std::string& l) {
                                relayed.push_back(l);
                            }).candidates;
    // Ranks 2 and 10 remain. e2e5 is illegal, and the c2c4 line, whose score stands before its
    // multipv field, gives no candidate.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].engine_rank, 2);
    EXPECT_EQ(candidates[0].score, uci_client::Score::mate(4));
    // A mate is mapped onto the centipawn scale, mate in 4 to 9600, so that it can be compared
    // with ordinary scores.
    EXPECT_EQ(candidates[0].eval_cp(), 9600);
    EXPECT_EQ(candidates[1].engine_rank, 10);
    // Relaying does not depend on legality: the first line is passed on although its move is no
    // candidate. The other ranks and the bestmove are not.
    EXPECT_THAT(relayed, ElementsAre("info depth 4 multipv 1 score cp 50 pv e2e5"));
    const auto commands = fake.commands();
    // Searching for the first stop skips the commands of the handshake. If there were none, the
    // iterator would be the end and the distance 0, so the assertion below also keeps the range
    // stop + 5 valid.
    const auto stop = std::find(commands.begin(), commands.end(), "stop");
    ASSERT_GE(commands.end() - stop, 5);
    EXPECT_THAT(std::vector<std::string>(stop, stop + 5),
                ElementsAre("stop", "isready", "setoption name MultiPV value 10", "position startpos", "go depth 4"));
}

// The analysis engine is sent the game, not the position alone: it then
// sees repetitions, and keeps its hash through the game as in the fit.
TEST(GetCandidates, TheEngineIsSentTheMovesOfTheGame) {
    // The engine answers any go here, since the test is about the position command sent before it.
    FakeEngine fake(HANDSHAKE + "on go\nsay info depth 4 multipv 1 score cp 12 pv g1f3\nsay bestmove g1f3\n");
    uci_client::Connection client(fake.path());
    client.start({});
    Board game;
    for (const char* uci : {"e2e4", "e7e5"}) game.push(game.parse_uci(uci).move.value());
    ASSERT_EQ(get_candidates(client, request_of(depth_go(4), decision::FULL_STRENGTH_RATING, game), {}, nullptr)
                  .candidates.size(),
              1u);
    const auto commands = fake.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "position startpos moves e2e4 e7e5"), commands.end());
}

TEST(GetCandidates, DeathMidSearchKeepsTheLinesCollected) {
    // The engine sends one line, waits 300 ms and exits with code 9 without ever naming a
    // bestmove. The candidate can therefore come only from the line collected before the death.
    FakeEngine fake(HANDSHAKE + "on go\nsay info depth 4 multipv 1 score cp 12 pv e2e4\nsleep 300\nexit 9\n");
    uci_client::Connection client(fake.path());
    client.start({});
    LogCapture log;
    const auto candidates = get_candidates(client, request_of(depth_go(4)), {}, nullptr).candidates;
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].san, "e4");
    EXPECT_EQ(log.count(Level::Error, "Engine process died during wait (exit code=9)"), 1);
}

// The deep stage gets nine tenths of the nodes with one line, the wide stage
// the rest with ten; the deep move leads, then the wide lines in their order.
TEST(GetCandidates, TwoStagePlanSplitsTheNodesAndPutsTheDeepMoveFirst) {
    // Each stage is answered by its own go text, 18000 and 2000 nodes, so the replies also prove
    // the split. d2d4 appears in both stages with different scores, 41 and 28, to show which of
    // them is kept.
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
    client.start({});
    decision::GoParams go;
    go.nodes = 20000;
    const CandidateSearch search = get_candidates(client, request_of(go), {1, 0.9, 10}, nullptr);
    const auto& candidates = search.candidates;
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].san, "d4");
    // The deep stage decides the place of d4, but its score is the 28 of the wide stage. That
    // keeps all candidates comparable, as their scores come from one search.
    EXPECT_EQ(candidates[0].eval_cp(), 28);
    EXPECT_EQ(candidates[1].san, "e4");
    EXPECT_EQ(candidates[2].san, "c4");
    // c2c4 was second in the wide stage. With d4 put in front the ranks are counted anew, which
    // makes it third.
    EXPECT_EQ(candidates[2].engine_rank, 3);
    ASSERT_EQ(search.lines.size(), 3u);
    // The variation too is that of the wide stage, not the deep d2d4 d7d5.
    EXPECT_EQ(search.lines[0].pv, "d2d4 g8f6");
    // The stand-in records what it reads as it reads it: the last command
    // (MultiPV back to ten) may not be there yet.
    const auto commands = fake.commands();
    // std::find compares whole strings, so this finds the deep stage's setting and not an earlier
    // "value 10".
    const auto deep = std::find(commands.begin(), commands.end(), "setoption name MultiPV value 1");
    ASSERT_GE(commands.end() - deep, 6);
    EXPECT_THAT(std::vector<std::string>(deep, deep + 6),
                ElementsAre("setoption name MultiPV value 1", "position startpos", "go nodes 18000",
                            "setoption name MultiPV value 10", "position startpos", "go nodes 2000"));
}

// A stage cut short before its first line names a move without a score:
// beside scored lines it is no candidate, and never counts as an even game
// against a line the engine did score (here -505).
TEST(GetCandidates, AnUnscoredMoveIsNoCandidateBesideScoredOnes) {
    // The deep stage names a2a3 without any info line. Taken as 0 it would stand above the -505 of
    // e2e4 and lead the list.
    FakeEngine fake(HANDSHAKE +
                    "on go nodes 18000\n"
                    "say bestmove a2a3\n"
                    "on go nodes 2000\n"
                    "say info depth 8 multipv 1 score cp -505 pv e2e4\n"
                    "say info depth 8 multipv 2 score cp -540 pv d2d4\n"
                    "say bestmove e2e4\n");
    uci_client::Connection client(fake.path());
    client.start({});
    decision::GoParams go;
    go.nodes = 20000;
    const auto candidates = get_candidates(client, request_of(go), {1, 0.9, 10}, nullptr).candidates;
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].san, "e4");
    EXPECT_EQ(candidates[0].eval_cp(), -505);
}

// The silent search is stopped at the end of its movetime, then its engine
// killed as hung, all within the move's time.
TEST(GetCandidates, SilentSearchGivesNoCandidates) {
    // The script holds the handshake alone, so the engine starts normally and then never answers a
    // go.
    FakeEngine fake(HANDSHAKE);
    uci_client::Connection client(fake.path());
    client.start({});
    LogCapture log;
    decision::GoParams go;
    go.movetime = 200;
    const auto request = request_of(go);
    // The scope has to be a named object that lives to the end of the test: a temporary would end
    // at once, and both the search and hung_in_budget below depend on the budget.
    const uci_client::Connection::BudgetScope budget(client, decision_limits(request, {}).budget_seconds);
    EXPECT_TRUE(get_candidates(client, request, {}, nullptr).candidates.empty());
    EXPECT_FALSE(client.ready());
    EXPECT_TRUE(client.hung_in_budget());
}

}  // namespace
}  // namespace ostrimel::engine
