/*
 * Answers which squares a piece attacks, and which squares lie between or in line with two others,
 * from tables built once on first use. The constructor fills them with slow ray walks and single
 * steps; the functions at the end only look things up. Rook and bishop attacks depend on the
 * occupied squares, so each square has its own stretch of one shared slider vector, indexed by
 * multiplying the occupancy with a magic number and shifting. The stretches are appended one after
 * another, rooks first, and each Magic records where its own begins.
 */
#include "chess/bitboard.h"

#include "chess/detail/magic_numbers.h"
#include "chess/detail/tables.h"

namespace ostrimel::chess {

namespace detail {
namespace {

constexpr std::array<std::array<int, 2>, 4> ROOK_DIRECTIONS = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
constexpr std::array<std::array<int, 2>, 4> BISHOP_DIRECTIONS = {{{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};

constexpr bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// Slow ray walk, used only to fill the tables.
Bitboard ray_attacks(Square s, Bitboard occupied, const std::array<std::array<int, 2>, 4>& directions) {
    Bitboard result = 0;
    for (const auto& d : directions) {
        int f = file_of(s) + d[0];
        int r = rank_of(s) + d[1];
        while (on_board(f, r)) {
            const Square t = make_square(f, r);
            // Added before the blocker test, so a rook on a1 with a piece of either colour on a3
            // attacks a2 and a3 but not a4.
            result |= square_bb(t);
            if (contains(occupied, t)) break;
            f += d[0];
            r += d[1];
        }
    }
    return result;
}

Bitboard leaper_attacks(Square s, const std::array<std::array<int, 2>, 8>& steps) {
    Bitboard result = 0;
    for (const auto& d : steps) {
        const int f = file_of(s) + d[0];
        const int r = rank_of(s) + d[1];
        // File and rank are tested apart, so no step wraps round the edge of the board: a knight
        // on a1 keeps only b3 and c2.
        if (on_board(f, r)) result |= square_bb(make_square(f, r));
    }
    return result;
}

// Relevant occupancy: the empty-board rays without their last square.
Bitboard relevant_mask(Square s, const std::array<std::array<int, 2>, 4>& directions) {
    Bitboard result = 0;
    for (const auto& d : directions) {
        int f = file_of(s) + d[0];
        int r = rank_of(s) + d[1];
        // Looking one step ahead leaves out the last square of each ray, where a piece cannot
        // change the attack set. A rook on a1 gets a2 to a7 and b1 to g1: 12 bits, so 4096 subsets
        // instead of 16384.
        while (on_board(f + d[0], r + d[1])) {
            result |= square_bb(make_square(f, r));
            f += d[0];
            r += d[1];
        }
    }
    return result;
}

class SparseRandom {
public:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 2685821657736338717ULL;
    }
    // Each bit survives three ANDs with a chance of one in eight; multipliers with few set bits
    // are more often free of collisions.
    std::uint64_t sparse() { return next() & next() & next(); }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Fills one square's part of the slider table with the known multiplier,
// or finds a collision-free one by trial (fixed seed, same in every run).
void fill_magic(Square s, const std::array<std::array<int, 2>, 4>& directions, std::uint64_t known, Magic& magic,
                std::vector<Bitboard>& table, SparseRandom& random) {
    magic.mask = relevant_mask(s, directions);
    const int bits = popcount(magic.mask);
    magic.shift = static_cast<unsigned>(64 - bits);
    magic.offset = static_cast<std::uint32_t>(table.size());
    const std::size_t size = std::size_t{1} << bits;

    std::vector<Bitboard> occupancies;
    std::vector<Bitboard> references;
    Bitboard subset = 0;
    do {  // every subset of the mask (carry-rippler)
        occupancies.push_back(subset);
        references.push_back(ray_attacks(s, subset, directions));
        // Steps through the subsets in rising order and comes back to 0 after the full mask, which
        // ends the loop. Mask 0b101 gives 0, 1, 4, 5.
        subset = (subset - magic.mask) & magic.mask;
    } while (subset != 0);

    std::vector<Bitboard> attempt(size);
    std::vector<int> stamp(size, -1);
    for (int trial = 0;; ++trial) {
        magic.magic = trial == 0 ? known : random.sparse();
        if (trial > 0 && popcount((magic.mask * magic.magic) >> 56) < 6) continue;
        bool ok = true;
        for (std::size_t i = 0; i < occupancies.size() && ok; ++i) {
            const std::size_t idx = (occupancies[i] * magic.magic) >> magic.shift;
            // The stamp tells which trial last wrote a slot, so nothing has to be cleared between
            // trials; the initial -1 matches no trial.
            if (stamp[idx] != trial) {
                stamp[idx] = trial;
                attempt[idx] = references[i];
            } else if (attempt[idx] != references[i]) {
                // Sharing a slot is allowed when the attack sets are equal, as for two occupancies
                // that differ only behind the first blocker.
                ok = false;
            }
        }
        if (ok) break;
    }
    // Slots that no subset reaches may hold leftovers from failed trials; the index of a masked
    // occupancy never lands on them.
    table.insert(table.end(), attempt.begin(), attempt.end());
}

constexpr std::array<std::array<int, 2>, 8> KNIGHT_STEPS = {
    {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}};
constexpr std::array<std::array<int, 2>, 8> KING_STEPS = {
    {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};

}  // namespace

AttackTables::AttackTables() {
    for (int i = 0; i < 64; ++i) {
        const Square s = square_at(i);
        const int f = file_of(s);
        const int r = rank_of(s);
        knight[i] = leaper_attacks(s, KNIGHT_STEPS);
        king[i] = leaper_attacks(s, KING_STEPS);
        for (int df : {-1, 1}) {
            // Index 0 attacks toward rank 8, index 1 toward rank 1. Squares where no pawn can
            // stand are filled too, because attackers are found by looking back from the target
            // square.
            if (on_board(f + df, r + 1)) pawn[0][i] |= square_bb(make_square(f + df, r + 1));
            if (on_board(f + df, r - 1)) pawn[1][i] |= square_bb(make_square(f + df, r - 1));
        }
        rook_empty[i] = ray_attacks(s, 0, ROOK_DIRECTIONS);
        bishop_empty[i] = ray_attacks(s, 0, BISHOP_DIRECTIONS);
    }
    for (int a = 0; a < 64; ++a) {
        const Square sa = square_at(a);
        for (int b = 0; b < 64; ++b) {
            if (a == b) continue;
            const Square sb = square_at(b);
            const Bitboard bb = square_bb(sb);
            for (const auto* dirs : {&ROOK_DIRECTIONS, &BISHOP_DIRECTIONS}) {
                if (!(ray_attacks(sa, 0, *dirs) & bb)) continue;
                // Each ray stops at the other square, so the two sets share only what lies
                // between: a2 and a3 for a1 and a4.
                between[a][b] = ray_attacks(sa, bb, *dirs) & ray_attacks(sb, square_bb(sa), *dirs);
                // Neither open ray set holds its own starting square, so both ends have to be
                // added back.
                line[a][b] = (ray_attacks(sa, 0, *dirs) & ray_attacks(sb, 0, *dirs)) | square_bb(sa) | bb;
            }
        }
    }
    SparseRandom random;
    slider.reserve(102400 + 5248);
    for (int i = 0; i < 64; ++i)
        fill_magic(square_at(i), ROOK_DIRECTIONS, ROOK_MAGICS[static_cast<std::size_t>(i)], rook_magic[i], slider,
                   random);
    for (int i = 0; i < 64; ++i)
        fill_magic(square_at(i), BISHOP_DIRECTIONS, BISHOP_MAGICS[static_cast<std::size_t>(i)], bishop_magic[i], slider,
                   random);
}

const AttackTables& tables() {
    // A function-local static is built on the first call, and C++ makes other threads wait until
    // that is done.
    static const AttackTables INSTANCE;
    return INSTANCE;
}

}  // namespace detail

Bitboard pawn_attacks(Color c, Square s) { return detail::tables().pawn_of(c, s); }
Bitboard knight_attacks(Square s) { return detail::tables().knight_of(s); }
Bitboard king_attacks(Square s) { return detail::tables().king_of(s); }
Bitboard bishop_attacks(Square s, Bitboard occupied) { return detail::tables().bishop(s, occupied); }
Bitboard rook_attacks(Square s, Bitboard occupied) { return detail::tables().rook(s, occupied); }
Bitboard queen_attacks(Square s, Bitboard occupied) {
    const auto& t = detail::tables();
    return t.rook(s, occupied) | t.bishop(s, occupied);
}

Bitboard piece_attacks(PieceType type, Color c, Square s, Bitboard occupied) {
    switch (type) {
        case PieceType::Pawn:
            return pawn_attacks(c, s);
        case PieceType::Knight:
            return knight_attacks(s);
        case PieceType::Bishop:
            return bishop_attacks(s, occupied);
        case PieceType::Rook:
            return rook_attacks(s, occupied);
        case PieceType::Queen:
            return queen_attacks(s, occupied);
        case PieceType::King:
            return king_attacks(s);
        default:
            return 0;
    }
}

Bitboard between_bb(Square a, Square b) { return detail::tables().between_of(a, b); }
Bitboard line_bb(Square a, Square b) { return detail::tables().line_of(a, b); }

}  // namespace ostrimel::chess
