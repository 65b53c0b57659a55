/*
 * Tests an index of pawn structures, each a 128-bit fingerprint in two halves (mover's pawns,
 * opponent's pawns) paired with a destination square. A query finds the up to 50 entries with the
 * fewest differing bits and adds (128 - distance) squared to each one's square in a heat map. The
 * first tests build indexes in memory and query them by fingerprint; the later ones go through a
 * board, whose fingerprint is taken from the mover's side, and through .npz files. Weights are
 * whole numbers far below 2^53, so the sums are exact and can be compared with EXPECT_EQ.
 */
#include "handset/pawn_adviser.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/npz.h"
#include "support/test_support.h"

namespace ostrimel::handset {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

constexpr std::uint64_t Q_HI = 0x0000'0000'0000'FF00ULL;  // own pawns on rank 2
constexpr std::uint64_t Q_LO = 0x00FF'0000'0000'0000ULL;  // enemy pawns on rank 7

// A fingerprint half at `distance` bits from the query, spread over both halves.
std::pair<std::uint64_t, std::uint64_t> at_distance(int distance) {
    const int in_hi = std::min(distance, 64);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full half.
    // Distance 127 flips all 64 bits of the first half and 63 of the second.
    const auto mask = [](int bits) { return bits >= 64 ? ~0ULL : (1ULL << bits) - 1; };
    return {Q_HI ^ mask(in_hi), Q_LO ^ mask(distance - in_hi)};
}

// The 0.0 makes the sum a double; an integer 0 would cut it to int at each step.
double total(const PawnAdviser::HeatMap& heat) { return std::accumulate(heat.begin(), heat.end(), 0.0); }

TEST(PawnAdviser, AnEmptyIndexEndorsesNothing) {
    // An empty index is valid: k drops to 0 and the heat map is all zeros, with no exception.
    const PawnAdviser adviser({}, {}, {});
    EXPECT_EQ(adviser.n(), 0u);
    EXPECT_EQ(adviser.k(), 0);
    EXPECT_EQ(total(adviser.advise(chess::Board())), 0.0);
}

TEST(PawnAdviser, WeightsFallWithTheSquareOfTheDistance) {
    // For example distance 8 gives 120 * 120 = 14400. Distance 128, where every bit differs, gives
    // 0.
    const std::pair<int, double> cases[] = {{0, 16384}, {1, 16129}, {8, 14400}, {64, 4096}, {127, 1}, {128, 0}};
    for (const auto& [distance, weight] : cases) {
        const auto [hi, lo] = at_distance(distance);
        const PawnAdviser adviser({hi}, {lo}, {28});
        const auto heat = adviser.advise_fingerprint(Q_HI, Q_LO);
        EXPECT_EQ(heat[28], weight) << "distance " << distance;
        // The total equals the one weight, so no other square received anything.
        EXPECT_EQ(total(heat), weight);
    }
}

TEST(PawnAdviser, OnlyTheKNearestContribute) {
    std::vector<std::uint64_t> hi, lo;
    std::vector<std::uint8_t> dests;
    const auto add = [&](int distance, std::uint8_t dest, int times) {
        for (int i = 0; i < times; ++i) {
            const auto [h, l] = at_distance(distance);
            hi.push_back(h);
            lo.push_back(l);
            dests.push_back(dest);
        }
    };
    add(9, 40, 30);  // the far ones come first in the index
    add(5, 10, 55);
    add(0, 20, 5);
    // There are 90 entries for 50 places: the 5 exact matches, then 45 of the 55 at distance 5,
    // none of the 30 at distance 9. The tied entries share square 10, so the result does not
    // depend on which 45 are taken.
    const PawnAdviser adviser(hi, lo, dests);
    EXPECT_EQ(adviser.k(), 50);
    const auto heat = adviser.advise_fingerprint(Q_HI, Q_LO);
    EXPECT_EQ(heat[20], 5 * 16384.0);
    EXPECT_EQ(heat[10], 45 * 123.0 * 123.0) << "ties at the cut-off fill the remaining places";
    EXPECT_EQ(heat[40], 0.0);

    // The first three entries all come from the group at distance 9, so each weighs 119 squared.
    const PawnAdviser few(std::vector<std::uint64_t>(hi.begin(), hi.begin() + 3),
                          std::vector<std::uint64_t>(lo.begin(), lo.begin() + 3),
                          std::vector<std::uint8_t>(dests.begin(), dests.begin() + 3));
    EXPECT_EQ(few.k(), 3);
    EXPECT_EQ(few.advise_fingerprint(Q_HI, Q_LO)[40], 3 * 119.0 * 119.0) << "fewer than K: all contribute";
}

TEST(PawnAdviser, SelectionMatchesAFullSortOnRandomIndexes) {
    std::mt19937_64 rng(7);
    // 49, 50 and 51 sit around the limit of 50 neighbours; the large sizes make the selection
    // discard most of what it sees.
    for (const std::size_t n : {1u, 49u, 50u, 51u, 5000u, 70000u}) {
        std::vector<std::uint64_t> hi(n), lo(n);
        std::vector<std::uint8_t> dests(n);
        for (std::size_t i = 0; i < n; ++i) {
            hi[i] = rng() & rng();  // sparse, like pawn bitboards
            lo[i] = rng() & rng();
            dests[i] = static_cast<std::uint8_t>(rng() % 64);
        }
        const std::uint64_t q_hi = rng() & rng(), q_lo = rng() & rng();
        std::vector<double> weights(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int d = std::popcount(hi[i] ^ q_hi) + std::popcount(lo[i] ^ q_lo);
            weights[i] = static_cast<double>((128 - d) * (128 - d));
        }
        std::sort(weights.begin(), weights.end(), std::greater<>());
        // Only the total is compared. Entries tied at the cut-off may point to different squares,
        // and any choice among them is right, but they weigh the same, so the sum is fixed.
        const double expected = std::accumulate(weights.begin(), weights.begin() + std::min<std::size_t>(n, 50), 0.0);
        const PawnAdviser adviser(hi, lo, dests);
        EXPECT_EQ(total(adviser.advise_fingerprint(q_hi, q_lo)), expected) << "n = " << n;

        // Nearest entries last: the candidates must be cut back again and again.
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        const auto distance = [&](std::size_t i) { return std::popcount(hi[i] ^ q_hi) + std::popcount(lo[i] ^ q_lo); };
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return distance(a) > distance(b); });
        std::vector<std::uint64_t> far_hi(n), far_lo(n);
        for (std::size_t i = 0; i < n; ++i) {
            far_hi[i] = hi[order[i]];
            far_lo[i] = lo[order[i]];
        }
        // The destinations stay in their old order and no longer match the fingerprints, which is
        // harmless because only the total is checked.
        const PawnAdviser far_first(far_hi, far_lo, dests);
        EXPECT_EQ(total(far_first.advise_fingerprint(q_hi, q_lo)), expected) << "far first, n = " << n;
    }
}

