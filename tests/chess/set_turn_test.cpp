// A board whose side to move was set by hand (mobility and initiative
// counts do this) is no position of a game: the en-passant square may be
// the other side's, and the enemy king may already stand in check.
#include <gtest/gtest.h>

#include "chess/board.h"

namespace ostrimel::chess {
namespace {

int count_checking_moves_by_playing(const Board& board) {
    int n = 0;
    for (Move m : board.legal_moves()) {
        if (board.king(~board.turn()) && m.to() == *board.king(~board.turn())) continue;
        Board after = board;
        after.push(m);
        n += after.is_check();
    }
    return n;
}

TEST(SetTurn, KeptEnPassantSquareOffersNoCaptureToTheWrongSide) {
    Board board = Board::from_fen_or_throw("4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1");
    board.push_uci("e2e4");
    ASSERT_EQ(board.ep_square(), Square::E3);
    board.set_turn(Color::White);
    for (Move m : board.legal_moves()) EXPECT_FALSE(board.is_en_passant(m)) << m.uci();
    EXPECT_FALSE(board.legal_moves().contains(Move(Square::D2, Square::E3)));
}

TEST(SetTurn, GivesCheckCountsACheckThatIsAlreadyThere) {
    struct Case {
        const char* fen;
        const char* why;
    };
    const Case cases[] = {
        {"4k3/8/3N4/8/8/8/8/4K3 b - - 0 1", "knight on d6 checks e8 whatever else moves"},
        {"4k3/3P4/8/8/8/8/8/4K3 b - - 0 1", "pawn on d7 checks e8"},
        {"4k3/8/8/8/8/8/8/4RK2 b - - 0 1", "rook on e1 checks e8 unless something blocks"},
    };
    for (const auto& c : cases) {
        Board board = Board::from_fen_or_throw(c.fen);
        board.set_turn(Color::White);  // the king on e8 was in check with Black to move
        int by_test = 0;
        for (Move m : board.legal_moves())
            if (m.to() != *board.king(Color::Black)) by_test += board.gives_check(m);
        EXPECT_EQ(by_test, count_checking_moves_by_playing(board)) << c.why;
    }
}

}  // namespace
}  // namespace ostrimel::chess
