// Reading a recorded MultiPV 10 search of the analysis engine (depth 18 in a
// Queen's Gambit Declined position): lines per second for the line reader
// alone, for collecting the lines of a whole search, and for turning them
// into candidates (legality and SAN included).
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chess/board.h"
#include "engine/candidates.h"
#include "uci_client/info_line.h"

namespace {

using namespace ostrimel;

// Read from disk once, at the first call, which the benchmarks make before timing. A missing file
// throws, since an empty list would otherwise be measured as if it were a search.
const std::vector<std::string>& transcript() {
    static const std::vector<std::string> lines = [] {
        std::ifstream in(std::string(OSTRIMEL_SOURCE_DIR) + "/tests/uci_client/data/multipv10_transcript.txt");
        if (!in) throw std::runtime_error("transcript missing: tests/uci_client/data/multipv10_transcript.txt");
        std::vector<std::string> out;
        // Blank lines are dropped here, so they do not count as items in the rates.
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }();
    return lines;
}

// The moves have to be played in this order, each from the position the previous one left. After
// these fourteen plies White is to move, and the recorded lines are read against this board.
chess::Board transcript_position() {
    chess::Board board;
    for (const char* m : {"d2d4", "g8f6", "c2c4", "e7e6", "g1f3", "d7d5", "b1c3", "f8e7", "c1g5", "e8g8", "e2e3",
                          "h7h6", "g5h4", "b7b6"})
        board.push_uci(m);
    return board;
}

void BM_ParseMultiPvLine(benchmark::State& state) {
    const auto& lines = transcript();
    for (auto _ : state)
        for (const auto& line : lines) benchmark::DoNotOptimize(uci_client::parse_info_line(line));
    // One iteration goes through the whole transcript, so the iterations are multiplied by the
    // line count to give lines per second.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines.size()));
    state.SetLabel("items = transcript lines");
}
BENCHMARK(BM_ParseMultiPvLine);

void BM_CollectMultiPv(benchmark::State& state) {
    const auto& lines = transcript();
    // One call takes all the lines, yet items are still counted in lines, which keeps the rate
    // comparable with the reader alone.
    for (auto _ : state) benchmark::DoNotOptimize(uci_client::collect_multipv(lines));
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines.size()));
    state.SetLabel("items = transcript lines");
}
BENCHMARK(BM_CollectMultiPv);

void BM_CandidatesFromTranscript(benchmark::State& state) {
    const auto& lines = transcript();
    // Set up outside the loop, so replaying the opening is not timed.
    const chess::Board board = transcript_position();
    std::size_t count = 0;
    for (auto _ : state) {
        const auto candidates = engine::candidates_from_lines(board, lines);
        // The input is the same each time, so the last count serves for the label. It shows how
        // many candidates the transcript really yielded.
        count = candidates.size();
        benchmark::DoNotOptimize(candidates.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines.size()));
    state.SetLabel(std::to_string(count) + " candidates; items = transcript lines");
}
BENCHMARK(BM_CandidatesFromTranscript);

}  // namespace

BENCHMARK_MAIN();
