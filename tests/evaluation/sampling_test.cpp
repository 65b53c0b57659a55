/*
 * Checks how a player's positions are picked from PGN text and how a long list of them is thinned
 * out. Each sampling test reads the same five-game fixture through its own stream, with a
 * different name or number of skipped plies, and compares the positions, the counts and the
 * warnings that result. The thinning test needs no games: it numbers ten blank positions and looks
 * at which numbers survive.
 */
#include "evaluation/sampling.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace ostrimel::evaluation {
namespace {

// Game 1: the player as White; game 2 as Black (name in capitals); game 3
// without the player; game 4 breaks off with an illegal move; game 5 starts
// from a FEN.
constexpr const char* FIXTURE = R"([Event "one"]
[White "Capablanca, Jose Raul"]
[Black "Lasker, Emanuel"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0

[Event "two"]
[White "Marshall, Frank"]
[Black "CAPABLANCA, J.R."]
[Result "0-1"]

1. d4 d5 2. c4 {a comment} e6 0-1

[Event "three"]
[White "Lasker, Emanuel"]
[Black "Marshall, Frank"]
[Result "*"]

1. e4 c5 *

[Event "four"]
[White "Capablanca, Jose Raul"]
[Black "Marshall, Frank"]
[Result "*"]

1. e4 e5 2. Ke3 Nc6 *

[Event "five"]
[White "Lasker, Emanuel"]
[Black "Capablanca, Jose Raul"]
[SetUp "1"]
[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]
[Result "*"]

1. e4 Kd7 *
)";

TEST(SamplePositions, KeepsThePlayersPositionsAfterTheOpeningPlies) {
    std::istringstream in(FIXTURE);
    SamplingStats stats;
    // The name matches part of the tag whatever its case. Plies count from 0 and those below 2 are
    // dropped: game 1 keeps plies 2 and 4, game 2 keeps ply 3, and games 4 and 5 have no legal
    // move of the player that late.
    const auto positions = sample_positions(in, "capablanca", 2, &stats);
    ASSERT_EQ(positions.size(), 3u);

    EXPECT_EQ(positions[0].game, 1);
    EXPECT_EQ(positions[0].ply, 2);
    EXPECT_EQ(positions[0].fen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
    EXPECT_EQ(positions[0].player_move, "g1f3");
    EXPECT_EQ(positions[0].player_san, "Nf3");
    EXPECT_EQ(positions[0].phase, "opening");

    EXPECT_EQ(positions[1].game, 1);
    EXPECT_EQ(positions[1].ply, 4);
    EXPECT_EQ(positions[1].player_move, "f1b5");

    EXPECT_EQ(positions[2].game, 2);
    EXPECT_EQ(positions[2].ply, 3);
    // The en passant field stays "-" after the double step c2c4, as no black pawn could take
    // there.
    EXPECT_EQ(positions[2].fen, "rnbqkbnr/ppp1pppp/8/3p4/2PP4/8/PP2PPPP/RNBQKBNR b KQkq - 0 2");
    EXPECT_EQ(positions[2].player_move, "e7e6");

    EXPECT_EQ(stats.games_read, 5);
    // Games 4 and 5 count as the player's although they gave no position here.
    EXPECT_EQ(stats.games_of_player, 4);
    EXPECT_EQ(stats.games_cut_short, 1);
}

TEST(SamplePositions, WithoutSkippedPliesKeepsMovesBeforeABadOneAndStartsFromTheFenTag) {
    std::vector<std::string> warnings;
    // The sink holds a reference to the local list of warnings.
    log::set_test_sink([&](log::Level level, std::string_view message) {
        if (level == log::Level::Warning) warnings.emplace_back(message);
    });
    std::istringstream in(FIXTURE);
    const auto positions = sample_positions(in, "Capablanca", 0);
    // Taken off before the first assertion, since a failing ASSERT leaves the test at once and the
    // sink would outlive the list it writes to.
    log::set_test_sink(nullptr);

    std::vector<std::pair<int, std::string>> seen;
    for (const auto& p : positions) seen.emplace_back(p.game, p.player_move);
    // Game 4 keeps e2e4, played before the illegal Ke3, and game 5 gives Black's reply in a game
    // where White moved first from the set position.
    const std::vector<std::pair<int, std::string>> expected = {{1, "e2e4"}, {1, "g1f3"}, {1, "f1b5"}, {2, "d7d5"},
                                                               {2, "e7e6"}, {4, "e2e4"}, {5, "e8d7"}};
    EXPECT_EQ(seen, expected);
    // The move number is still 1 because it goes up after Black's move.
    EXPECT_EQ(positions.back().fen, "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("game 4"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("Ke3"), std::string::npos) << warnings[0];
}

TEST(SamplePositions, NoPositionsForAnAbsentPlayerOrEmptyInput) {
    std::istringstream fixture(FIXTURE);
    EXPECT_TRUE(sample_positions(fixture, "alekhine", 0).empty());
    std::istringstream empty("");
    SamplingStats stats;
    EXPECT_TRUE(sample_positions(empty, "capablanca", 0, &stats).empty());
    EXPECT_EQ(stats.games_read, 0);
}

TEST(Sampling, SpreadEvenlyKeepsOrderAndReachesTheEnd) {
    std::vector<SampledPosition> all(10);
    // Each position carries its index as its ply, so the plies left over tell which entries were
    // picked.
    for (int i = 0; i < 10; ++i) all[static_cast<std::size_t>(i)].ply = i;
    const auto plies = [](const std::vector<SampledPosition>& positions) {
        std::vector<int> out;
        for (const auto& p : positions) out.push_back(p.ply);
        return out;
    };
    // The picks are i * 10 / 4 rounded down: 0, 2.5, 5 and 7.5 become 0, 2, 5 and 7.
    EXPECT_EQ(plies(spread_evenly(all, 4)), (std::vector<int>{0, 2, 5, 7}));
    // Here the step is 10 / 9, and the last pick is 8 * 10 / 9 = 8.9, rounded down to 8.
    EXPECT_EQ(plies(spread_evenly(all, 9)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(plies(spread_evenly(all, 10)).size(), 10u);
    // Asking for more than there are returns the ten once each, without repeats.
    EXPECT_EQ(plies(spread_evenly(all, 50)).size(), 10u);
    EXPECT_TRUE(spread_evenly(all, 0).empty());
}

}  // namespace
}  // namespace ostrimel::evaluation
