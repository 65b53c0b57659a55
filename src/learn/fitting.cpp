#include "learn/fitting.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "knowledge/personality_db.h"
#include "learn/conditional_logit.h"

namespace ostrimel::learn {

namespace {

using fitted::CANDIDATE_FEATURES;
using fitted::CandidateFeature;
using fitted::FeatureRow;

// The fold of a game: the high bits of its hash, so that the folds do not
// line up with a hold-out drawn from the low ones.
int fold_of(std::uint64_t game, int folds) {
    return static_cast<int>((game >> 32) % static_cast<std::uint64_t>(folds));
}

// A position ready for the logit: its lines, their features and which of
// them the player chose (-1: none).
struct Prepared {
    std::vector<fitted::CandidateLine> lines;
    std::vector<FeatureRow> rows;
    long chosen = -1;
    int fold = 0;
    int fullmove = 1;
    // What the book would play here: his most frequent move in the other
    // folds' games, and whether that is the move he played.
    bool has_book_move = false;
    bool book_move_played = false;
};

// The player's moves in each position, counted per fold, so that a
// position's repertoire comes from the other folds' games only: the
// features then look as they will in play, on games the personality never saw.
class FoldRepertoire {
public:
    FoldRepertoire(const std::vector<FitPosition>& positions, int folds) : folds_(folds) {
        for (const auto& p : positions) ++counts_[knowledge::fen_hash(p.board)][p.played][fold_of(p.game, folds)];
    }

    std::vector<fitted::RepertoireEntry> outside(const FitPosition& p) const {
        std::vector<fitted::RepertoireEntry> entries;
        const auto found = counts_.find(knowledge::fen_hash(p.board));
        if (found == counts_.end()) return entries;
        const int own = fold_of(p.game, folds_);
        for (const auto& [move, by_fold] : found->second) {
            int count = 0;
            for (const auto& [fold, n] : by_fold)
                if (fold != own) count += n;
            if (count > 0) entries.push_back({move, count});
        }
        return entries;
    }

private:
    int folds_;
    std::map<std::string, std::map<chess::Move, std::map<int, int>>> counts_;
};

std::vector<Prepared> prepare(const std::vector<FitPosition>& positions, const LineLookup& lookup, int folds,
                              long& skipped) {
    const FoldRepertoire repertoire(positions, folds);
    std::vector<Prepared> prepared;
    prepared.reserve(positions.size());
    for (const auto& p : positions) {
        if (!p.fitted) continue;  // counted into the repertoire only
        auto lines = lookup(p);
        if (!lines || lines->empty()) {
            ++skipped;
            continue;
        }
        Prepared item;
        item.lines = std::move(*lines);
        const auto choices = repertoire.outside(p);
        item.rows =
            fitted::candidate_features(p.board, item.lines, p.previous, choices, p.policy ? &*p.policy : nullptr);
        const auto it = std::find_if(item.lines.begin(), item.lines.end(),
                                     [&](const fitted::CandidateLine& l) { return l.move == p.played; });
        if (it != item.lines.end()) item.chosen = it - item.lines.begin();
        item.fold = fold_of(p.game, folds);
        item.fullmove = p.board.fullmove_number();
        // The book's rule, the same as in play.
        if (const auto top = fitted::most_frequent(choices)) {
            item.has_book_move = true;
            item.book_move_played = *top == p.played;
        }
        prepared.push_back(std::move(item));
    }
    return prepared;
}

// The folds a step may read.
using FoldSet = std::vector<char>;

FoldSet all_folds(int folds) { return FoldSet(static_cast<std::size_t>(folds), 1); }

FoldSet without(FoldSet set, int fold) {
    set[static_cast<std::size_t>(fold)] = 0;
    return set;
}

bool in(const FoldSet& set, int fold) { return set[static_cast<std::size_t>(fold)] != 0; }

ChoiceData choice_data(const std::vector<Prepared>& prepared, const FoldSet& use) {
    ChoiceData data(CANDIDATE_FEATURES);
    for (const auto& p : prepared) {
        if (!in(use, p.fold) || p.chosen < 0) continue;
        data.begin_set();
        for (std::size_t i = 0; i < p.rows.size(); ++i) data.add(p.rows[i], static_cast<long>(i) == p.chosen);
    }
    return data;
}

fitted::FittedModel model_of(const std::vector<double>& weights, int loss_limit_cp, const FitOptions& options) {
    fitted::FittedModel model;
    std::copy(weights.begin(), weights.end(), model.weights.begin());
    model.max_loss_cp = loss_limit_cp;
    model.search = options.plan;
    return model;
}

// The fitted choice's line in a position.
std::size_t choice_in(const fitted::FittedModel& model, const Prepared& p) {
    return model.choose(p.rows, p.lines, model.style_weight).value_or(0);
}

// How one position counts into a fold's figures, given whether the choice
// matched and the line it took.
void tally(const Prepared& p, bool matched, std::size_t line, FoldFigures& figures) {
    ++figures.positions;
    if (p.chosen == 0) ++figures.first_line;
    if (matched) ++figures.fitted;
    figures.loss_cp += std::max(0, p.lines.front().eval_cp - p.lines[line].eval_cp);
}

// True when `b` matches more often than `a` on the same positions by more
// than the noise of the positions where they disagree (95%). Positions
// marked -1 in either are not compared.
bool clearly_better(const std::vector<signed char>& a, const std::vector<signed char>& b) {
    double only_a = 0, only_b = 0, n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] < 0 || b[i] < 0) continue;
        ++n;
        only_a += a[i] && !b[i];
        only_b += b[i] && !a[i];
    }
    if (n == 0) return false;
    const double d = (only_b - only_a) / n;
    const double variance = std::max(0.0, ((only_a + only_b) / n - d * d) / n);
    return d - 1.96 * std::sqrt(variance) > 0;
}