TEST(PawnAdviser, FingerprintsAreInTheMoversOrientation) {
    const auto black = chess::Board::from_fen_or_throw("4k3/4p3/8/8/8/8/3P4/4K3 b - - 0 1");
    // The first half is the mover's pawns, the second the opponent's. With Black to move the ranks
    // are mirrored; files stay as they are.
    const auto [own, enemy] = PawnAdviser::pair_fp(black);
    EXPECT_EQ(own, chess::square_bb(chess::Square::E2)) << "Black's e7 pawn reads as e2";
    EXPECT_EQ(enemy, chess::square_bb(chess::Square::D7)) << "White's d2 pawn reads as d7";

    const auto white = chess::Board::from_fen_or_throw("4k3/4p3/8/8/8/8/3P4/4K3 w - - 0 1");
    EXPECT_EQ(PawnAdviser::pair_fp(white),
              std::pair(chess::square_bb(chess::Square::D2), chess::square_bb(chess::Square::E7)));

    const auto h7 = PawnAdviser::pair_fp(chess::Board::from_fen_or_throw("4k3/7p/8/8/8/8/8/4K3 w - - 0 1"));
    const auto h6 = PawnAdviser::pair_fp(chess::Board::from_fen_or_throw("4k3/8/7p/8/8/8/8/4K3 w - - 0 1"));
    // One pawn step clears one bit and sets another, so it counts as a distance of 2, not 1.
    EXPECT_EQ(std::popcount(h7.first ^ h6.first) + std::popcount(h7.second ^ h6.second), 2);

    // Black's e7-e5 is stored as a move to e4 (28); the position matches exactly.
    const PawnAdviser adviser({own}, {enemy}, {28});
    const auto heat = adviser.advise(black);
    // XOR with 56 flips the rank and keeps the file: e5 is 36, and 36 ^ 56 = 28. A caller with
    // Black to move needs this step to read the heat map, which stays in the mover's orientation.
    EXPECT_EQ(heat[static_cast<std::size_t>(chess::index_of(chess::Square::E5) ^ 56)], 16384.0);
}

// --- loading ---------------------------------------------------------------------

struct IndexFile {
    // The defaults form a valid index of two entries. The first equals the query fingerprint and
    // points to square 28, which is what the loading test looks for.
    std::string hi = npy::write_npy_u64(std::vector<std::uint64_t>{Q_HI, 1});
    std::string lo = npy::write_npy_u64(std::vector<std::uint64_t>{Q_LO, 2});
    std::string dests = npy::write_npy_u8(std::vector<std::uint8_t>{28, 36});
};

// The file name must match what for_player looks up for "ostrimel". A field left empty is not
// written at all, which is how the case of a missing array is made.
std::filesystem::path write_index(const TempDir& dir, const IndexFile& file) {
    const auto path = dir.path() / "ostrimel_pawn_index.npz";
    npy::Members members;
    if (!file.hi.empty()) members.emplace_back("hi.npy", file.hi);
    if (!file.lo.empty()) members.emplace_back("lo.npy", file.lo);
    if (!file.dests.empty()) members.emplace_back("dests.npy", file.dests);
    npy::write_zip_members(path, members);
    return path;
}

