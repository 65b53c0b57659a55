// The five move-feature scorers, each over a table of positions chosen so
// that one rule at a time decides the result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "style_scoring_fixture.h"

namespace ostrimel::handset {
namespace {

using chess::Board;
using chess::Color;

chess::Move move_in(const Board& board, std::string_view uci) {
    const auto parsed = board.parse_uci(uci);
    if (!parsed) throw std::invalid_argument(parsed.message);
    return *parsed.move;
}

// Middlegame (20 pieces, move 20 or as set): Qxd5+ is a capturing check,
// gxh3 a plain capture, a3 a quiet move.
std::string middlegame(int fullmove) {
    return fmt::format("r2k3r/ppp2ppp/8/3q4/8/7n/PPP2PPP/R2QK2R w KQ - 0 {}", fullmove);
}

TEST(ForcingBonus, DependsOnTheBandTheKindOfMoveAndTheGap) {
    struct Case {
        int fullmove;
        const char* move;
        int best_eval;
        int eval_gap;
        double expected;
    };
    const Case cases[] = {
        {20, "a2a3", 520, 10, 0.2},  // quiet, close to the best line while winning
        {20, "a2a3", 520, 20, 0.0},
        {20, "d1d5", 520, 25, 0.5},  // capturing check is a check
        {20, "g2h3", 500, 19, 0.35 + 0.2},
        {20, "g2h3", 300, -5, 0.2 + 0.1},
        {20, "a2a3", 499, 29, 0.1},
        {20, "a2a3", 499, 30, 0.0},
        {20, "d1d5", -300, 0, 0.25},
        {20, "g2h3", -301, 0, 0.15},
        {20, "a2a3", -300, 0, 0.0},
        {12, "d1d5", 0, 0, 0.0},  // opening: nothing for a balanced position
        {13, "d1d5", 0, 0, 0.2 * (0.55 - 0.3)},
        {13, "g2h3", 299, 0, 0.05 * (0.55 - 0.3)},
        {13, "a2a3", -299, 0, 0.0},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(middlegame(c.fullmove));
        EXPECT_EQ(CandidateScoring::score_forcing_bonus(board, move_in(board, c.move), c.best_eval, c.eval_gap),
                  c.expected)
            << c.move << " best=" << c.best_eval << " gap=" << c.eval_gap << " move " << c.fullmove;
    }
}

TEST(PositionalImprovement, AddsPlacementActivityAndThreats) {
    struct Case {
        const char* name;
        const char* fen;
        const char* move;
        double expected;
    };
    const Case cases[] = {
        // d = 3: 0.04; reach grows from 3 to 8 squares: 0.06.
        {"knight g1-f3", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", 0.04 + 0.06},
        // Central and advanced, same reach, nothing attacked.
        {"knight f3-e5", "4k3/8/8/8/8/5N2/8/4K3 w - - 0 30", "f3e5", 0.08 + 0.06},
        {"black knight f6-e4", "4k3/8/5n2/8/8/8/8/4K3 b - - 0 30", "f6e4", 0.08 + 0.06},
        // Seventh rank, pawnless file, reach 11 -> 15.
        {"rook to the seventh", "4k3/8/8/8/8/8/8/R3K3 w - - 0 30", "a1a7", 0.08 + 0.06 + 0.06},
        {"rook to the seventh, pawn on the next file", "4k3/8/8/8/8/8/P7/1R2K3 w - - 0 30", "b1b7", 0.08 + 0.06 + 0.06},
        // A pawn on the file: no file bonus; only the reach, 7 -> 10.
        {"rook on a file with its pawn", "4k3/8/8/8/P7/8/8/R3K3 w - - 0 30", "a1a2", 0.06},
        // Fork of rook, king and bishop: three pieces attacked.
        {"knight fork", "r3k3/8/4b3/3N4/8/8/8/4K3 w - - 0 30", "d5c7", 0.08},
        // A king's reach grows from 5 to 8 squares; kings earn no placement.
        {"king move", "4k3/8/8/8/8/8/8/4K3 w - - 0 30", "e1d2", 0.06},
        {"queen retreat", "4k3/8/8/8/8/8/8/3QK3 w - - 0 30", "d1c1", 0.0},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(c.fen);
        const chess::Move move = move_in(board, c.move);
        EXPECT_EQ(CandidateScoring::score_positional_improvement(board, move, board.turn()), c.expected) << c.name;
        EXPECT_EQ(board.fen(), c.fen) << c.name;
    }
}

TEST(OpeningPrinciples, PenalisesEarlyQueenFlankPawnsAndUndevelopedPieces) {
    struct Case {
        const char* name;
        const char* fen;
        const char* move;
        double expected;
    };
    const Case cases[] = {
        // 0.3 + 0.2 + 0.35, capped.
        {"black a-pawn step", "rnbqkbnr/pppppppp/8/8/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 5", "a7a6", 0.6},
        {"bishop from home after move 6", "rnbqkbnr/pppppppp/8/8/8/3P4/PPP1PPPP/RNBQKBNR w KQkq - 0 7", "c1e3", 0.1},
        {"early queen", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "d1h5", 0.3},
        {"knight moves twice", "r1bqkbnr/pppppppp/2n5/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 3", "f3g5", 0.2},
        {"double flank push", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 5", "a2a4", 0.3 + 0.2},
        // The uncastled king on e1 adds 0.1 from move 7 on.
        {"flank push, centre pawns gone", "rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR w KQkq - 0 11", "h2h3",
         0.1 + 0.3},
        {"after move 12", "rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR w KQkq - 0 13", "h2h3", 0.1},
        {"rook pawn at move 10", "rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR w - - 0 10", "h2h3",
         0.6},  // 0.3 + 0.35, capped
        {"king move keeps no castling penalty", "rnbqkbnr/pppppppp/8/8/8/4P3/PPPP1PPP/RNBQKBNR w KQkq - 0 8", "e1e2",
         0.0},
        {"castled king", "rnbqkbnr/pppppppp/8/8/8/5NP1/PPPPPPBP/RNBQ1RK1 w kq - 0 9", "b1c3", 0.0},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(c.fen);
        EXPECT_EQ(CandidateScoring::check_opening_principles(board, move_in(board, c.move), board.turn()), c.expected)
            << c.name;
    }
}

TEST(PiecePlacement, FollowsThePatternRatioAboveOnePointOne) {
    testing::PersonalityData data;
    data.config = {{"patterns", R"({"piece_squares": {
        "N": {"f3": 0.6, "c3": 0.4},
        "B": {"e3": 0.55, "d2": 0.45},
        "P": {"e4": 1.0, "d4": 0.0, "c4": 0.0, "f4": 0.0}}})"}};
    const testing::Personality personality(data);
    const Board board = Board::from_fen_or_throw("rnbqkbnr/pppppppp/8/8/8/3P4/PPP1PPPP/RNBQKBNR w KQkq - 0 2");
    const std::pair<const char*, double> cases[] = {
        {"g1f3", 0.029999999999999992},  // ratio 1.2
        {"c1e3", 0.0},                   // ratio exactly 1.1
        {"b1c3", 0.0},                   // ratio 0.8
        {"e2e4", 0.25},                  // ratio 3.0: 0.3 capped
        {"g2g3", 0.0},                   // square not in the table: 1.0
    };
    for (const auto& [uci, expected] : cases)
        EXPECT_EQ(personality.scoring().score_piece_placement(board, move_in(board, uci), Color::White), expected)
            << uci;
}

}  // namespace
}  // namespace ostrimel::handset
