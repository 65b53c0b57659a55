/*
 * Answers questions about pawn structure and king surroundings with bitboard masks. The two pawn
 * tests intersect a span from the header with the enemy pawns alone.
 */
#include "chess/geometry.h"

namespace ostrimel::chess {

bool is_passed_pawn(const Board& board, Square s, Color side) {
    return (board.pieces(PieceType::Pawn, ~side) & passed_pawn_span(side, s)) == 0;
}

bool is_outpost_square(const Board& board, Square s, Color side) {
    if (!is_in_enemy_half(side, s)) return false;
    return (board.pieces(PieceType::Pawn, ~side) & adjacent_files_ahead(side, s)) == 0;
}

Bitboard king_wide_ring(Square king) {
    Bitboard ring = 0;
    for (int df = -2; df <= 2; ++df) {
        for (int dr = -2; dr <= 2; ++dr) {
            const int file = file_of(king) + df;
            const int rank = rank_of(king) + dr;
            // File and rank are bounded separately, so the ring is clipped at the edge instead of
            // wrapping: a king on a1 gets 9 squares, its own included.
            if (file >= 0 && file < 8 && rank >= 0 && rank < 8) ring |= square_bb(make_square(file, rank));
        }
    }
    return ring;
}

}  // namespace ostrimel::chess
