#include "engine/assessment.h"

#include <gtest/gtest.h>

namespace ostrimel::engine {
namespace {

using chess::Board;
using positional::SideMaterial;

TEST(Assessment, OverwhelmingAdvantageOnRealPositionsIsSeenFromTheSideToMove) {
    struct Case {
        std::string fen;
        int best_eval;
        bool expected;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/P7/QR2K3 w - - 0 1", 0, true},    // 15 points up, whatever the evaluation
        {"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", 149, false},  // rook and pawn against a lone king
        {"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", 150, true},
        {"r3k3/p7/8/8/8/8/8/4K3 b - - 0 1", 150, true},   // the same for Black to move
        {"r3k3/p7/8/8/8/8/8/4K3 w - - 0 1", 150, false},  // and White has nothing
        {std::string(chess::STARTING_FEN), 900, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_overwhelming_advantage(Board::from_fen_or_throw(c.fen), c.best_eval), c.expected)
            << c.fen << " eval " << c.best_eval;
}

TEST(Assessment, OverwhelmingAdvantageRulesInOrder) {
    struct Case {
        SideMaterial us;
        SideMaterial them;
        int pieces;
        int best_eval;
        bool expected;
    };
    // pawns, knights, bishops, rooks, queens
    const Case cases[] = {
        {{0, 0, 0, 0, 2}, {0, 0, 0, 0, 0}, 4, 149, true},    // 18 points: the evaluation is not asked
        {{0, 0, 0, 1, 1}, {3, 0, 0, 0, 0}, 7, 150, true},    // two majors against pawns only
        {{0, 0, 0, 1, 1}, {0, 1, 0, 0, 0}, 5, 150, true},    // queen against minors only
        {{0, 1, 1, 0, 1}, {1, 0, 0, 0, 0}, 6, 150, true},    // Q+2 minors against king and pawn
        {{0, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, 3, 150, true},    // R against a lone king
        {{0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, 4, 150, false},   // R against a pawn: no pawns of ours
        {{0, 0, 0, 2, 0}, {0, 1, 1, 0, 0}, 6, 150, true},    // two rooks, no enemy majors
        {{0, 4, 0, 0, 0}, {0, 0, 0, 0, 0}, 6, 150, true},    // 12 points, no enemy majors
        {{0, 1, 0, 2, 0}, {0, 0, 0, 1, 0}, 7, 150, true},    // 8 points up with few pieces
        {{0, 1, 0, 2, 0}, {0, 0, 0, 1, 0}, 17, 150, false},  // ... but not with 17 pieces
        {{1, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, 4, 150, true},    // minor and pawn against a lone king
        {{0, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, 3, 150, false},   // a lone minor is no win
        {{8, 2, 2, 2, 1}, {8, 2, 2, 2, 1}, 32, 900, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_overwhelming_advantage(c.us, c.them, c.pieces, c.best_eval), c.expected)
            << "us " << c.us.points() << " them " << c.them.points() << " pieces " << c.pieces;
}

}  // namespace
}  // namespace ostrimel::engine
