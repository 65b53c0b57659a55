/*
 * Finds the stored pawn structures closest to a given one and turns their moves into a heat map
 * over destination squares. The index is three parallel arrays, two 64-bit pawn masks and one
 * destination square per entry, and construction refuses unequal lengths or squares above 63. A
 * board is reduced to two masks seen from the side to move, entries are ranked by the number of
 * bits in which they differ from it, and the K nearest add weight to their destinations. Queries
 * only read the index, so one object can answer many.
 */
#include "style/pawn_adviser.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "platform/npz.h"

namespace ostrimel::style {

namespace {

// Two pairs of 64-bit masks differ in at most 128 bits.
constexpr int MAX_DISTANCE = 128;

// Vertical flip: rank r becomes rank 7 - r.
constexpr std::uint64_t mirror_v(std::uint64_t b) { return __builtin_bswap64(b); }

// Population counts of a and b added, the standard SWAR way. The byte sums
// are folded with shifts rather than a multiplication so that the loop over
// the index vectorises with plain SSE2.
inline std::uint64_t pair_popcount(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t M1 = 0x5555555555555555ULL;
    constexpr std::uint64_t M2 = 0x3333333333333333ULL;
    constexpr std::uint64_t M4 = 0x0F0F0F0F0F0F0F0FULL;
    // A two-bit field minus its upper bit is its own count: 11 is 3 - 1 = 2, and 10 is 2 - 1 = 1.
    a -= (a >> 1) & M1;
    b -= (b >> 1) & M1;
    a = (a & M2) + ((a >> 2) & M2);
    b = (b & M2) + ((b >> 2) & M2);
    std::uint64_t x = ((a + (a >> 4)) & M4) + ((b + (b >> 4)) & M4);  // each byte at most 16
    // Each fold at most doubles a byte, 16 to 32 to 64 to 128, so no carry spills over and the
    // lowest byte ends with the whole sum.
    x += x >> 8;
    x += x >> 16;
    x += x >> 32;
    return x & 0xFF;
}

// XOR leaves a bit where just one side has a pawn, so a pawn standing one square further on costs
// 2. `out` needs room for `count` bytes.
void compute_distances(const std::uint64_t* hi, const std::uint64_t* lo, std::size_t count, std::uint64_t q_hi,
                       std::uint64_t q_lo, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(pair_popcount(hi[i] ^ q_hi, lo[i] ^ q_lo));
}

// The range is checked at full width, before narrowing: 256 cut to a byte would pass as square 0.
std::vector<std::uint8_t> checked_destinations(const std::vector<std::int64_t>& values, std::string_view what) {
    std::vector<std::uint8_t> dests(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0 || values[i] > 63)
            throw npy::NpzError(fmt::format("{}: destination {} at entry {} is not a square 0..63", what, values[i], i));
        dests[i] = static_cast<std::uint8_t>(values[i]);
    }
    return dests;
}

}  // namespace

PawnAdviser::PawnAdviser(std::vector<std::uint64_t> hi, std::vector<std::uint64_t> lo, std::vector<std::uint8_t> dests,
                         int K)
    : hi_(std::move(hi)), lo_(std::move(lo)), dests_(std::move(dests)) {
    // The checks read the members because the parameters have already been moved from.
    if (hi_.size() != dests_.size() || lo_.size() != dests_.size())
        throw npy::NpzError(fmt::format("pawn index arrays differ in length: hi {}, lo {}, dests {}", hi_.size(),
                                        lo_.size(), dests_.size()));
    for (std::size_t i = 0; i < dests_.size(); ++i)
        if (dests_[i] > 63)
            throw npy::NpzError(fmt::format("pawn index destination {} at entry {} is not a square 0..63",
                                            static_cast<int>(dests_[i]), i));
    // K is held between 0 and the entry count: -3 becomes 0, and 50 over 20 entries becomes 20.
    // The cut-off search relies on the upper limit to end inside the histogram.
    K_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(K, 0)), dests_.size()));
}

