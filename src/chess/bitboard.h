// Square sets as 64-bit masks (bit i = square i) and the attack tables of the
// pieces. Iterating a Bitboard visits squares in ascending order (a1 first).
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "chess/types.h"

namespace ostrimel::chess {

using Bitboard = std::uint64_t;

constexpr Bitboard square_bb(Square s) { return Bitboard{1} << index_of(s); }
constexpr bool contains(Bitboard b, Square s) { return (b & square_bb(s)) != 0; }
constexpr int popcount(Bitboard b) { return std::popcount(b); }
// Caller guarantees b != 0.
constexpr Square lsb(Bitboard b) { return square_at(std::countr_zero(b)); }
constexpr Square msb(Bitboard b) { return square_at(63 - std::countl_zero(b)); }
constexpr Square pop_lsb(Bitboard& b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}

inline constexpr Bitboard FILE_A_BB = 0x0101010101010101ULL;
inline constexpr Bitboard RANK_1_BB = 0xFFULL;
constexpr Bitboard file_bb(int file) { return FILE_A_BB << file; }
constexpr Bitboard rank_bb(int rank) { return RANK_1_BB << (8 * rank); }
constexpr Bitboard squares_bb(std::initializer_list<Square> squares) {
    Bitboard b = 0;
    for (Square s : squares) b |= square_bb(s);
    return b;
}
// The files beside `file` (one or two).
constexpr Bitboard adjacent_files_bb(int file) {
    return (file > 0 ? file_bb(file - 1) : 0) | (file < 7 ? file_bb(file + 1) : 0);
}
// The ranks strictly ahead of `rank` as `side` sees them (toward rank 8 for White).
constexpr Bitboard ranks_ahead_bb(Color side, int rank) {
    Bitboard b = 0;
    for (int r = 0; r < 8; ++r)
        if (side == Color::White ? r > rank : r < rank) b |= rank_bb(r);
    return b;
}
inline constexpr Bitboard LIGHT_SQUARES_BB = 0x55AA55AA55AA55AAULL;
inline constexpr Bitboard DARK_SQUARES_BB = ~LIGHT_SQUARES_BB;

// Range adaptor: `for (Square s : squares_of(bb))` in ascending order.
class SquareIterator {
public:
    constexpr explicit SquareIterator(Bitboard b) : b_(b) {}
    constexpr Square operator*() const { return lsb(b_); }
    constexpr SquareIterator& operator++() {
        b_ &= b_ - 1;
        return *this;
    }
    constexpr bool operator!=(const SquareIterator& o) const { return b_ != o.b_; }

private:
    Bitboard b_;
};

class SquaresOf {
public:
    constexpr explicit SquaresOf(Bitboard b) : b_(b) {}
    constexpr SquareIterator begin() const { return SquareIterator(b_); }
    constexpr SquareIterator end() const { return SquareIterator(0); }

private:
    Bitboard b_;
};

constexpr SquaresOf squares_of(Bitboard b) { return SquaresOf(b); }

// Attack sets. Pawn attacks are the two diagonal forward squares. Sliding
// attacks run along each line up to and including the first occupied square.
Bitboard pawn_attacks(Color c, Square s);
Bitboard knight_attacks(Square s);
Bitboard king_attacks(Square s);
Bitboard bishop_attacks(Square s, Bitboard occupied);
Bitboard rook_attacks(Square s, Bitboard occupied);
Bitboard queen_attacks(Square s, Bitboard occupied);
// Attacks of a piece of the given type and colour standing on s.
Bitboard piece_attacks(PieceType t, Color c, Square s, Bitboard occupied);

// Squares strictly between a and b when they share a rank, file or
// diagonal; empty otherwise.
Bitboard between_bb(Square a, Square b);
// The whole line (edge to edge) through a and b, both included, when they
// share a rank, file or diagonal; empty otherwise.
Bitboard line_bb(Square a, Square b);

}  // namespace ostrimel::chess
