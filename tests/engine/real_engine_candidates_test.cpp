// Candidate searches against the real analysis engine, at small depths and
// short move times.
#include <atomic>
#include <future>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "decision/strength.h"
#include "engine/candidates.h"
#include "support/test_support.h"
#include "uci_client/connection.h"
#include "uci_client/search.h"

namespace ostrimel::engine {
namespace {

using namespace std::chrono_literals;
using chess::Board;

// Each test gets its own connection to the installed Stockfish, runs one or more candidate
// searches through get_candidates and compares the returned moves, ranks and scores with the board
// that was searched. The search helper builds the request, starts with an empty relayed_ and
// collects the info lines of that one call there. The infinite and limited-strength tests call
// get_candidates directly, because they need another thread or their own plan, rating and line
// collector. Without an installed engine SetUp skips, and the test body does not run.
class RealCandidates : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = testing::stockfish_path();
        if (!path) GTEST_SKIP() << "stockfish (the analysis engine) not installed";
        client_ = std::make_unique<uci_client::Connection>(*path);
        client_->start(analysis_greeting(1, 16));
        // A fatal failure in SetUp also keeps the test body from running, so the tests use client_
        // without checking it.
        ASSERT_TRUE(client_->ready());
    }

    static decision::DecisionRequest request_of(const Board& board, const decision::GoParams& params,
                                                std::optional<int> depth, int rating = decision::FULL_STRENGTH_RATING) {
        decision::DecisionRequest request;
        request.board = board;
        request.go = params;
        // A given depth replaces the one in params. With nullopt the params stay as they are, so
        // movetime, clock, node and infinite searches carry no added depth limit.
        if (depth) request.go.depth = *depth;
        request.settings.elo = rating;
        return request;
    }

    std::vector<MoveCandidate> search(const Board& board, const decision::GoParams& params, std::optional<int> depth,
                                      long long clock_ms = 30000) {
        // Tests search several times on one fixture; without this the relay checks would also see
        // lines from earlier positions.
        relayed_.clear();
        auto request = request_of(board, params, depth);
        request.clock_ms = clock_ms;
        return get_candidates(*client_, request, {}, [this](const std::string& l) { relayed_.push_back(l); })
            .candidates;
    }

    // Ranks ascend without repeats, every move is legal with its SAN.
    static void expect_well_formed(const Board& board, const std::vector<MoveCandidate>& candidates) {
        // An empty list passes every check here, so callers test the size or emptiness themselves.
        std::set<std::uint16_t> seen;
        int last_rank = 0;
        for (const auto& c : candidates) {
            EXPECT_TRUE(board.is_legal(c.move)) << c.move.uci();
            EXPECT_EQ(c.san, board.san(c.move));
            // Starting from 0, the first rank must be at least 1. Gaps are allowed: 1, 2, 4
            // passes, while 1, 1 or 2, 1 fails.
            EXPECT_GT(c.engine_rank, last_rank);
            EXPECT_LE(c.engine_rank, uci_client::MULTI_PV);
            last_rank = c.engine_rank;
            EXPECT_TRUE(seen.insert(c.move.raw()).second) << "repeated move " << c.move.uci();
        }
    }

    std::unique_ptr<uci_client::Connection> client_;
    std::vector<std::string> relayed_;
};

TEST_F(RealCandidates, TenLinesOnRealPositions) {
    for (const char* fen : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                            "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
                            "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1"}) {
        const Board board = Board::from_fen_or_throw(fen);
        const auto candidates = search(board, {}, 8);
        // Fatal, because front() on an empty vector is undefined. All three positions have more
        // than ten legal moves, so a full list is possible even where Qxf7 mates at once.
        ASSERT_EQ(candidates.size(), 10u) << fen;
        expect_well_formed(board, candidates);
        EXPECT_EQ(candidates.front().engine_rank, 1);
        // Checked before the loop, which would pass without testing anything if no line had been
        // relayed.
        EXPECT_FALSE(relayed_.empty());
        for (const auto& line : relayed_) EXPECT_TRUE(uci_client::should_relay_info(line)) << line;
    }
}

