#include "handset/pawn_adviser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "knowledge/personality_layout.h"
#include "platform/npz.h"

namespace ostrimel::handset {

namespace {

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
    a -= (a >> 1) & M1;
    b -= (b >> 1) & M1;
    a = (a & M2) + ((a >> 2) & M2);
    b = (b & M2) + ((b >> 2) & M2);
    std::uint64_t x = ((a + (a >> 4)) & M4) + ((b + (b >> 4)) & M4);  // each byte at most 16
    x += x >> 8;
    x += x >> 16;
    x += x >> 32;
    return x & 0xFF;
}

// Distances of a block of entries; returns the smallest. Cloned for AVX2
// where the processor has it; plain SSE2 otherwise. Not under
// ThreadSanitizer: the clone's resolver runs while the program is loaded,
// before the sanitizer's runtime is set up, and crashes the program.
#if defined(__SANITIZE_THREAD__)
#define OSTRIMEL_CLONES
#else
#define OSTRIMEL_CLONES __attribute__((target_clones("avx2", "default")))
#endif
OSTRIMEL_CLONES std::uint8_t compute_distances(const std::uint64_t* hi, const std::uint64_t* lo, std::size_t count,
                                               std::uint64_t q_hi, std::uint64_t q_lo, std::uint8_t* out) {
    std::uint8_t smallest = 0xFF;
    for (std::size_t i = 0; i < count; ++i) {
        const auto d = static_cast<std::uint8_t>(pair_popcount(hi[i] ^ q_hi, lo[i] ^ q_lo));
        out[i] = d;
        smallest = std::min(smallest, d);
    }
    return smallest;
}

// Candidates as (distance << 32 | index): ordering them orders by distance,
// then by index, which settles ties at the cut-off in favour of earlier entries.
using Candidate = std::uint64_t;
constexpr Candidate make_candidate(std::uint8_t distance, std::size_t index) {
    return (Candidate{distance} << 32) | static_cast<std::uint32_t>(index);
}
constexpr int distance_of(Candidate c) { return static_cast<int>(c >> 32); }
constexpr std::size_t index_of(Candidate c) { return static_cast<std::size_t>(c & 0xFFFFFFFFu); }

// Keeps the `keep` smallest candidates; returns the largest distance kept.
int keep_nearest(std::vector<Candidate>& candidates, std::size_t keep) {
    const auto nth = candidates.begin() + static_cast<std::ptrdiff_t>(keep - 1);
    std::nth_element(candidates.begin(), nth, candidates.end());
    candidates.resize(keep);
    return distance_of(*nth);
}

std::vector<std::uint8_t> checked_destinations(const std::vector<std::int64_t>& values, std::string_view what) {
    std::vector<std::uint8_t> dests(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0 || values[i] > 63)
            throw npy::NpzError(
                fmt::format("{}: destination {} at entry {} is not a square 0..63", what, values[i], i));
        dests[i] = static_cast<std::uint8_t>(values[i]);
    }
    return dests;
}

}  // namespace

PawnAdviser::PawnAdviser(std::vector<std::uint64_t> hi, std::vector<std::uint64_t> lo, std::vector<std::uint8_t> dests,
                         int k)
    : hi_(std::move(hi)), lo_(std::move(lo)), dests_(std::move(dests)) {
    if (dests_.size() > std::numeric_limits<std::uint32_t>::max())
        throw npy::NpzError(fmt::format("pawn index of {} entries is too large", dests_.size()));
    if (hi_.size() != dests_.size() || lo_.size() != dests_.size())
        throw npy::NpzError(fmt::format("pawn index arrays differ in length: hi {}, lo {}, dests {}", hi_.size(),
                                        lo_.size(), dests_.size()));
    for (std::size_t i = 0; i < dests_.size(); ++i)
        if (dests_[i] > 63)
            throw npy::NpzError(fmt::format("pawn index destination {} at entry {} is not a square 0..63",
                                            static_cast<int>(dests_[i]), i));
    k_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(k, 0)), dests_.size()));
}

PawnAdviser::PawnAdviser(const std::filesystem::path& path, int k) {
    const auto arrays = npy::read_npz(path);
    const std::string where = path.string();
    namespace array = knowledge::layout::pawn_index;
    auto hi = npy::to_u64_le(npy::find_array(arrays, array::OWN_PAWNS, path), where + ": hi");
    auto lo = npy::to_u64_le(npy::find_array(arrays, array::ENEMY_PAWNS, path), where + ": lo");
    auto dests = checked_destinations(
        npy::to_int64(npy::find_array(arrays, array::DESTINATIONS, path), where + ": dests"), where + ": dests");
    if (hi.size() != dests.size() || lo.size() != dests.size())
        throw npy::NpzError(fmt::format("{}: arrays differ in length: hi {}, lo {}, dests {}", where, hi.size(),
                                        lo.size(), dests.size()));
    *this = PawnAdviser(std::move(hi), std::move(lo), std::move(dests), k);
}

PawnAdviser PawnAdviser::for_player(std::string_view player, const std::filesystem::path& directory, int k) {
    return PawnAdviser(directory / knowledge::layout::pawn_index_file(player), k);
}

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

PawnAdviser::HeatMap PawnAdviser::advise(const chess::Board& board) const {
    const auto [q_hi, q_lo] = pair_fp(board);
    return advise_fingerprint(q_hi, q_lo);
}

PawnAdviser::HeatMap PawnAdviser::advise_fingerprint(std::uint64_t q_hi, std::uint64_t q_lo) const {
    HeatMap heat{};
    const std::size_t count = n();
    if (count == 0 || k_ == 0) return heat;

    // One pass over the index, block by block: the distances of a block are
    // computed as a whole; only entries nearer than the K-th nearest seen so
    // far become candidates, and once a block's nearest entry is no nearer
    // than that, the block is skipped outright. The candidates are cut back
    // to K whenever they pile up.
    const auto wanted = static_cast<std::size_t>(k_);
    constexpr std::size_t BLOCK = 2048;
    std::array<std::uint8_t, BLOCK> dist;
    std::vector<Candidate> candidates;
    candidates.reserve(BLOCK + 4 * wanted);
    int bound = MAX_DISTANCE + 1;  // a candidate must be nearer than this
    for (std::size_t start = 0; start < count; start += BLOCK) {
        const std::size_t len = std::min(BLOCK, count - start);
        const int nearest = compute_distances(hi_.data() + start, lo_.data() + start, len, q_hi, q_lo, dist.data());
        if (nearest >= bound) continue;
        for (std::size_t i = 0; i < len; ++i)
            if (dist[i] < bound) candidates.push_back(make_candidate(dist[i], start + i));
        if (candidates.size() >= 4 * wanted) bound = keep_nearest(candidates, wanted);
    }
    if (candidates.size() > wanted) keep_nearest(candidates, wanted);

    for (const Candidate c : candidates) {
        const int closeness = MAX_DISTANCE - distance_of(c);
        heat[dests_[index_of(c)]] += static_cast<double>(closeness * closeness);
    }
    return heat;
}

}  // namespace ostrimel::handset