PawnAdviser::PawnAdviser(const std::filesystem::path& path, int K) {
    const auto arrays = npy::read_npz(path);
    const std::string where = path.string();
    auto hi = npy::to_u64_le(npy::find_array(arrays, "hi", path), where + ": hi");
    auto lo = npy::to_u64_le(npy::find_array(arrays, "lo", path), where + ": lo");
    auto dests = checked_destinations(npy::to_int64(npy::find_array(arrays, "dests", path), where + ": dests"),
                                      where + ": dests");
    // Checked here as well so that the message can name the file.
    if (hi.size() != dests.size() || lo.size() != dests.size())
        throw npy::NpzError(fmt::format("{}: arrays differ in length: hi {}, lo {}, dests {}", where, hi.size(),
                                        lo.size(), dests.size()));
    *this = PawnAdviser(std::move(hi), std::move(lo), std::move(dests), K);
}

PawnAdviser PawnAdviser::for_player(std::string_view player, const std::filesystem::path& directory, int K) {
    return PawnAdviser(directory / fmt::format("{}_pawn_index.npz", player), K);
}

// Black's masks are flipped so that the mover's pawns always advance towards higher ranks: a black
// pawn on e5 is stored as one on e4.
std::pair<std::uint64_t, std::uint64_t> PawnAdviser::pair_fp(const chess::Board& board) {
    const chess::Color us = board.turn();
    std::uint64_t own = board.pieces(chess::PieceType::Pawn, us);
    std::uint64_t enemy = board.pieces(chess::PieceType::Pawn, ~us);
    if (us == chess::Color::Black) {
        own = mirror_v(own);
        enemy = mirror_v(enemy);
    }
    return {own, enemy};
}

// Only the query is flipped for Black; the heat stays indexed by the destinations as stored.
PawnAdviser::HeatMap PawnAdviser::advise(const chess::Board& board) const {
    const auto [q_hi, q_lo] = pair_fp(board);
    return advise_fingerprint(q_hi, q_lo);
}

PawnAdviser::HeatMap PawnAdviser::advise_fingerprint(std::uint64_t q_hi, std::uint64_t q_lo) const {
    HeatMap heat{};
    const std::size_t count = n();
    if (count == 0 || K_ == 0) return heat;

    // Distances are 0..128, so the K nearest are found by counting: a
    // histogram gives the cut-off distance, one more pass collects the
    // entries below it and as many at it as K still needs (the first ones
    // in index order).
    auto dist = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    std::array<std::size_t, MAX_DISTANCE + 1> histogram{};
    constexpr std::size_t BLOCK = 4096;
    // Each block is counted right after it is measured, while its distances are still in cache.
    for (std::size_t start = 0; start < count; start += BLOCK) {
        const std::size_t len = std::min(BLOCK, count - start);
        compute_distances(hi_.data() + start, lo_.data() + start, len, q_hi, q_lo, dist.get() + start);
        for (std::size_t i = start; i < start + len; ++i) ++histogram[dist[i]];
    }

    // With K = 5 and 2, 0 and 4 entries at distances 0, 1 and 2, the loop stops at cut-off 2 with
    // 2 entries below it, leaving 3 to take there.
    const auto wanted = static_cast<std::size_t>(K_);
    std::size_t below = 0;
    int cutoff = 0;
    while (below + histogram[static_cast<std::size_t>(cutoff)] < wanted) below += histogram[static_cast<std::size_t>(cutoff++)];
    std::size_t at_cutoff = wanted - below;

    for (std::size_t i = 0; i < count; ++i) {
        const int d = dist[i];
        if (d > cutoff) continue;
        if (d == cutoff) {
            if (at_cutoff == 0) continue;
            --at_cutoff;
        }
        // Squaring favours close matches: distance 0 adds 16384, distance 28 adds 10000 and
        // distance 128 nothing. Entries sharing a destination add up, and the sum is not
        // normalised, so it grows with K.
        const int closeness = MAX_DISTANCE - d;
        heat[dests_[i]] += static_cast<double>(closeness * closeness);
    }
    return heat;
}

}  // namespace ostrimel::style
