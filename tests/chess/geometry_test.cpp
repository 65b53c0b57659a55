// The board geometry that several modules share, pinned by one table of
// positions: each predicate on squares where it holds and where it does not,
// and where two ideas of the same name differ (outpost or merely in the enemy
// half; the king's ring or its wide ring).
#include "chess/geometry.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrimel::chess {
namespace {

enum class Predicate { PassedPawn, Outpost, InEnemyHalf, KingRing, KingWideRing };

std::string name_of(Predicate p) {
    switch (p) {
        case Predicate::PassedPawn:
            return "is_passed_pawn";
        case Predicate::Outpost:
            return "is_outpost_square";
        case Predicate::InEnemyHalf:
            return "is_in_enemy_half";
        case Predicate::KingRing:
            return "in king_ring";
        case Predicate::KingWideRing:
            return "in king_wide_ring";
    }
    return "";
}

// The king-ring predicates ask whether the square lies around `color`'s king.
bool holds(Predicate p, const Board& board, Square s, Color color) {
    switch (p) {
        case Predicate::PassedPawn:
            return is_passed_pawn(board, s, color);
        case Predicate::Outpost:
            return is_outpost_square(board, s, color);
        case Predicate::InEnemyHalf:
            return is_in_enemy_half(color, s);
        case Predicate::KingRing:
            return contains(king_ring(*board.king(color)), s);
        case Predicate::KingWideRing:
            return contains(king_wide_ring(*board.king(color)), s);
    }
    return false;
}

TEST(Geometry, EachPredicateOnItsTableOfPositions) {
    struct Case {
        const char* fen;
        const char* square;
        Color color;
        Predicate predicate;
        bool expected;
    };
    constexpr Color W = Color::White;
    constexpr Color B = Color::Black;
    using P = Predicate;
    const Case cases[] = {
        // Passed pawns: only the opponent's pawns ahead, on the file or beside it.
        {"4k3/4p3/8/8/4P3/8/8/4K3 w - - 0 1", "e4", W, P::PassedPawn, false},  // ahead on the same file
        {"4k3/3p4/8/8/4P3/8/8/4K3 w - - 0 1", "e4", W, P::PassedPawn, false},  // ahead on the next file
        {"4k3/2p5/8/8/4P3/8/8/4K3 w - - 0 1", "e4", W, P::PassedPawn, true},   // two files away
        {"4k3/8/8/8/4P3/3p4/8/4K3 w - - 0 1", "e4", W, P::PassedPawn, true},   // behind
        {"4k3/8/8/3p4/8/8/4P3/4K3 b - - 0 1", "d5", B, P::PassedPawn, false},  // Black looks down the board
        {"4k3/8/8/3p4/8/4P3/8/4K3 w - - 0 1", "d5", B, P::PassedPawn, false},
        {"4k3/8/4P3/3p4/8/8/8/4K3 w - - 0 1", "d5", B, P::PassedPawn, true},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "a2", W, P::PassedPawn, true},    // the square need not hold a pawn
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "a7", W, P::PassedPawn, true},  // own pawns never count
        // Outposts: the enemy half, and no enemy pawn ahead on a file beside it.
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "d5", W, P::Outpost, true},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "d4", W, P::Outpost, false},  // own half
        {"4k3/2p5/8/8/8/8/8/4K3 w - - 0 1", "d5", W, P::Outpost, false},
        {"4k3/3p4/8/8/8/8/8/4K3 w - - 0 1", "d5", W, P::Outpost, true},  // its own file does not count
        {"4k3/8/8/8/8/2p5/8/4K3 w - - 0 1", "d5", W, P::Outpost, true},  // an enemy pawn behind cannot chase
        {"4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", "d4", B, P::Outpost, false},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", "d4", B, P::Outpost, true},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", "d5", B, P::Outpost, false},
        // The enemy half alone: the same squares without the pawn condition.
        {"4k3/2p5/8/8/8/8/8/4K3 w - - 0 1", "d5", W, P::InEnemyHalf, true},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "h4", W, P::InEnemyHalf, false},
        {"4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", "d4", B, P::InEnemyHalf, true},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", "a5", B, P::InEnemyHalf, false},
        // The king's ring: its square and the neighbours, clipped at the edge.
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "e4", W, P::KingRing, true},
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "f5", W, P::KingRing, true},
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "g4", W, P::KingRing, false},
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "g2", B, P::KingRing, true},
        // The wide ring: two files and two ranks from the king.
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "g4", W, P::KingWideRing, true},
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "c6", W, P::KingWideRing, true},
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "b4", W, P::KingWideRing, false},
        {"8/8/8/8/4K3/8/8/7k w - - 0 1", "e7", W, P::KingWideRing, false},
    };
    for (const auto& c : cases) {
        const Board board = Board::from_fen_or_throw(c.fen);
        EXPECT_EQ(holds(c.predicate, board, *parse_square(c.square), c.color), c.expected)
            << name_of(c.predicate) << " " << c.square << " for " << (c.color == W ? "White" : "Black") << " in "
            << c.fen;
    }
}

TEST(Geometry, RingsAndCentresHaveTheirSizes) {
    const std::pair<Square, int> rings[] = {{Square::E4, 9}, {Square::A1, 4}, {Square::H5, 6}, {Square::E1, 6}};
    for (const auto& [king, size] : rings) EXPECT_EQ(popcount(king_ring(king)), size) << square_name(king);
    const std::pair<Square, int> wide_rings[] = {{Square::E4, 25}, {Square::A1, 9}, {Square::H5, 15}, {Square::B2, 16}};
    for (const auto& [king, size] : wide_rings) EXPECT_EQ(popcount(king_wide_ring(king)), size) << square_name(king);

    EXPECT_EQ(popcount(CENTRE_BB), 4);
    EXPECT_EQ(WIDE_CENTRE_BB, squares_bb({Square::C4, Square::D4, Square::E4, Square::F4, Square::C5, Square::D5,
                                          Square::E5, Square::F5}));
    EXPECT_EQ(popcount(EXTENDED_CENTRE_BB), 12);
    EXPECT_EQ(NEAR_CENTRE_BB & CENTRE_BB, 0u);
    EXPECT_EQ(NEAR_CENTRE_BB | CENTRE_BB,
              WIDE_CENTRE_BB | squares_bb({Square::D3, Square::E3, Square::D6, Square::E6}));
    EXPECT_EQ(popcount(EDGE_BB), 28);
    EXPECT_EQ(enemy_half(Color::White) | enemy_half(Color::Black), ~Bitboard{0});
    // A pawn's two spans: ahead for the passed-pawn test, beside for attacks.
    EXPECT_EQ(passed_pawn_span(Color::White, Square::E4),
              adjacent_files_ahead(Color::White, Square::E4) | (file_bb(4) & ranks_ahead_bb(Color::White, 3)));
    EXPECT_EQ(adjacent_files_behind(Color::White, Square::E4), adjacent_files_ahead(Color::Black, Square::E4));
}

}  // namespace
}  // namespace ostrimel::chess