// The header is built from the arguments and the data is passed along as given, so callers must
// keep type, shape and byte count in step.
std::string npy_of(char order, char kind, int size, std::vector<std::uint64_t> shape, std::string data) {
    return npy::write_npy({{order, kind, size}, false, std::move(shape)}, data);
}

TEST(PawnAdviser, LoadsTheIndexOfAPlayer) {
    TempDir dir;
    // The same squares 28 and 36 (0x1c and 0x24) in four integer types: different widths, both
    // byte orders, signed and unsigned. Texts with zero bytes need an explicit length, or they
    // would end at the first one.
    const std::string dests_cases[] = {
        npy::write_npy_i64(std::vector<std::int64_t>{28, 36}),
        npy_of('<', 'i', 4, {2}, std::string("\x1c\0\0\0\x24\0\0\0", 8)),
        npy_of('>', 'u', 2, {2}, std::string("\0\x1c\0\x24", 4)),
        npy_of('|', 'i', 1, {2}, "\x1c\x24"),
    };
    for (const std::string& dests : dests_cases) {
        IndexFile file;
        file.dests = dests;
        write_index(dir, file);
        const auto adviser = PawnAdviser::for_player("ostrimel", dir.path());
        EXPECT_EQ(adviser.n(), 2u);
        EXPECT_EQ(adviser.k(), 2);
        EXPECT_EQ(adviser.advise_fingerprint(Q_HI, Q_LO)[28], 16384.0);
    }
    write_index(dir, {npy::write_npy_u64({}), npy::write_npy_u64({}), npy::write_npy_u8({})});
    EXPECT_EQ(PawnAdviser::for_player("ostrimel", dir.path()).n(), 0u);
}

TEST(PawnAdviser, BadIndexFilesAreRefusedWithAReason) {
    // Starts from the valid index and alters one field, so the expected reason can only come from
    // that change.
    const auto with = [](auto change) {
        IndexFile file;
        change(file);
        return file;
    };
    const std::pair<IndexFile, std::string> cases[] = {
        {with([](IndexFile& f) {
             // Signed 64-bit values are as wide as the expected ones, yet the type must match
             // exactly; only dests may come in other integer types.
             f.hi = npy::write_npy_i64(std::vector<std::int64_t>{1, 2});
         }),
         "hi: expected dtype '<u8'"},
        {with([](IndexFile& f) { f.lo = npy_of('<', 'u', 4, {2}, std::string(8, '\0')); }), "lo: expected dtype '<u8'"},
        {with([](IndexFile& f) { f.lo = npy_of('>', 'u', 8, {2}, std::string(16, '\0')); }), "found '>u8'"},
        {with([](IndexFile& f) { f.dests = npy_of('<', 'f', 8, {2}, std::string(16, '\0')); }), "integer dtype"},
        {with([](IndexFile& f) { f.dests = npy::write_npy_u8(std::vector<std::uint8_t>{28}); }), "differ in length"},
        {with([](IndexFile& f) {
             f.lo = npy::write_npy_u64(std::vector<std::uint64_t>{1, 2, 3});
         }),
         "differ in length"},
        {with([](IndexFile& f) {
             // A signed type can carry a negative square, so the lower bound needs a case of its
             // own.
             f.dests = npy::write_npy_i64(std::vector<std::int64_t>{28, -1});
         }),
         "not a square"},
        {with([](IndexFile& f) {
             // Squares run from 0 to 63, so 64 is the first value out of range.
             f.dests = npy::write_npy_u8(std::vector<std::uint8_t>{64, 0});
         }),
         "not a square"},
        {with([](IndexFile& f) { f.lo.clear(); }), "no array named 'lo'"},
        {with([](IndexFile& f) {
             // Shape {1, 2} still holds two values, so the element count is right and only the
             // number of dimensions is wrong.
             f.hi = npy_of('<', 'u', 8, {1, 2}, std::string(16, '\0'));
         }),
         "one-dimensional"},
        {with([](IndexFile& f) { f.hi.resize(f.hi.size() - 3); }), "truncated data"},
        {with([](IndexFile& f) { f.dests = "garbage"; }), "bad magic"},
    };
    for (const auto& [file, reason] : cases) {
        TempDir dir;
        const auto path = write_index(dir, file);
        try {
            // The cast is needed: a bare PawnAdviser(path); would declare a new variable called
            // path instead of loading the file.
            static_cast<void>(PawnAdviser(path));
            ADD_FAILURE() << "accepted: " << reason;
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(reason));
        }
    }
    TempDir empty;
    EXPECT_THROW(PawnAdviser::for_player("ostrimel", empty.path()), npy::NpzError) << "missing file";
    // The constructor that takes arrays directly checks their lengths too and throws the same
    // error type.
    EXPECT_THROW(PawnAdviser({1}, {1, 2}, {0}), npy::NpzError);
}

}  // namespace
}  // namespace ostrimel::handset
