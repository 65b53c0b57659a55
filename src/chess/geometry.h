// The board geometry that several modules read, each idea under one name:
// pawn spans, passed pawns and outposts, the halves of the board, the
// squares around a king and the centre. Where two modules mean different
// things, the two meanings have different names here (an outpost with or
// without the enemy-pawn condition, the king's ring of 3x3 or 5x5 squares).
#pragma once

#include "chess/bitboard.h"
#include "chess/board.h"
#include "chess/types.h"

namespace ostrimel::chess {

// --- pawn spans -------------------------------------------------------------------

// The square's own file and the files beside it, on the ranks strictly ahead
// of it as `side` sees them: an enemy pawn there stops a pawn of `side`.
constexpr Bitboard passed_pawn_span(Color side, Square s) {
    const int file = file_of(s);
    return (file_bb(file) | adjacent_files_bb(file)) & ranks_ahead_bb(side, rank_of(s));
}

// The files beside the square, on the ranks strictly ahead of it as `side`
// sees them: where an enemy pawn stands that can still come to attack it.
constexpr Bitboard adjacent_files_ahead(Color side, Square s) {
    return adjacent_files_bb(file_of(s)) & ranks_ahead_bb(side, rank_of(s));
}

// The files beside the square, on the ranks strictly behind it as `side`
// sees them: where a pawn of `side` stands that can still advance to guard it.
constexpr Bitboard adjacent_files_behind(Color side, Square s) { return adjacent_files_ahead(~side, s); }

// --- halves -----------------------------------------------------------------------

// Ranks 5 to 8 for White, 1 to 4 for Black: the half the opponent starts in.
constexpr Bitboard enemy_half(Color side) {
    return side == Color::White ? 0xFFFFFFFF00000000ULL : 0x00000000FFFFFFFFULL;
}
constexpr bool is_in_enemy_half(Color side, Square s) { return contains(enemy_half(side), s); }

// --- passed pawns and outposts ---------------------------------------------------

// No enemy pawn in the square's passed_pawn_span. Reads only the enemy's
// pawns: the square itself need not hold a pawn.
bool is_passed_pawn(const Board& board, Square s, Color side);

// In the enemy half, and no enemy pawn on a file beside it ahead of it (its
// own file does not count): no enemy pawn can ever chase a piece off it.
// Occupation and defence play no part. Without the pawn condition the idea
// is only is_in_enemy_half.
bool is_outpost_square(const Board& board, Square s, Color side);

// --- around the king ------------------------------------------------------------

// The king's square and its neighbours: up to 3x3 squares.
inline Bitboard king_ring(Square king) { return king_attacks(king) | square_bb(king); }
// Every square within two files and two ranks of the king: up to 5x5 squares.
Bitboard king_wide_ring(Square king);

// --- the centre -----------------------------------------------------------------

// d4, e4, d5, e5.
inline constexpr Bitboard CENTRE_BB = squares_bb({Square::D4, Square::E4, Square::D5, Square::E5});
// The centre and c4, c5, f4, f5: the ranks 4 and 5 from the c- to the f-file.
inline constexpr Bitboard WIDE_CENTRE_BB = CENTRE_BB | squares_bb({Square::C4, Square::C5, Square::F4, Square::F5});
// The centre and the c- and f-files from rank 3 to rank 6.
inline constexpr Bitboard EXTENDED_CENTRE_BB = CENTRE_BB | squares_bb({Square::C3, Square::C4, Square::C5, Square::C6,
                                                                       Square::F3, Square::F4, Square::F5, Square::F6});
// The squares next to the centre on its files and ranks: c4, c5, f4, f5, d3, e3, d6, e6.
inline constexpr Bitboard NEAR_CENTRE_BB =
    squares_bb({Square::C4, Square::C5, Square::F4, Square::F5, Square::D3, Square::E3, Square::D6, Square::E6});
// The d- and e-files.
inline constexpr Bitboard CENTRE_FILES_BB = file_bb(3) | file_bb(4);
// The a-, b- and c-files.
inline constexpr Bitboard QUEENSIDE_FILES_BB = file_bb(0) | file_bb(1) | file_bb(2);
// The outer files and ranks.
inline constexpr Bitboard EDGE_BB = file_bb(0) | file_bb(7) | rank_bb(0) | rank_bb(7);

}  // namespace ostrimel::chess
