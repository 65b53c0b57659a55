/*
 * Checks would_allow_repetition, which rejects a move that lets the opponent claim a draw while
 * the side to move is at least 100 centipawns better. One board is built by playing moves, because
 * a repetition can only be seen in the move stack, not in a FEN. The warning is read back through
 * a log capture.
 */
#include "handset/repetition.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace ostrimel::handset {
namespace {

using chess::Board;
using testing::LogCapture;

Board after_moves(std::string_view fen, std::initializer_list<std::string_view> sans) {
    Board board = Board::from_fen_or_throw(fen);
    for (const auto san : sans) board.push_san(san);
    return board;
}

TEST(RepetitionRisk, RejectsDrawingMovesOnlyWhenClearlyBetter) {
    // Knights out and back: the start position has occurred twice.
    const Board shuffled = after_moves(chess::STARTING_FEN, {"Nf3", "Nf6", "Ng1", "Ng8"});
    // Halfmove clock 98: a quiet move makes it 99 with quiet replies left.
    const Board quiet_rooks = Board::from_fen_or_throw("4k3/8/8/8/8/8/r7/R3K3 w - - 98 80");
    struct Case {
        const char* name;
        // A reference, so the last row may bind a temporary board. It lives as long as the array
        // because Case is an aggregate initialised with braces; giving Case a constructor would
        // leave the reference dangling.
        const Board& board;
        const char* move;
        int best_eval;
        bool rejected;
    };
    const Case cases[] = {
        {"repeats an earlier position", shuffled, "g1f3", 250, true},
        {"repeats, but not better enough", shuffled, "g1f3", 99, false},
        {"a new position", shuffled, "e2e4", 250, false},
        {"fifty-move claim open to the opponent", quiet_rooks, "e1d1", 100, true},
        {"fifty-move claim at 99 centipawns", quiet_rooks, "e1d1", 99, false},
        {"capture resets the clock", quiet_rooks, "a1a2", 500, false},
        {"same move without history", Board::from_fen_or_throw(chess::STARTING_FEN), "g1f3", 250, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied with its history before the call, so that a move pushed and not taken back shows
        // up in the FEN or in the move stack.
        const Board before = c.board;
        const chess::Move move = *c.board.parse_uci(c.move).move;
        LogCapture log;
        EXPECT_EQ(would_allow_repetition(c.board, move, c.best_eval), c.rejected);
        EXPECT_EQ(log.count_prefix(log::Level::Warning, "REPETITION RISK: "), c.rejected ? 1 : 0);
        EXPECT_EQ(c.board.fen(), before.fen());
        EXPECT_EQ(c.board.move_stack(), before.move_stack());
    }
}

TEST(RepetitionRisk, WarnsWithTheMoveAndTheEvaluationInPawns) {
    const Board shuffled = after_moves(chess::STARTING_FEN, {"Nf3", "Nf6", "Ng1", "Ng8"});
    // The text is the evaluation in pawns with a sign and one decimal: 1234 centipawns are 12.34
    // pawns and print as +12.3. The move goes in as g1f3 and is logged in SAN.
    for (const auto& [eval, text] : {std::pair{250, "+2.5"}, std::pair{100, "+1.0"}, std::pair{1234, "+12.3"}}) {
        LogCapture log;
        ASSERT_TRUE(would_allow_repetition(shuffled, *shuffled.parse_uci("g1f3").move, eval));
        EXPECT_EQ(log.count(log::Level::Warning, fmt::format("REPETITION RISK: Nf3 would allow draw (eval {})", text)),
                  1);
    }
}

TEST(RepetitionRisk, BelowOnePawnTheMoveIsNotLookedAt) {
    // A null move cannot be played on this board; below 100 it is never tried.
    const Board board = Board::from_fen_or_throw(chess::STARTING_FEN);
    EXPECT_FALSE(would_allow_repetition(board, chess::Move::null(), 99));
    EXPECT_FALSE(would_allow_repetition(board, chess::Move::null(), -5000));
}

}  // namespace
}  // namespace ostrimel::handset
