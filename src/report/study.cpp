/*
 * Turns the player's games and the stored engine searches into the tallies of a report. The games
 * are read three times: twice to work out which cache entries to load, then once to feed each game
 * to the repertoire and each covered move of his to the style tally. Positions without a usable
 * entry only raise coverage counts.
 */
#include "report/study.h"

#include <algorithm>

#include "learn/engine_analysis.h"

namespace ostrimel::report {

namespace {

learn::EngineOptions engine_options(const StudyOptions& options) {
    learn::EngineOptions o;
    o.cache = options.cache;
    o.nodes = options.nodes;
    // A two-stage plan brings its own number of lines, which then replaces the option's.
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
    // Games share positions, above all in the opening, and std::unique drops only neighbouring
    // duplicates, so the sort must come first.
    std::sort(jobs.begin(), jobs.end());
    jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
    return jobs;
}

// The engine's first line must be a legal move there: a cache written for
// another position under the same text would say otherwise.
bool usable(const learn::EngineLines* lines, const chess::Board& board) {
    // The size check lets callers pair moves and evals by index, and the check for no moves must
    // precede front().
    return lines != nullptr && !lines->moves.empty() && lines->evals.size() == lines->moves.size() &&
           board.is_legal(lines->moves.front());
}

std::optional<int> played_eval(const learn::EngineAnalysis& analysis, const learn::EngineLines& lines,
                               const std::string& fen, chess::Move played) {
    // A move among the engine's lines takes the evaluation found there; otherwise the entry keyed
    // by the position and the move's UCI text supplies it, if there is one.
    const auto it = std::find(lines.moves.begin(), lines.moves.end(), played);
    if (it != lines.moves.end()) return lines.evals[static_cast<std::size_t>(it - lines.moves.begin())];
    const learn::EngineLines* own = analysis.find({fen, played.uci()});
    if (own != nullptr && !own->evals.empty()) return own->evals.front();
    return std::nullopt;
}

}  // namespace

Study study_games(const StudyOptions& options) {
    learn::EngineAnalysis analysis(engine_options(options));
    analysis.load(jobs_of(options, nullptr));
    // This pass needs the first one's results: only with the positions' lines loaded can it tell
    // which of his moves lie outside them.
    analysis.load(jobs_of(options, &analysis));

    Study study;
    study.coverage.budget_key = analysis.budget_key();
    study.coverage.games =
        learn::for_each_player_game(options.pgn_files, options.selection, [&](const learn::GameRecord& game) {
            study.repertoire.add(game);
            for (std::size_t i = 0; i < game.plies.size(); ++i) {
                const learn::Ply& ply = game.plies[i];
                if (!game.is_player_move(ply)) continue;
                ++study.coverage.positions;
                const std::string fen = ply.before.fen();
                const learn::EngineLines* lines = analysis.find({fen, ""});
                if (!usable(lines, ply.before)) {
                    ++study.coverage.without_lines;
                    continue;
                }
                Observation o{ply.before,           ply.move,
                              lines->moves.front(), i > 0 ? std::optional(game.plies[i - 1].move) : std::nullopt,
                              lines->evals.front(), played_eval(analysis, *lines, fen, ply.move)};
                if (o.played != o.engine && !o.played_eval_cp) ++study.coverage.loss_unknown;
                study.style.add(o);
            }
        });
    if (study.coverage.studied() == 0) study.coverage.budgets_in_cache = learn::cached_budgets(options.cache);
    return study;
}

}  // namespace ostrimel::report
