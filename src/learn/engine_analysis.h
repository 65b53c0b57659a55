// The analysis engine's view of the player's positions: for each, the
// engine's MultiPV candidates at a fixed node budget with their evaluations,
// and the evaluation of the move the player chose when it is not among them.
//
// Several engine processes work in parallel, each with its own client. Every
// search starts from a new game, so that its result does not depend on what
// the same process searched before: not on the order of the jobs, on -j, or
// on the shard a position fell to. The
// results are kept in an SQLite cache keyed by position, searched moves and
// budget, so that a second run analyses only positions it has not seen.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "fitted/candidate_features.h"
#include "learn/games.h"
#include "learn/learner.h"
#include "uci_client/connection.h"
#include "uci_client/search_plan.h"

namespace ostrimel::learn {

struct EngineOptions {
    std::filesystem::path engine;  // the analysis engine's executable
    std::filesystem::path cache;   // the SQLite cache file
    long long nodes = 20000;
    int multipv = 10;
    int processes = 2;
    double timeout_seconds = 60.0;  // for one search
    // The engine's hash in megabytes for the in-game analyses (GameAnalysis),
    // the live engine's default: a search that keeps the hash of the game's
    // earlier searches depends on its size.
    int hash_mb = uci_client::DEFAULT_HASH_MB;
    // Two stages (see uci_client/search_plan.h) when the plan says so; then
    // its line counts stand instead of `multipv`.
    uci_client::SearchPlan plan;
};

// What the engine said about one position: its lines in MultiPV order,
// and for a two-stage search how its deep stage came to its choice.
struct EngineLines {
    std::vector<chess::Move> moves;
    std::vector<int> evals;  // centipawns for the side to move, parallel to moves
    // The deep stage's first line at each depth (uci_client/iterations.h).
    std::vector<chess::Move> best_by_depth;
};

// The lines as the fitted choice sees them: each move with its evaluation
// and what the deep stage's iterations said of it.
std::vector<fitted::CandidateLine> candidate_lines(const EngineLines& lines);

// One search: the whole position, or only the player's move ("searchmoves").
struct AnalysisJob {
    std::string fen;
    std::string searchmove;  // UCI; empty for the MultiPV search
    friend auto operator<=>(const AnalysisJob&, const AnalysisJob&) = default;
};

class EngineAnalysis {
public:
    explicit EngineAnalysis(EngineOptions options);

    // Analyses every job not in the cache, then stores the new results.
    // `progress` gets (done, total) of the jobs that needed the engine.
    // Throws std::runtime_error when the engine cannot be started or a search
    // fails; the searches finished before that are cached all the same.
    void run(const std::vector<AnalysisJob>& jobs, const std::function<void(long, long)>& progress = nullptr);

    // Reads the jobs' results from the cache alone: nothing is searched and
    // nothing written, so a cache another process fills can be read. Jobs
    // the cache lacks stay missing (find gives nullptr). Throws
    // std::runtime_error when the file is missing or holds no analyses.
    void load(const std::vector<AnalysisJob>& jobs);

    const EngineLines* find(const AnalysisJob& job) const;
    long cached_jobs() const { return cached_; }
    long analysed_jobs() const { return analysed_; }

    // The budget part of the cache key, e.g. "nodes=20000 multipv=10".
    std::string budget_key() const;

private:
    void load_cache(const std::vector<AnalysisJob>& jobs);
    void store_cache(const std::vector<AnalysisJob>& jobs) const;
    // One result per job; no value for the searches a failure left undone.
    std::vector<std::optional<EngineLines>> analyse(const std::vector<AnalysisJob>& jobs,
                                                    const std::function<void(long, long)>& progress);

    EngineOptions options_;
    std::map<AnalysisJob, EngineLines> results_;
    long cached_ = 0;
    long analysed_ = 0;
    std::string failure_;  // why the last analysis stopped short
};

// The searches a game needs: the MultiPV search of every position the player
// moved in; with `analysis` given, also the search of each played move that
// is not among the engine's lines there.
void add_jobs(const GameRecord& game, std::vector<AnalysisJob>& jobs, const EngineAnalysis* analysis = nullptr);

// Alternatives from the analysed lines, for the learner. A position missing
// from the analysis falls back to the legal moves without evaluations.
AlternativeSource engine_alternatives(const EngineAnalysis& analysis);

// The cache's one table (CREATE TABLE IF NOT EXISTS ...).
std::string_view cache_schema();

// The budget keys the cache holds, with their number of searches, in key
// order: what a reader that finds nothing under its own key can name.
// Throws std::runtime_error as EngineAnalysis::load does.
std::vector<std::pair<std::string, long>> cached_budgets(const std::filesystem::path& cache);

// The lines as stored in the cache: [["e2e4", 31], ...], or with the deep
// stage's moves by depth {"lines": [...], "best_by_depth": ["d2d4", ...]};
// no value for a text of another shape (a cache written by something else).
std::string encode_lines(const EngineLines& lines);
std::optional<EngineLines> decode_lines(std::string_view text);

}  // namespace ostrimel::learn
