// Zobrist key parts of the board, taken from the Polyglot random table.
#pragma once

#include <cstdint>

#include "chess/polyglot_random.h"
#include "chess/types.h"

namespace ostrimel::chess::detail {

// Type index 1 gives kind 0 for Black and 1 for White, index 2 gives 2 and 3, and so on; each kind
// owns a run of 64 keys, so None must not be passed.
constexpr std::uint64_t piece_key(Color c, PieceType t, Square s) {
    const int kind = 2 * (index_of(t) - 1) + (c == Color::White ? 1 : 0);
    return POLYGLOT_RANDOM[static_cast<std::size_t>(64 * kind + index_of(s))];
}

// Bit i selects the i-th castling key: rights 5 (both kingside flags) XORs keys 0 and 2.
constexpr std::uint64_t castling_key(std::uint8_t rights) {
    std::uint64_t key = 0;
    for (int i = 0; i < 4; ++i) {
        if (rights & (1 << i)) key ^= POLYGLOT_RANDOM[static_cast<std::size_t>(POLYGLOT_CASTLING + i)];
    }
    return key;
}

constexpr std::uint64_t ep_file_key(int file) {
    return POLYGLOT_RANDOM[static_cast<std::size_t>(POLYGLOT_EN_PASSANT + file)];
}
constexpr std::uint64_t white_to_move_key() { return POLYGLOT_RANDOM[POLYGLOT_TURN]; }

}  // namespace ostrimel::chess::detail
