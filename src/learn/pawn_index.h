// The pawn index: the player's pawn moves in the mover's orientation (own
// pawns, enemy pawns, destination), for the hand-set choice's pawn adviser.
#pragma once

#include <cstdint>
#include <vector>

#include "learn/player_move.h"

namespace ostrimel::learn {

struct PawnIndex {
    std::vector<std::uint64_t> hi;
    std::vector<std::uint64_t> lo;
    std::vector<std::int64_t> dests;
    void add(const PlayerMove& pm);
};

}  // namespace ostrimel::learn
