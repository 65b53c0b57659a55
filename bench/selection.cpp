// select_move on ten candidates, the selection's share of one move decision
// (goal for the whole decision without the engine's search: under 5 ms):
// a quiet middlegame, a won position where the top choice is scanned for
// stalemate and mate in one, and an opening pawn move checked by a pawn
// adviser over one million synthetic entries.
#include <random>

#include <benchmark/benchmark.h>

#include "chess/board.h"
#include "handset/selection.h"

namespace {

using namespace ostrimel;
using chess::Board;
using handset::StyledCandidate;

// Ten legal moves of the position with falling evaluations; the style
// score of the tenth is highest, so the combined ranking has work to do.
std::vector<StyledCandidate> ten_candidates(const Board& board, int best) {
    std::vector<StyledCandidate> candidates;
    const auto legal = board.legal_moves();
    for (int i = 0; i < 10 && i < legal.size(); ++i)
        candidates.push_back({{legal[i], board.san(legal[i]), uci_client::Score::centipawns(best - 2 * i), i + 1},
                              0.3 + 0.06 * i,
                              "bench"});
    return candidates;
}

void run_selection(benchmark::State& state, const Board& board, const std::vector<StyledCandidate>& candidates,
                   const handset::PawnAdviser* adviser) {
    const handset::DecisionFormulaScorer formula{handset::Json::object()};
    const handset::PositionAdaptiveSacrifice adaptive{50, 50, 50, 50, 50};
    const handset::SelectionInputs inputs{std::nullopt, 0.6, formula, adaptive, adviser};
    for (auto _ : state) benchmark::DoNotOptimize(handset::select_move(board, candidates, inputs));
}

void BM_SelectQuietMiddlegame(benchmark::State& state) {
    const Board board =
        Board::from_fen_or_throw("r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 w - - 0 20");
    run_selection(state, board, ten_candidates(board, 40), nullptr);
}
BENCHMARK(BM_SelectQuietMiddlegame)->Unit(benchmark::kMicrosecond);

void BM_SelectWonPositionWithSafetyScan(benchmark::State& state) {
    const Board board =
        Board::from_fen_or_throw("r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 w - - 0 20");
    run_selection(state, board, ten_candidates(board, 450), nullptr);
}
BENCHMARK(BM_SelectWonPositionWithSafetyScan)->Unit(benchmark::kMicrosecond);

handset::PawnAdviser synthetic_adviser(std::size_t entries) {
    std::mt19937_64 rng(7);
    const auto pawns = [&] {
        std::uint64_t b = 0;
        for (int i = 0, n = static_cast<int>(rng() % 9); i < n; ++i) b |= 1ULL << (8 + rng() % 48);
        return b;
    };
    std::vector<std::uint64_t> hi(entries), lo(entries);
    std::vector<std::uint8_t> dests(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        hi[i] = pawns();
        lo[i] = pawns();
        dests[i] = static_cast<std::uint8_t>(16 + rng() % 32);
    }
    return handset::PawnAdviser(std::move(hi), std::move(lo), std::move(dests));
}

void BM_SelectOpeningPawnMoveWithAdviser(benchmark::State& state) {
    static const auto adviser = synthetic_adviser(1'000'000);
    const Board board;
    // Pawn moves first, so that the adviser is asked.
    std::vector<StyledCandidate> candidates;
    int rank = 1;
    for (const char* san : {"e4", "d4", "c4", "Nf3", "g3", "b3", "Nc3", "f4", "e3", "d3"}) {
        const auto move = *board.parse_san(san).move;
        candidates.push_back({{move, san, uci_client::Score::centipawns(30 - rank), rank}, 1.0 - 0.05 * rank, "bench"});
        ++rank;
    }
    run_selection(state, board, candidates, &adviser);
}
BENCHMARK(BM_SelectOpeningPawnMoveWithAdviser)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
