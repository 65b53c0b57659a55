/*
 * Drives UCI engines over the sampled positions on worker threads and turns their answers into
 * tallies. A Pool hands out indices from a shared atomic counter, and each worker keeps an engine
 * of its own for the tasks it draws. run_engines makes one task per game, compute_reference one
 * per position missing from the cache. Results go into vectors sized beforehand, which are read
 * after the threads are joined. The reference must be complete before run_engines is called, since
 * the answers are scored against it.
 */
#include "evaluation/runner.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "chess/board.h"
#include "platform/log.h"

namespace ostrimel::evaluation {

namespace {

// Keeps references to the command, task and callback, so these must outlive the pool. work() runs
// on several threads at once, which is why the counters are atomic.
class Pool {
public:
    Pool(const EngineCommand& command, std::size_t count, const std::function<void(UciEngine&, std::size_t)>& task,
         const ProgressCallback& progress)
        : engine_(command), count_(count), task_(task), progress_(progress) {}

    void work() {
        std::optional<UciEngine> engine;
        bool started_before = false;
        // The atomic increment gives an index to exactly one worker, so a slow task holds up no
        // other worker. The engine outlives the loop body and is used again for the next index.
        for (std::size_t index = next_++; index < count_; index = next_++) {
            if (!run_with_retry(engine, started_before, index)) ++outcome_failed_;
            // Tasks that failed twice count as done too, so progress still reaches count_.
            const std::size_t done = ++done_;
            if (progress_) progress_(engine_.name, done, count_);
        }
    }

    PoolOutcome outcome() const { return {outcome_failed_.load(), restarts_.load()}; }

private:
    // An engine left by an earlier index is reused, otherwise one is started inside the try, so a
    // failed start uses up an attempt like a failed task. Exceptions other than EngineFailure are
    // not caught and would end the program when they leave the thread.
    bool run_with_retry(std::optional<UciEngine>& engine, bool& started_before, std::size_t index) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (!engine) {
                    // A worker's first start is no restart. The flag is set before emplace, so a
                    // first start that throws still counts as the first: if the second attempt
                    // then works, restarts is 1 and failed stays 0.
                    if (started_before) ++restarts_;
                    started_before = true;
                    engine.emplace(engine_);
                }
                task_(*engine, index);
                return true;
            } catch (const EngineFailure& e) {
                log::warning("{}: position {} {}: {}", engine_.name, index + 1,
                             attempt == 0 ? "will be tried again on a new engine" : "failed", e.what());
                // Drops the engine even after a mere timeout, because its late reply could be
                // taken for the answer to a later command.
                engine.reset();
            }
        }
        return false;
    }

    const EngineCommand& engine_;
    const std::size_t count_;
    const std::function<void(UciEngine&, std::size_t)>& task_;
    const ProgressCallback& progress_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<long long> outcome_failed_{0};
    std::atomic<long long> restarts_{0};
};

// Both position counts rise before the move is checked, so an illegal answer lowers the match rate
// instead of dropping out of it.
void count_answer(const SampledPosition& position, const std::string& move,
                  const std::optional<ReferenceAnalysis>& reference, EngineTally& tally) {
    ++tally.top1.positions;
    auto& phase = tally.by_phase[position.phase];
    ++phase.positions;
    const chess::Board board = chess::Board::from_fen_or_throw(position.fen);
    const chess::MoveParse parsed = board.parse_uci(move);
    if (!parsed || parsed.move->is_null() || !board.is_legal(*parsed.move)) {
        ++tally.illegal;
        return;
    }
    // Compares the parsed move written out again, not the engine's raw text.
    const std::string uci = parsed.move->uci();
    if (uci == position.player_move) {
        ++tally.top1.matches;
        ++phase.matches;
    }
    // Without a reference or a loss value the move stays out of loss_moves, so it is not averaged
    // in as a loss of zero.
    if (!reference) return;
    const auto loss = reference->loss_of(uci);
    if (!loss) return;
    ++tally.loss_moves;
    tally.loss_total_cp += loss->centipawns;
    if (loss->outside_lines) ++tally.outside_reference;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> game_ranges(const std::vector<SampledPosition>& positions) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Opens a range when the game number changes; the next line then stretches the last range
        // over i. Games 4, 4, 7 give [0, 2) and [2, 3).
        if (ranges.empty() || positions[i].game != positions[ranges.back().first].game) ranges.emplace_back(i, i);
        ranges.back().second = i + 1;
    }
    return ranges;
}

