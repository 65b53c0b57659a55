// advise() on an index of one million pawn moves: the counting selection of
// the K nearest against a baseline that computes the same distances and
// selects with std::nth_element. Goal: under 2 ms per call.
#include <algorithm>
#include <bit>
#include <random>

#include <benchmark/benchmark.h>

#include "chess/board.h"
#include "handset/pawn_adviser.h"
#include "platform/npz.h"

namespace {

using ostrimel::handset::PawnAdviser;

constexpr std::size_t ENTRIES = 1'000'000;

// Pawn-like bitboards: up to eight pawns on ranks 2 to 7.
std::uint64_t random_pawns(std::mt19937_64& rng) {
    // Draws 0 to 8 squares from 8 to 55. A square drawn twice sets the same bit again, so the
    // board can hold fewer pawns than count.
    std::uint64_t b = 0;
    const int count = static_cast<int>(rng() % 9);
    for (int i = 0; i < count; ++i) b |= 1ULL << (8 + rng() % 48);
    return b;
}

// Parallel arrays: entry i is hi[i], lo[i] and dests[i], so all three must keep the same length
// and order.
struct Index {
    std::vector<std::uint64_t> hi, lo;
    std::vector<std::uint8_t> dests;
};

// Built on the first call and shared afterwards. The fixed seed gives every benchmark here the
// same entries on each run.
const Index& index() {
    static const Index data = [] {
        std::mt19937_64 rng(2024);
        Index d;
        d.hi.resize(ENTRIES);
        d.lo.resize(ENTRIES);
        d.dests.resize(ENTRIES);
        for (std::size_t i = 0; i < ENTRIES; ++i) {
            d.hi[i] = random_pawns(rng);
            d.lo[i] = random_pawns(rng);
            // Squares 16 to 55, which stay inside the 64 slots of the baseline's heat array.
            d.dests[i] = static_cast<std::uint8_t>(16 + rng() % 40);
        }
        return d;
    }();
    return data;
}

const PawnAdviser& adviser() {
    static const PawnAdviser a(index().hi, index().lo, index().dests);
    return a;
}

void BM_advise(benchmark::State& state) {
    const auto board =
        ostrimel::chess::Board::from_fen_or_throw("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R b KQ - 0 8");
    const PawnAdviser& a = adviser();
    for (auto _ : state) benchmark::DoNotOptimize(a.advise(board));
    // Counts index entries rather than calls: a call of 2 ms would show as 500 million items a
    // second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ENTRIES));
}
BENCHMARK(BM_advise)->Unit(benchmark::kMillisecond);

// The same answer the textbook way: 32-bit distances, then nth_element.
void BM_baseline_nth_element(benchmark::State& state) {
    const Index& d = index();
    const std::uint64_t q_hi = 0x0000'0000'1C00'E300ULL, q_lo = 0x00E3'1C00'0000'0000ULL;
    std::vector<std::int32_t> dist(ENTRIES);
    std::vector<std::uint32_t> order(ENTRIES);
    for (auto _ : state) {
        // The distance is the number of differing bits in both halves together, so it lies between
        // 0 and 128.
        for (std::size_t i = 0; i < ENTRIES; ++i)
            dist[i] = std::popcount(d.hi[i] ^ q_hi) + std::popcount(d.lo[i] ^ q_lo);
        // Refilled in each iteration because nth_element permutes it; otherwise later iterations
        // would start from a partly selected order.
        for (std::uint32_t i = 0; i < ENTRIES; ++i) order[i] = i;
        // Placing the element at index 49 leaves the 50 smallest distances in slots 0 to 49, in no
        // particular order, which is enough for a sum.
        std::nth_element(order.begin(), order.begin() + 49, order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return dist[a] < dist[b]; });
        std::array<double, 64> heat{};
        for (int k = 0; k < 50; ++k) {
            // Nearer entries weigh more, by the square: distance 10 gives 118 and adds 13,924,
            // while distance 128 would add nothing.
            const int w = 128 - dist[order[static_cast<std::size_t>(k)]];
            heat[d.dests[order[static_cast<std::size_t>(k)]]] += w * w;
        }
        benchmark::DoNotOptimize(heat);
    }
}
BENCHMARK(BM_baseline_nth_element)->Unit(benchmark::kMillisecond);

// Loading the index file of a million entries (start-up cost).
void BM_load_npz(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "bench_ostrimel_pawn_index.npz";
    const Index& d = index();
    // The file is written before the timed loop, so only reading it and building the adviser are
    // measured.
    ostrimel::npy::write_zip_members(path, {{"hi.npy", ostrimel::npy::write_npy_u64(d.hi)},
                                            {"lo.npy", ostrimel::npy::write_npy_u64(d.lo)},
                                            {"dests.npy", ostrimel::npy::write_npy_u8(d.dests)}});
    // A new adviser is constructed and destroyed in each iteration, so the cost of freeing it is
    // part of the figure.
    for (auto _ : state) benchmark::DoNotOptimize(PawnAdviser(path).n());
    std::filesystem::remove(path);
}
BENCHMARK(BM_load_npz)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
