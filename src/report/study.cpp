/*
 * Turns the player's games and the stored engine lines into the tallies of a report. The games are
 * read in several passes: the first ones collect the jobs whose lines are loaded, and the last
 * walks the plies again and looks each of his moves up. A move with usable lines becomes an
 * observation in the style tally, and one without is only counted in the coverage. The loading has
 * to be complete before the last pass, since the lookups draw on what it brought in.
 */
#include "report/study.h"

#include <algorithm>

#include "learn/engine_analysis.h"
#include "learn/game_analysis.h"

namespace ostrimel::report {

namespace {

learn::EngineOptions engine_options(const StudyOptions& options) {
    learn::EngineOptions o;
    o.cache = options.cache;
    o.nodes = options.nodes;
    // A two-stage plan takes its line count from the plan itself, so `multipv` counts only for a
    // single search.
    o.multipv = options.plan.two_stage() ? options.plan.wide_multipv : options.multipv;
    o.plan = options.plan;
    return o;
}

// The data builder's searches of the games: every position he moved in, or
// (with `analysis`) each of his moves outside the lines found there.
std::vector<learn::AnalysisJob> jobs_of(const StudyOptions& options, const learn::EngineAnalysis* analysis) {
    std::vector<learn::AnalysisJob> jobs;
    learn::for_each_player_game(options.pgn_files, options.selection,
                                [&](const learn::GameRecord& game) { learn::add_jobs(game, jobs, analysis); });
    // std::unique drops only neighbouring equals, so the sort has to come first; a job that
    // several games share is then kept once.
    std::sort(jobs.begin(), jobs.end());
    jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
    return jobs;
}

// The engine's first line must be a legal move there: a cache written for
// another position under the same text would say otherwise.
bool usable(const learn::Alternatives& lines, const chess::Board& board) {
    // The emptiness test must precede front(), and the equal sizes let a caller pair the first
    // move with the first evaluation.
    return lines.engine_lines > 0 && !lines.moves.empty() && lines.evals.size() == lines.moves.size() &&
           board.is_legal(lines.moves.front());
}

// The lines the learning fitted on: a fitted personality's searched in his
// games as the engine plays (learn/game_analysis.h), an unfitted one's from
// each position alone.
class CachedLines {
public:
    explicit CachedLines(const StudyOptions& options)
        : in_game_(options.plan.two_stage()), games_(engine_options(options)), positions_(engine_options(options)) {
        if (in_game_) {
            std::vector<learn::GameJob> games;
            learn::for_each_player_game(options.pgn_files, options.selection,
                                        [&](const learn::GameRecord& g) { games.push_back(learn::game_job(g)); });
            // The whole-game lines must be loaded before the next pass, which consults them to
            // choose the played moves that need a job of their own.
            games_.load(games);
            std::vector<learn::AnalysisJob> jobs;
            learn::for_each_player_game(options.pgn_files, options.selection, [&](const learn::GameRecord& g) {
                learn::add_played_move_jobs(g, games_, jobs);
            });
            load(std::move(jobs));
            source_ = learn::game_alternatives(games_, positions_);
        } else {
            load(jobs_of(options, nullptr));
            // This second round depends on the first: it reads the lines just loaded into
            // `positions_` to find his moves outside them.
            load(jobs_of(options, &positions_));
            source_ = learn::engine_alternatives(positions_);
        }
    }

    learn::Alternatives at(const learn::Ply& ply) const { return source_(ply); }
    std::string budget_key() const { return in_game_ ? games_.budget_key() : positions_.budget_key(); }

private:
    void load(std::vector<learn::AnalysisJob> jobs) {
        std::sort(jobs.begin(), jobs.end());
        jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
        positions_.load(jobs);
    }

    bool in_game_;
    learn::GameAnalysis games_;
    learn::EngineAnalysis positions_;
    learn::AlternativeSource source_;
};

}  // namespace

Study study_games(const StudyOptions& options) {
    const CachedLines cached(options);
    Study study;
    study.coverage.budget_key = cached.budget_key();
    study.coverage.games =
        learn::for_each_player_game(options.pgn_files, options.selection, [&](const learn::GameRecord& game) {
            study.repertoire.add(game);
            for (std::size_t i = 0; i < game.plies.size(); ++i) {
                const learn::Ply& ply = game.plies[i];
                if (!game.is_player_move(ply)) continue;
                // Counted before the lookup, so that studied() can subtract the misses: 40 moves
                // with 3 lacking lines leave 37.
                ++study.coverage.positions;
                const learn::Alternatives lines = cached.at(ply);
                if (!usable(lines, ply.before)) {
                    ++study.coverage.without_lines;
                    continue;
                }
                Observation o{ply.before,          ply.move,
                              lines.moves.front(), i > 0 ? std::optional(game.plies[i - 1].move) : std::nullopt,
                              lines.evals.front(), lines.played_eval};
                // A move equal to the engine's first choice is not counted here even without an
                // evaluation of its own. The others still enter the style tally, so they remain
                // part of studied().
                if (o.played != o.engine && !o.played_eval_cp) ++study.coverage.loss_unknown;
                study.style.add(o);
            }
        });
    if (study.coverage.studied() == 0) study.coverage.budgets_in_cache = learn::cached_budgets(options.cache);
    return study;
}

}  // namespace ostrimel::report
