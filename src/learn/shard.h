// One part of the engine analysis when it is spread over several machines:
// shard K of N analyses the positions whose hash falls to it, and the
// caches of all N are merged afterwards (learn/cache_merge.h).
//
// A position's shard depends on its FEN alone: not on the machine, the
// order of the games or the other files given, so the N shards are
// disjoint and together hold every search a whole run makes. The searches
// of the player's moves in a position fall to the position's shard, which
// is the one that knows whether the move was among the engine's lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrimel::learn {

struct Shard {
    int index = 1;  // K, 1-based
    int count = 1;  // N

    // "K/N".
    std::string text() const;
    bool holds(std::string_view fen) const;
};

// The largest N: far more than any batch runner has machines.
inline constexpr int MAX_SHARDS = 100000;

// "K/N" with 1 <= K <= N <= MAX_SHARDS, decimal digits only. Throws
// std::invalid_argument saying what is wrong with the text.
Shard parse_shard(std::string_view text);

// 64-bit FNV-1a of the text, its bits mixed so that the low ones spread
// well over any N; the same on every machine.
std::uint64_t position_hash(std::string_view fen);

}  // namespace ostrimel::learn
