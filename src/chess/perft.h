// Move path enumeration (perft): the count of leaf positions at a depth,
// for checking the move generator against known counts.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "chess/board.h"

namespace ostrimel::chess {

// Leaves counted from the move-list size at depth 1 (bulk counting). The
// board is restored before return. Depth 0 counts 1.
std::uint64_t perft(Board& board, int depth);

// Per-move split in legal move order: each move and the leaves below it.
std::vector<std::pair<Move, std::uint64_t>> perft_divide(Board& board, int depth);

}  // namespace ostrimel::chess
