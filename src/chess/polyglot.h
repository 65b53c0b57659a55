// The Polyglot 64-bit position key, with the standard random table. Its
// en-passant rule is its own: the file of the en-passant square counts only
// when a pawn of the side to move stands beside the double-stepped pawn,
// whether or not the capture is legal.
#pragma once

#include <cstdint>

#include "chess/board.h"

namespace ostrimel::chess {

std::uint64_t polyglot_key(const Board& board);

}  // namespace ostrimel::chess