long hits(const std::vector<signed char>& matched) { return std::count(matched.begin(), matched.end(), 1); }

// Out-of-fold matches of one setting over the folds in use (-1 elsewhere),
// and the centipawns its choice gave away in each position.
struct Trial {
    std::vector<signed char> matched;
    std::vector<int> loss_cp;
    long long total_loss_cp = 0;
    long positions = 0;
};

// The settings chosen by cross-validation within the folds in use.
struct Selection {
    bool found = false;
    double penalty = 0.0;
    int loss_limit_cp = 0;
    int book_last_fullmove = 0;
    Trial trial;  // its out-of-fold matches, the book counted in
};

// Whether the book (his most frequent move, played without a search) should
// come before the model in the first moves, and up to which move: only when
// clearly better on the same positions.
void choose_book(const std::vector<Prepared>& prepared, const FitOptions& options, Selection& selection) {
    std::vector<signed char> best = selection.trial.matched;
    for (const int last : options.book_last_fullmoves) {
        std::vector<signed char> matched = selection.trial.matched;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            const Prepared& p = prepared[i];
            if (matched[i] >= 0 && p.has_book_move && p.fullmove <= last) matched[i] = p.book_move_played ? 1 : 0;
        }
        if (clearly_better(selection.trial.matched, matched) && hits(matched) > hits(best)) {
            best = std::move(matched);
            selection.book_last_fullmove = last;
        }
    }
    selection.trial.matched = std::move(best);
}

// Out-of-fold weights for every penalty; on them the first loss limit
// within the loss allowed, replaced by another only when that one is
// clearly better; then the penalty whose choice matched most often; then
// the book. Every fold in `use` is scored by weights fitted on the others.
Selection select_settings(const std::vector<Prepared>& prepared, const FoldSet& use, const FitOptions& options) {
    const int folds = static_cast<int>(use.size());
    Selection best;
    for (const double penalty : options.penalties) {
        std::vector<std::vector<double>> fold_weights(static_cast<std::size_t>(folds));
        for (int f = 0; f < folds; ++f)
            if (in(use, f))
                fold_weights[static_cast<std::size_t>(f)] =
                    fit_conditional_logit(choice_data(prepared, without(use, f)), penalty).weights;
        std::optional<Trial> reference, chosen;
        int chosen_limit = 0;
        for (const int limit : options.loss_limits_cp) {
            Trial trial;
            trial.matched.assign(prepared.size(), -1);
            trial.loss_cp.assign(prepared.size(), 0);
            for (std::size_t i = 0; i < prepared.size(); ++i) {
                const Prepared& p = prepared[i];
                if (!in(use, p.fold)) continue;
                const auto model = model_of(fold_weights[static_cast<std::size_t>(p.fold)], limit, options);
                const std::size_t line = choice_in(model, p);
                trial.matched[i] = static_cast<long>(line) == p.chosen ? 1 : 0;
                trial.loss_cp[i] = std::max(0, p.lines.front().eval_cp - p.lines[line].eval_cp);
                trial.total_loss_cp += trial.loss_cp[i];
                ++trial.positions;
            }
            if (trial.positions > 0 && static_cast<double>(trial.total_loss_cp) / static_cast<double>(trial.positions) >
                                           options.max_average_loss_cp)
                continue;
            if (!reference) {
                reference = chosen = trial;
                chosen_limit = limit;
            } else if (clearly_better(reference->matched, trial.matched) &&
                       hits(trial.matched) > hits(chosen->matched)) {
                chosen = std::move(trial);
                chosen_limit = limit;
            }
        }
        if (chosen && (!best.found || hits(chosen->matched) > hits(best.trial.matched))) {
            best.found = true;
            best.penalty = penalty;
            best.loss_limit_cp = chosen_limit;
            best.trial = std::move(*chosen);
        }
    }
    if (best.found) choose_book(prepared, options, best);
    return best;
}

