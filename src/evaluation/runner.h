// Runs the engines over the sampled positions: every engine in processes of
// its own (one or more workers each, all engines at once), positions handed
// out one at a time. A worker whose engine dies or falls silent starts a new
// one and tries that position once more; a second failure counts the
// position as failed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evaluation/engine_command.h"
#include "evaluation/reference.h"
#include "evaluation/sampling.h"
#include "evaluation/statistics.h"
#include "evaluation/uci_engine.h"

namespace ostrimel::evaluation {

// Called after every finished position, from the worker threads of all
// engines at once (so it must be thread safe):
// the engine's name, positions done, positions in all.
using ProgressCallback = std::function<void(const std::string&, std::size_t, std::size_t)>;

struct PoolOutcome {
    long long failed = 0;
    long long restarts = 0;
};

// Runs `task(engine, index)` for every index below `count` on `workers`
// engines started from `command`. The task throws EngineFailure when the engine
// let it down.
PoolOutcome run_pool(const EngineCommand& command, std::size_t count, int workers,
                     const std::function<void(UciEngine&, std::size_t)>& task, const ProgressCallback& progress);

// The positions of each game, [first, end) in `positions`, whose games
// come one after the other.
std::vector<std::pair<std::size_t, std::size_t>> game_ranges(const std::vector<SampledPosition>& positions);

// What one engine answered in one position: the move, or no value when it
// gave no answer.
using Answer = std::optional<std::string>;

// The tally of one engine from its answers (index for index with the
// positions and their reference analyses, which may be missing).
EngineTally score_answers(const std::vector<SampledPosition>& positions, const std::vector<Answer>& answers,
                          const std::vector<std::optional<ReferenceAnalysis>>& reference);

struct RunSettings {
    MoveLimit limit;
    int workers_per_engine = 1;
};

// All engines at once, each game to one engine process; one tally per
// engine, in the order given. Progress counts games.
std::vector<EngineTally> run_engines(const std::vector<EngineCommand>& engines,
                                     const std::vector<SampledPosition>& positions,
                                     const std::vector<std::optional<ReferenceAnalysis>>& reference,
                                     const RunSettings& settings, const ProgressCallback& progress);

struct ReferenceSettings {
    EngineCommand engine;
    int depth = 16;
    int multipv = 10;
    int workers = 1;
};

// The reference analysis of every position: from the cache when there, else
// searched (and stored). No value for a position the engine failed on.
std::vector<std::optional<ReferenceAnalysis>> compute_reference(const std::vector<SampledPosition>& positions,
                                                                const ReferenceSettings& settings,
                                                                ReferenceCache& cache,
                                                                const ProgressCallback& progress);

}  // namespace ostrimel::evaluation
