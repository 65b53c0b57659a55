// The pawn adviser: in pawn structures like the current one, to which
// squares did the player move pawns? An index of the player's pawn moves
// (own and enemy pawn bitboards before the move, in the mover's orientation,
// and the destination) is searched for the K structures nearest to the
// position; their destinations, weighted by nearness, form a heat map.
//
// Contracts: loaded once, read-only afterwards; advise() keeps no state and
// may run on any thread. Construction throws (NpzError or std::exception
// with a clear message) when the index file is missing or malformed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/board.h"

namespace ostrimel::handset {

class PawnAdviser {
public:
    static constexpr int K_DEFAULT = 50;
    // Heat per square in the mover's orientation.
    using HeatMap = std::array<double, 64>;

    // Loads "{player}_pawn_index.npz" from the directory.
    static PawnAdviser for_player(std::string_view player, const std::filesystem::path& directory, int k = K_DEFAULT);
    explicit PawnAdviser(const std::filesystem::path& path, int k = K_DEFAULT);
    // An index held in memory. All three must have the same length and every
    // destination must be a square 0..63.
    PawnAdviser(std::vector<std::uint64_t> hi, std::vector<std::uint64_t> lo, std::vector<std::uint8_t> dests,
                int k = K_DEFAULT);

    HeatMap advise(const chess::Board& board) const;
    // The heat map for a fingerprint given as its two halves.
    HeatMap advise_fingerprint(std::uint64_t q_hi, std::uint64_t q_lo) const;

    // The side to move's pawns (upper half) and the opponent's (lower half),
    // both in the mover's orientation.
    static std::pair<std::uint64_t, std::uint64_t> pair_fp(const chess::Board& board);

    std::size_t n() const { return dests_.size(); }
    int k() const { return k_; }

private:
    std::vector<std::uint64_t> hi_;
    std::vector<std::uint64_t> lo_;
    std::vector<std::uint8_t> dests_;
    int k_ = 0;
};

}  // namespace ostrimel::handset