// The share of the spread of utilities that the style features make, within
// the candidate sets: the Style Weight at which the model plays as fitted.
double style_share(const fitted::FittedModel& model, const std::vector<Prepared>& prepared) {
    double engine = 0.0, style = 0.0;
    long n = 0;
    for (const auto& p : prepared) {
        for (const auto& row : p.rows) {
            double e = 0.0, s = 0.0;
            for (std::size_t j = 0; j < CANDIDATE_FEATURES; ++j)
                (fitted::is_engine_feature(static_cast<CandidateFeature>(j)) ? e : s) += model.weights[j] * row[j];
            engine += e * e;
            style += s * s;
            ++n;
        }
    }
    if (n == 0 || engine + style == 0.0) return 0.5;
    const double se = std::sqrt(engine / static_cast<double>(n)), ss = std::sqrt(style / static_cast<double>(n));
    return std::clamp(ss / (se + ss), 0.01, 0.99);
}

// The model chosen by `selection`, fitted on the folds in use.
fitted::FittedModel fit_model(const std::vector<Prepared>& prepared, const FoldSet& use, const Selection& selection,
                              const FitOptions& options) {
    auto model = model_of(fit_conditional_logit(choice_data(prepared, use), selection.penalty).weights,
                          selection.loss_limit_cp, options);
    model.style_weight = style_share(model, prepared);
    model.penalty = selection.penalty;
    model.book_last_fullmove = selection.book_last_fullmove;
    return model;
}

// The figures of one scored position under a model and its book.
void score(const fitted::FittedModel& model, const Prepared& p, FoldFigures& figures) {
    const std::size_t line = choice_in(model, p);
    const bool book = p.has_book_move && p.fullmove <= model.book_last_fullmove;
    tally(p, book ? p.book_move_played : static_cast<long>(line) == p.chosen, book ? 0 : line, figures);
}

}  // namespace

void add_fit_positions(const GameRecord& game, std::vector<FitPosition>& positions) {
    move_model::ModelInput input;
    for (std::size_t i = 0; i < game.plies.size(); ++i) {
        const Ply& ply = game.plies[i];
        std::copy_backward(input.boards.begin(), input.boards.end() - 1, input.boards.end());
        input.boards[0] = move_model::PackedBoard::pack(ply.before);
        input.count = static_cast<std::uint8_t>(std::min<int>(input.count + 1, move_model::HISTORY));
        if (!game.is_player_move(ply)) continue;
        positions.push_back({ply.before, ply.move, i > 0 ? std::optional(game.plies[i - 1].move) : std::nullopt,
                             game.hash, ply.line, input});
    }
}

FoldFigures sum(const std::vector<FoldFigures>& folds) {
    FoldFigures total;
    for (const auto& f : folds) {
        total.positions += f.positions;
        total.first_line += f.first_line;
        total.fitted += f.fitted;
        total.loss_cp += f.loss_cp;
    }
    return total;
}

FitReport fit_decision(const std::vector<FitPosition>& positions, const LineLookup& lines, const FitOptions& options) {
    FitReport report;
    const int folds = std::max(2, options.folds);
    const auto prepared = prepare(positions, lines, folds, report.skipped);
    report.folds.resize(static_cast<std::size_t>(folds));
    report.nested.resize(static_cast<std::size_t>(folds));

    const FoldSet everything = all_folds(folds);
    const Selection selection = select_settings(prepared, everything, options);
    if (!selection.found) {
        // No setting stays within the loss allowed: the first line it is.
        report.model = model_of(std::vector<double>(CANDIDATE_FEATURES, 0.0), 0, options);
        return report;
    }
    report.penalty = selection.penalty;
    report.loss_limit_cp = selection.loss_limit_cp;
    report.model = fit_model(prepared, everything, selection, options);
    // The chosen settings' out-of-fold figures.
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& p = prepared[i];
        FoldFigures& figures = report.folds[static_cast<std::size_t>(p.fold)];
        ++figures.positions;
        if (p.chosen == 0) ++figures.first_line;
        if (selection.trial.matched[i] == 1) ++figures.fitted;
        figures.loss_cp += selection.trial.loss_cp[i];
    }
    // Nested: each fold scored by settings and weights chosen without it.
    for (int k = 0; k < folds; ++k) {
        const FoldSet others = without(everything, k);
        const Selection inner = select_settings(prepared, others, options);
        FoldFigures& figures = report.nested[static_cast<std::size_t>(k)];
        if (!inner.found) {
            for (const auto& p : prepared)
                if (p.fold == k) tally(p, p.chosen == 0, 0, figures);
            continue;
        }
        const auto model = fit_model(prepared, others, inner, options);
        for (const auto& p : prepared)
            if (p.fold == k) score(model, p, figures);
    }
    return report;
}

}  // namespace ostrimel::learn
