// The move model's inference on one core with the shipped masters' model:
// one position at a time, as the engine asks at every move, and batches of
// positions, as the replay, the fit and identify ask (a model told who
// moves is told no one: the same work as any identity). The positions are
// middlegames with their last moves, so that the history planes are full.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chess/board.h"
#include "knowledge/personality_layout.h"
#include "move_model/move_model.h"

namespace {

using namespace ostrimel;

const char* const GAME[] = {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4", "g8f6", "e1g1", "f8e7",
                            "f1e1", "b7b5", "a4b3", "d7d6", "c2c3", "e8g8", "h2h3", "c6b8", "d2d4", "b8d7"};

std::vector<chess::Board> positions() {
    std::vector<chess::Board> out;
    chess::Board board;
    for (const char* uci : GAME) {
        board.push(*board.parse_uci(uci).move);
        out.push_back(board);
    }
    return out;
}

// OSTRIMEL_MOVE_MODEL names another model file, so that a model is timed
// before it ships (a pre-training's checkpoint).
const move_model::MoveModel& model() {
    static const move_model::MoveModel loaded = [] {
        move_model::set_compute_threads(1);
        const char* other = std::getenv("OSTRIMEL_MOVE_MODEL");
        return move_model::MoveModel::load(other ? std::filesystem::path(other)
                                                 : std::filesystem::path(OSTRIMEL_SOURCE_DIR) /
                                                       knowledge::layout::MASTERS_MOVE_MODEL_FILE);
    }();
    return loaded;
}

void BM_MoveModelOnePosition(benchmark::State& state) {
    const auto boards = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model().policy(boards[i]));
        i = (i + 1) % boards.size();
    }
}
BENCHMARK(BM_MoveModelOnePosition)->Unit(benchmark::kMillisecond);

void BM_MoveModelBatch(benchmark::State& state) {
    const auto boards = positions();
    std::vector<move_model::ModelInput> inputs;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i)
        inputs.push_back(move_model::ModelInput::of(boards[i % boards.size()]));
    for (auto _ : state) benchmark::DoNotOptimize(model().policies(inputs));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MoveModelBatch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
