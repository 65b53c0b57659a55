/*
 * Checks in two steps how the best move of each search depth is read from raw UCI lines and how a
 * move is then marked against that list. The first test runs engine output through the parser, the
 * second gives hand-made lists to the marking, so a failure points to one step alone.
 */
#include "uci_client/iterations.h"

#include <gtest/gtest.h>

namespace ostrimel::uci_client {
namespace {

std::string uci_of(const std::vector<chess::Move>& moves) {
    std::string text;
    for (const auto move : moves) {
        if (!text.empty()) text += ' ';
        text += move.uci();
    }
    return text;
}

// Dereferences the parse result directly, so the text passed in has to be a well-formed UCI move.
chess::Move move(const char* uci) { return *chess::Move::from_uci(uci); }

TEST(Iterations, TheFirstLineOfEachDepthInDepthOrder) {
    const chess::Board board = chess::Board::from_fen_or_throw(chess::STARTING_FEN);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* moves;
    };
    // In the third case depths 1 and 2 leave no move at all: e2e5 is illegal from the start and
    // the other lines are second lines, a string or a currmove. The result is f2f3 alone, so an
    // index in the list is not a depth.
    const Case cases[] = {
        {"one move per depth, deepest last",
         {"info depth 1 seldepth 1 multipv 1 score cp 20 nodes 20 pv e2e4",
          "info depth 2 seldepth 2 multipv 1 score cp 40 nodes 60 pv d2d4 d7d5",
          "info depth 3 seldepth 3 multipv 1 score cp 30 nodes 120 pv g1f3", "bestmove g1f3 ponder d7d5"},
         "e2e4 d2d4 g1f3"},
        {"bounds are passing views; the last exact line of a depth stands",
         {"info depth 1 multipv 1 score cp 20 pv e2e4", "info depth 2 multipv 1 score cp 50 lowerbound pv c2c4",
          "info depth 2 multipv 1 score cp 30 pv d2d4", "info depth 2 multipv 1 score cp 31 pv g1f3",
          "info depth 3 multipv 1 score cp 10 upperbound pv b1c3"},
         "e2e4 g1f3"},
        {"other lines, other kinds of info and illegal moves are left out",
         {"info depth 1 multipv 1 score cp 20 pv e2e5", "info depth 1 multipv 2 score cp 10 pv d2d4",
          "info string depth 2 multipv 1 score cp 0 pv a2a3", "info depth 2 currmove c2c4 currmovenumber 1",
          "info depth 2 multipv 2 score cp 15 pv c2c4", "info depth 3 multipv 1 score mate 3 pv f2f3"},
         "f2f3"},
        {"nothing readable", {"bestmove e2e4"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(uci_of(best_moves_by_depth(board, c.lines)), c.moves) << c.name;
}

// The last entry, c2c4, is the deepest choice and is not counted. Of the three before it d2d4
// holds two, hence 2/3, and e2e4 one, hence 1/3.
TEST(Iterations, MarksCountTheDepthsBeforeTheDeepest) {
    const std::vector<chess::Move> by_depth = {move("d2d4"), move("e2e4"), move("d2d4"), move("c2c4")};
    EXPECT_EQ(iteration_marks(by_depth, move("d2d4")), (IterationMarks{2.0 / 3.0, true}));
    EXPECT_EQ(iteration_marks(by_depth, move("e2e4")), (IterationMarks{1.0 / 3.0, false}));
    // The deepest choice itself is marked only by the depths before it.
    EXPECT_EQ(iteration_marks(by_depth, move("c2c4")), (IterationMarks{0.0, false}));
    EXPECT_EQ(iteration_marks(by_depth, move("g1f3")), (IterationMarks{}));
    // With one depth or none nothing lies before the deepest, so the default marks are expected,
    // not a division by zero.
    const std::vector<chess::Move> one = {move("e2e4")};
    EXPECT_EQ(iteration_marks(one, move("e2e4")), (IterationMarks{}));
    EXPECT_EQ(iteration_marks({}, move("e2e4")), (IterationMarks{}));
}

}  // namespace
}  // namespace ostrimel::uci_client
