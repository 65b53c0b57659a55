// Positional analysis over positions of real master games: analyze() calls
// per second, against the floor set by generating the legal moves of both
// sides and against computing the sixteen metrics one by one without the
// shared context; and the two move classifiers per classified move.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "chess/board.h"
#include "chess/pgn.h"
#include "positional/classifiers.h"
#include "positional/harmonics.h"

namespace {

using namespace ostrimel;

// Every second position of the first games of each master's file.
std::vector<chess::Board> load_positions() {
    // OSTRIMEL_SOURCE_DIR is a macro that the build has to define.
    const std::filesystem::path dir =
        std::filesystem::path(OSTRIMEL_SOURCE_DIR) / ".." / "shared" / "data" / "pgn" / "masters";
    std::vector<chess::Board> out;
    std::error_code ec;
    // With the error code passed, a missing directory gives an empty range instead of an
    // exception, and the fallback below takes over.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path());
        chess::PgnReader reader(in);
        // At most ten games per file, fewer when the reader runs out.
        for (int games = 0; games < 10; ++games) {
            const auto game = reader.next();
            if (!game) break;
            chess::Board board;
            int ply = 0;
            for (const std::string& san : game->moves) {
                // SAN can only be read against the position it is played in, so each move is
                // pushed before the next is parsed. A move that does not parse ends its game, but
                // the positions already taken from it stay.
                const chess::MoveParse move = board.parse_san(san);
                if (!move) break;
                board.push(*move.move);
                // Taken after the 2nd, 4th, 6th half-move and so on. The trip through FEN drops
                // the move history, so each board stands alone.
                if (++ply % 2 == 0) out.push_back(chess::Board::from_fen_or_throw(board.fen()));
            }
        }
    }
    // The list must not be empty, because the benchmarks read all[i] before they check the index.
    if (out.empty()) {
        std::fprintf(stderr, "shared data not present (%s): using the start position only\n", dir.c_str());
        out.emplace_back();
    }
    return out;
}

// Loaded once, on first use. The library may call a benchmark function several times while it
// settles the iteration count, and the files are not read again.
const std::vector<chess::Board>& positions() {
    static const std::vector<chess::Board> all = load_positions();
    return all;
}

// Every legal move of positions 0, 4, 8 and so on, each paired with its own copy of the board.
// With only the start position loaded this gives 20 pairs.
const std::vector<std::pair<chess::Board, chess::Move>>& position_moves() {
    static const std::vector<std::pair<chess::Board, chess::Move>> all = [] {
        std::vector<std::pair<chess::Board, chess::Move>> out;
        for (std::size_t i = 0; i < positions().size(); i += 4)
            for (chess::Move m : positions()[i].legal_moves()) out.emplace_back(positions()[i], m);
        return out;
    }();
    return all;
}

void BM_Analyze(benchmark::State& state) {
    const positional::PlayerHarmonicsEngine engine;
    // Fetched before the timed loop, so that loading the games is not measured.
    const auto& all = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.analyze(all[i]));
        // Walks the positions in order and starts over at the end, so the average covers varied
        // positions once there are enough iterations.
        if (++i == all.size()) i = 0;
    }
    // One item per iteration makes the reported items per second the number of analyze() calls per
    // second.
    state.SetItemsProcessed(state.iterations());
    state.counters["positions"] = static_cast<double>(all.size());
}
BENCHMARK(BM_Analyze);

// What analyze() cannot go below: the legal moves of both sides.
void BM_LegalMovesBothSides(benchmark::State& state) {
    const auto& all = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        // The shared positions are const, so the turn is changed on a copy. That copy is made in
        // the timed loop and counts towards the floor.
        chess::Board flipped = all[i];
        benchmark::DoNotOptimize(all[i].legal_moves());
        flipped.set_turn(~flipped.turn());
        benchmark::DoNotOptimize(flipped.legal_moves());
        if (++i == all.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegalMovesBothSides);

// The sixteen metrics called on the board, each building its own context.
void BM_MetricsEachOnItsOwn(benchmark::State& state) {
    using E = positional::HarmonicsEngine;
    const auto& all = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const chess::Board& b = all[i];
        // Adding up all sixteen results and consuming the sum keeps the compiler from dropping any
        // of the calls.
        double sum = E::calculate_square_control(b) + E::calculate_coordination(b) + E::calculate_mobility(b) +
                     E::calculate_pawn_structure(b) + E::calculate_piece_activity(b) + E::calculate_king_safety(b) +
                     E::calculate_passed_pawns(b) + E::calculate_initiative(b) + E::calculate_bishop_pair(b) +
                     E::calculate_minor_piece_quality(b) + E::calculate_outposts(b) + E::calculate_weak_squares(b) +
                     E::calculate_space(b) + E::calculate_rook_placement(b) + E::calculate_pawn_breaks(b) +
                     E::calculate_exchange_value(b);
        benchmark::DoNotOptimize(sum);
        if (++i == all.size()) i = 0;
    }
    // Counted per position and not per metric, so that the rate compares directly with BM_Analyze.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MetricsEachOnItsOwn);

// One item is one classified move; the "moves" counter gives the size of the pool it cycles
// through.
void BM_ClassifyMoveAttributes(benchmark::State& state) {
    const auto& all = position_moves();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(positional::classify_move_attributes(all[i].first, all[i].second));
        if (++i == all.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["moves"] = static_cast<double>(all.size());
}
BENCHMARK(BM_ClassifyMoveAttributes);

// Runs over the same pairs in the same order as BM_ClassifyMoveAttributes, so the two rates can be
// set side by side.
void BM_ClassifyMovePrimaryType(benchmark::State& state) {
    const auto& all = position_moves();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(positional::classify_move_primary_type(all[i].first, all[i].second));
        if (++i == all.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyMovePrimaryType);

// Cycles through whole positions, not moves, so its rate belongs beside BM_Analyze.
void BM_SituationKey(benchmark::State& state) {
    const auto& all = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(positional::make_situation_key(all[i]));
        if (++i == all.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SituationKey);

}  // namespace

BENCHMARK_MAIN();