TEST_F(RealCandidates, MateForAndAgainstTheSideToMove) {
    const Board mating = Board::from_fen_or_throw("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    const auto wins = search(mating, {}, 6);
    ASSERT_FALSE(wins.empty());
    EXPECT_EQ(wins.front().san, "Ra8#");
    EXPECT_EQ(wins.front().score, uci_client::Score::mate(1));
    // The centipawn reading keeps the sign of the side to move: mate(1) gives 9900 here and
    // mate(-1) gives -9900 below.
    EXPECT_EQ(wins.front().eval_cp(), 9900);

    // Black's only move, Kb8, runs into Qh8#.
    const Board mated = Board::from_fen_or_throw("k7/8/1K6/8/8/8/8/7Q b - - 0 1");
    // The queen checks along the diagonal from h1 to a8, and White's king covers a7 and b7, so the
    // list can hold only one move.
    const auto loses = search(mated, {}, 6);
    ASSERT_EQ(loses.size(), 1u);
    EXPECT_EQ(loses.front().san, "Kb8");
    EXPECT_EQ(loses.front().score, uci_client::Score::mate(-1));
    EXPECT_EQ(loses.front().eval_cp(), -9900);
}

TEST_F(RealCandidates, ThreeLegalMovesGiveAtMostThreeCandidates) {
    const Board board = Board::from_fen_or_throw("k7/8/8/8/8/8/8/K7 w - - 0 1");
    const auto candidates = search(board, {}, 5);
    // The king on a1 can go to a2, b1 and b2. Three strictly rising ranks that end at 3 must be 1,
    // 2, 3, so the rank check below also rules out gaps.
    ASSERT_EQ(candidates.size(), 3u);
    expect_well_formed(board, candidates);
    EXPECT_EQ(candidates.back().engine_rank, 3);
}

TEST_F(RealCandidates, EverySearchModeEndsWithCandidates) {
    struct Case {
        const char* name;
        decision::GoParams params;
        std::optional<int> depth;
        long long clock;
    };
    decision::GoParams movetime, clock, clock_black;
    movetime.movetime = 300;
    clock.wtime = 3000, clock.btime = 3000, clock.winc = 10, clock.binc = 10, clock.movestogo = 40;
    // With only btime set, the side to move must be Black, so the loop picks a different board for
    // this row.
    clock_black.btime = 2000;
    const Case cases[] = {
        {"depth", {}, 6, 30000},
        {"movetime", movetime, std::nullopt, 300},
        {"clock", clock, std::nullopt, 3000},
        {"clock, black's time only", clock_black, std::nullopt, 2000},
        {"fallback budget", {}, std::nullopt, 600},
    };
    for (const auto& c : cases) {
        // The row's name selects the board, so renaming that row means changing this text too. The
        // std::string wrappers compare the characters, not the pointers.
        const Board board = Board::from_fen_or_throw(std::string(c.name) == std::string("clock, black's time only")
                                                         ? "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"
                                                         : "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        const auto candidates = search(board, c.params, c.depth, c.clock);
        // Not fatal and labelled with the name, so one failing mode does not hide the others.
        EXPECT_EQ(candidates.size(), 10u) << c.name;
        expect_well_formed(board, candidates);
    }
}

TEST_F(RealCandidates, InfiniteSearchEndsOnStopRequest) {
    decision::GoParams infinite;
    infinite.infinite = true;
    // Atomic because the search thread's callback increments it while this thread polls it.
    std::atomic<int> relayed{0};
    // The async policy forces a separate thread; a deferred task would not begin until get(),
    // after the stop request. The task uses locals by reference, and result is declared after
    // them, so its destructor waits for the task before they go.
    auto result = std::async(std::launch::async, [&] {
        return get_candidates(*client_, request_of(Board(), infinite, std::nullopt), {},
                              [&](const std::string&) { ++relayed; })
            .candidates;
    });
    // The first search also starts the engine; let the search get going first.
    for (int i = 0; i < 500 && relayed == 0; ++i) std::this_thread::sleep_for(10ms);
    // The loop above waits at most 5 seconds (500 rounds of 10 ms) for a first line; this pause
    // gives the search more time to report before it is stopped.
    std::this_thread::sleep_for(200ms);
    client_->request_stop();
    // A search that ignored the stop is reported here after 20 seconds, before get() would block
    // on it.
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    const auto candidates = result.get();
    EXPECT_EQ(candidates.size(), 10u);
}

TEST_F(RealCandidates, PlayedMovesAreSentAfterTheRootPosition) {
    Board board;
    for (const char* m : {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5"}) board.push_uci(m);
    const auto candidates = search(board, {}, 6);
    ASSERT_FALSE(candidates.empty());
    // Legality is judged on the board after all five plies, so White moves from the root position
    // would fail here.
    expect_well_formed(board, candidates);
    EXPECT_EQ(board.turn(), chess::Color::Black);
}

// Below full strength the analysis engine searches the rating's node
// budget, as the nodes it reports show: under a node count the interface
// gave and on the clock alike, in both stages of the fitted plan.
TEST_F(RealCandidates, LimitedStrengthShrinksTheNodesTheAnalysisEngineSearches) {
    const Board board = Board::from_fen_or_throw("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
    // The same plan goes to get_candidates and to limited_stage_nodes below; with different plans
    // the caps would not describe the search being measured.
    const uci_client::SearchPlan plan{1, 0.9, 10};
    // The most nodes any line reports in one decision.
    const auto most_nodes = [&](const decision::GoParams& params, int rating) {
        std::vector<std::string> lines;
        const auto candidates =
            get_candidates(*client_, request_of(board, params, std::nullopt, rating), plan, [&](const std::string& l) {
                lines.push_back(l);
            }).candidates;
        // Not an ASSERT, since those return void and this lambda returns a number.
        EXPECT_FALSE(candidates.empty());
        long long most = 0;
        for (const auto& line : lines) {
            std::istringstream words(line);
            for (std::string word; words >> word;) {
                // Whole words are compared, so "nodes 5120" yields 5120. If no line has a count
                // the result is 0, which would meet the upper bounds below; the closing
                // full-strength check needs over 100000 and so also proves that counts are read.
                if (word != "nodes") continue;
                long long count = 0;
                if (words >> count) most = std::max(most, count);
            }
        }
        return most;
    };
    decision::GoParams nodes;
    nodes.nodes = 200000;
    decision::GoParams clock;
    clock.wtime = clock.btime = 60000;
    clock.winc = clock.binc = 1000;
    // The engine checks its node limit every so many nodes: a little over it.
    constexpr long long SLACK = 1024;
    for (const int rating : {1350, 1500, 2000}) {
        SCOPED_TRACE(rating);
        const decision::StageNodes caps = decision::limited_stage_nodes(plan, decision::strength_profile(rating).nodes);
        // Lines of both stages land in one list without a stage mark, so the larger of the two
        // caps is the bound.
        EXPECT_LE(most_nodes(nodes, rating), std::max(caps.deep, caps.wide) + SLACK);
        EXPECT_LE(most_nodes(clock, rating), std::max(caps.deep, caps.wide) + SLACK);
    }
    // The full engine searches what it was given.
    EXPECT_GT(most_nodes(nodes, decision::FULL_STRENGTH_RATING), 100000);
}

}  // namespace
}  // namespace ostrimel::engine
