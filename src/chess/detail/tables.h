// Attack tables shared by the board code: leaper attacks, lines between
// squares and magic-indexed slider attacks. Built once on first use (a
// function-local static), so no init call is needed and nothing is mutable.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chess/bitboard.h"

namespace ostrimel::chess::detail {

struct Magic {
    Bitboard mask = 0;
    Bitboard magic = 0;
    unsigned shift = 0;
    std::uint32_t offset = 0;  // into the shared slider table

    std::size_t index(Bitboard occupied) const { return offset + (((occupied & mask) * magic) >> shift); }
};

struct AttackTables {
    AttackTables();

    std::array<std::array<Bitboard, 64>, 2> pawn{};
    std::array<Bitboard, 64> knight{};
    std::array<Bitboard, 64> king{};
    std::array<Bitboard, 64> rook_empty{};    // rook attacks on an empty board
    std::array<Bitboard, 64> bishop_empty{};  // bishop attacks on an empty board
    std::array<std::array<Bitboard, 64>, 64> between{};
    std::array<std::array<Bitboard, 64>, 64> line{};
    std::array<Magic, 64> rook_magic{};
    std::array<Magic, 64> bishop_magic{};
    std::vector<Bitboard> slider;  // rook entries first, then bishop entries

    Bitboard rook(Square s, Bitboard occupied) const { return slider[rook_magic[index_of(s)].index(occupied)]; }
    Bitboard bishop(Square s, Bitboard occupied) const { return slider[bishop_magic[index_of(s)].index(occupied)]; }
    Bitboard pawn_of(Color c, Square s) const { return pawn[index_of(c)][index_of(s)]; }
    Bitboard knight_of(Square s) const { return knight[index_of(s)]; }
    Bitboard king_of(Square s) const { return king[index_of(s)]; }
    Bitboard between_of(Square a, Square b) const { return between[index_of(a)][index_of(b)]; }
    Bitboard line_of(Square a, Square b) const { return line[index_of(a)][index_of(b)]; }
};

const AttackTables& tables();

}  // namespace ostrimel::chess::detail
