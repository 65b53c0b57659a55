// Which network the pre-training can afford: for a few shapes told who
// moves, one position at batch 1 on one core (the engine's case; the goal
// is under 5 ms) and training positions a second at a few batch sizes on
// the threads given (the pre-training's case), on real positions of a
// master's games. A plain program that prints its figures:
//
//     taskset -c 7-14 build/bench/bench_move_model_shapes [THREADS] [STEPS]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "chess/board.h"
#include "move_model/condition.h"
#include "move_model/corpus.h"
#include "move_model/detail/model_file.h"
#include "move_model/move_model.h"
#include "move_model/training.h"

namespace {

using namespace ostrimel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Sizes both the identity count in each shape and the identity list saved with its net, so the two
// agree.
constexpr int IDENTITIES = 550;

// Everything but blocks, filters and se is the same for each shape, so differences between the
// printed rows come from these three.
move_model::ModelShape shape_of(int blocks, int filters, int se) {
    move_model::ModelShape shape;
    shape.blocks = blocks;
    shape.filters = filters;
    shape.se_channels = se;
    shape.condition = 32;
    shape.identities = IDENTITIES;
    shape.bands = move_model::BANDS;
    shape.eras = move_model::ERAS;
    return shape;
}

// Median milliseconds of one position through MoveModel::policy.
double batch_one_ms(const move_model::MoveModel& model, const std::vector<chess::Board>& boards) {
    std::vector<double> times;
    const move_model::Condition condition{3, 5, 6};
    // The modulo cycles through the boards: with 64 of them, 300 calls make four full rounds and
    // 44 calls of a fifth.
    for (int i = 0; i < 300; ++i) {
        const auto start = Clock::now();
        const auto policy = model.policy(boards[static_cast<std::size_t>(i) % boards.size()], condition);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Reading the result keeps the call from being dropped as unused, and a policy without
        // moves ends the run instead of yielding a meaningless time.
        if (policy.moves.empty()) std::abort();
    }
    std::sort(times.begin(), times.end());
    // Index 150 of the 300 sorted times, the upper of the two middle ones, so a few slow first
    // calls hardly move the figure.
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const long steps = argc > 2 ? std::atol(argv[2]) : 30;
    const fs::path games = fs::path(OSTRIMEL_SOURCE_DIR) / "../shared/data/pgn/masters/tal.pgn";
    if (!fs::exists(games)) {
        fmt::print("skipped: {} not present\n", games.string());
        return 0;
    }
    move_model::CorpusOptions corpus_options;
    corpus_options.files = {games};
    const auto corpus = move_model::read_corpus(corpus_options);
    std::vector<move_model::TrainingSample> samples = corpus.training;
    std::vector<chess::Board> boards;
    // Steps of 997 spread the boards over the sample list instead of taking 64 neighbours. The
    // modulo wraps on shorter lists: with 20,000 samples, i = 21 gives 20,937 and so sample 937.
    for (std::size_t i = 0; i < 64; ++i) boards.push_back(samples[i * 997 % samples.size()].input.boards[0].unpack());

    // The process id in the name keeps two runs at the same time from overwriting each other's
    // model files.
    const fs::path dir = fs::temp_directory_path() / fmt::format("ostrimel_shapes_{}", ::getpid());
    fs::create_directories(dir);
    fmt::print("{} training positions of {}; training on {} threads, {} steps per figure\n", samples.size(),
               games.filename().string(), threads, steps);
    fmt::print(
        "| network | weights | batch 1, one core | train b256 | train b512 | train b1024 "
        "|\n|---|---|---|---|---|---|\n");
    const move_model::ModelShape shapes[] = {shape_of(6, 64, 16), shape_of(8, 80, 20), shape_of(10, 96, 24),
                                             shape_of(6, 128, 32), shape_of(10, 128, 32)};
    for (const auto& shape : shapes) {
        // Set again for every shape, because the training at the end of the previous round ran
        // with its own thread count.
        move_model::set_compute_threads(1);
        std::vector<move_model::Identity> identities(IDENTITIES, move_model::Identity{"x", "x", 1});
        // The identities start as equal copies; numbering the keys from p0 to p549 makes them
        // distinct.
        for (int i = 0; i < IDENTITIES; ++i) identities[static_cast<std::size_t>(i)].key = fmt::format("p{}", i);
        move_model::detail::PolicyNet net(shape);
        net->eval();
        const fs::path file = dir / "shape.model";
        // The untrained net goes through a file so that the latency is measured on a model loaded
        // by MoveModel::load, at half precision.
        move_model::detail::save_network(net, "bench", move_model::detail::Precision::Half, file, identities);
        const auto model = move_model::MoveModel::load(file);
        const double latency = batch_one_ms(model, boards);
        std::string rates;
        for (const int batch : {256, 512, 1024}) {
            move_model::TrainingOptions options;
            options.shape = shape;
            options.batch = batch;
            options.steps = steps;
            options.threads = threads;
            options.identity_dropout = 0.25;
            options.identities = identities;
            const auto report = move_model::train_model(samples, {}, options, dir / "trained.model", "bench");
            // Positions a second: 30 steps of 256 are 7,680 positions, so a report of 4 seconds
            // prints 1920. The model written by the training is not used.
            rates += fmt::format(" {:.0f} |", static_cast<double>(steps * batch) / report.seconds);
        }
        fmt::print("| {} | {} | {:.2f} ms |{}\n", shape.describe(), shape.weight_count(), latency, rates);
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file
        // and would otherwise stay buffered.
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