PoolOutcome run_pool(const EngineCommand& command, std::size_t count, int workers,
                     const std::function<void(UciEngine&, std::size_t)>& task, const ProgressCallback& progress) {
    Pool pool(command, count, task, progress);
    // Raising workers to 1 before the cast keeps a negative value from becoming a huge unsigned
    // one. With 3 tasks, 8 workers become 3. With no tasks one thread still runs, but it finds no
    // index and starts no engine.
    const auto threads_wanted =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), 1, std::max<std::size_t>(count, 1));
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < threads_wanted; ++i) threads.emplace_back([&pool] { pool.work(); });
    threads.clear();  // joins
    return pool.outcome();
}

EngineTally score_answers(const std::vector<SampledPosition>& positions, const std::vector<Answer>& answers,
                          const std::vector<std::optional<ReferenceAnalysis>>& reference) {
    EngineTally tally;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ++tally.positions;
        const bool answered = i < answers.size() && answers[i];
        // An empty string is stored for a missing answer so that tally.answers stays index for
        // index with the positions.
        tally.answers.push_back(answered ? *answers[i] : "");
        if (!answered) {
            ++tally.failed;
            continue;
        }
        count_answer(positions[i], *answers[i], i < reference.size() ? reference[i] : std::nullopt, tally);
    }
    return tally;
}

std::vector<EngineTally> run_engines(const std::vector<EngineCommand>& engines,
                                     const std::vector<SampledPosition>& positions,
                                     const std::vector<std::optional<ReferenceAnalysis>>& reference,
                                     const RunSettings& settings, const ProgressCallback& progress) {
    // All slots exist before the threads start, and a slot belongs to one engine and one game, so
    // the workers write without a lock.
    std::vector<std::vector<Answer>> answers(engines.size(), std::vector<Answer>(positions.size()));
    std::vector<PoolOutcome> outcomes(engines.size());
    // A game's positions go to one engine process, in order and with the
    // game's moves, as a GUI sends a game: the engine then keeps its hash
    // from one move to the next as it does in play.
    const std::vector<std::pair<std::size_t, std::size_t>> games = game_ranges(positions);
    {
        std::vector<std::jthread> threads;
        for (std::size_t e = 0; e < engines.size(); ++e) {
            // The index e is captured by value because the loop changes it while the thread runs;
            // the rest is captured by reference and outlives the block that joins the threads.
            threads.emplace_back([&, e] {
                auto task = [&](UciEngine& engine, std::size_t g) {
                    const auto [first, end] = games[g];
                    engine.ensure_game(positions[first].game);
                    // A retry plays the game again from its first position. If that fails too, the
                    // answers already stored remain and are scored.
                    for (std::size_t i = first; i < end; ++i)
                        answers[e][i] = engine.best_move(positions[i].position_command(), settings.limit);
                };
                outcomes[e] = run_pool(engines[e], games.size(), settings.workers_per_engine, task, progress);
            });
        }
    }
    std::vector<EngineTally> tallies;
    for (std::size_t e = 0; e < engines.size(); ++e) {
        EngineTally tally = score_answers(positions, answers[e], reference);
        // Only the restarts are taken from the pool: its failures count games, while tally.failed
        // counts positions without an answer.
        tally.restarts = outcomes[e].restarts;
        tallies.push_back(std::move(tally));
    }
    return tallies;
}

std::vector<std::optional<ReferenceAnalysis>> compute_reference(const std::vector<SampledPosition>& positions,
                                                                const ReferenceSettings& settings,
                                                                ReferenceCache& cache,
                                                                const ProgressCallback& progress) {
    std::vector<std::optional<ReferenceAnalysis>> reference(positions.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        reference[i] = cache.find(positions[i].fen, settings.depth);
        if (!reference[i]) missing.push_back(i);
    }
    if (missing.empty()) return reference;
    log::info("reference analysis: {} of {} positions not in the cache", missing.size(), positions.size());
    EngineCommand command = settings.engine;
    // Added to a copy, so the caller's settings keep their own options.
    command.options.push_back({"MultiPV", std::to_string(settings.multipv)});
    std::mutex cache_mutex;
    auto task = [&](UciEngine& engine, std::size_t k) {
        const SampledPosition& position = positions[missing[k]];
        ReferenceAnalysis analysis = analysis_from_lines(engine.analyse(position.fen, settings.depth));
        // Thrown inside the task so that an analysis without lines gets the same retry as a dead
        // engine and never reaches the cache.
        if (analysis.lines.empty()) throw EngineFailure(command.name + ": no MultiPV lines in the analysis");
        // Taken after the search, so workers search in parallel and wait only to store. The cache
        // is served first because the move below empties the analysis.
        std::lock_guard lock(cache_mutex);
        cache.store(position.fen, settings.depth, analysis);
        reference[missing[k]] = std::move(analysis);
    };
    const PoolOutcome outcome = run_pool(command, missing.size(), settings.workers, task, progress);
    if (outcome.failed > 0)
        log::warning("reference analysis failed on {} positions; they count for no given-away evaluation",
                     outcome.failed);
    return reference;
}

}  // namespace ostrimel::evaluation
