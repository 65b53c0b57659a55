#include "learn/fitting.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "knowledge/personality_db.h"
#include "learn/conditional_logit.h"

namespace ostrimel::learn {

namespace {

using style::CANDIDATE_FEATURES;
using style::CandidateFeature;
using style::FeatureRow;

std::uint64_t mix(std::uint64_t hash, std::string_view text) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    hash ^= 0xff;
    return hash * 0x100000001b3ULL;
}

// The fold of a game: the high bits of its hash, so that the folds do not
// line up with a hold-out drawn from the low ones.
int fold_of(std::uint64_t game, int folds) {
    return static_cast<int>((game >> 32) % static_cast<std::uint64_t>(folds));
}

// A position ready for the logit: its lines, their features and which of
// them the player chose (-1: none).
struct Prepared {
    std::vector<style::CandidateLine> lines;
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

    std::vector<style::RepertoireEntry> outside(const FitPosition& p) const {
        std::vector<style::RepertoireEntry> entries;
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
        auto lines = lookup(p.board);
        if (!lines || lines->empty()) {
            ++skipped;
            continue;
        }
        Prepared item;
        item.lines = std::move(*lines);
        item.rows = style::candidate_features(p.board, item.lines, p.previous, repertoire.outside(p));
        const auto it = std::find_if(item.lines.begin(), item.lines.end(),
                                     [&](const style::CandidateLine& l) { return l.move == p.played; });
        if (it != item.lines.end()) item.chosen = it - item.lines.begin();
        item.fold = fold_of(p.game, folds);
        item.fullmove = p.board.fullmove_number();
        const auto choices = repertoire.outside(p);
        const auto top = std::max_element(choices.begin(), choices.end(),
                                          [](const auto& a, const auto& b) { return a.count < b.count; });
        if (top != choices.end()) {
            item.has_book_move = true;
            item.book_move_played = top->move == p.played;
        }
        prepared.push_back(std::move(item));
    }
    return prepared;
}

ChoiceData choice_data(const std::vector<Prepared>& prepared, int left_out_fold) {
    ChoiceData data(CANDIDATE_FEATURES);
    for (const auto& p : prepared) {
        if (p.fold == left_out_fold || p.chosen < 0) continue;
        data.begin_set();
        for (std::size_t i = 0; i < p.rows.size(); ++i) data.add(p.rows[i], static_cast<long>(i) == p.chosen);
    }
    return data;
}

style::FittedModel model_of(const std::vector<double>& weights, int loss_limit_cp, const FitOptions& options) {
    style::FittedModel model;
    std::copy(weights.begin(), weights.end(), model.weights.begin());
    model.max_loss_cp = loss_limit_cp;
    model.search = options.plan;
    return model;
}

// How the fitted choice does on one fold's position; true when it matched.
bool tally(const style::FittedModel& model, const Prepared& p, FoldFigures& figures) {
    ++figures.positions;
    if (p.chosen == 0) ++figures.first_line;
    const std::size_t choice = model.choose(p.rows, p.lines, model.style_weight).value_or(0);
    const bool matched = static_cast<long>(choice) == p.chosen;
    if (matched) ++figures.fitted;
    figures.loss_cp += std::max(0, p.lines.front().eval_cp - p.lines[choice].eval_cp);
    return matched;
}

// True when `b` matches more often than `a` on the same positions by more
// than the noise of the positions where they disagree (95%).
bool clearly_better(const std::vector<char>& a, const std::vector<char>& b) {
    double only_a = 0, only_b = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        only_a += a[i] && !b[i];
        only_b += b[i] && !a[i];
    }
    const auto n = static_cast<double>(a.size());
    if (n == 0) return false;
    const double d = (only_b - only_a) / n;
    const double variance = std::max(0.0, ((only_a + only_b) / n - d * d) / n);
    return d - 1.96 * std::sqrt(variance) > 0;
}

struct Trial {
    std::vector<FoldFigures> folds;
    std::vector<char> matched;  // per prepared position
    int loss_limit_cp = 0;
    long fitted() const {
        long n = 0;
        for (const auto& f : folds) n += f.fitted;
        return n;
    }
};

// The share of the spread of utilities that the style features make, within
// the candidate sets: the Style Weight at which the model plays as fitted.
double style_share(const style::FittedModel& model, const std::vector<Prepared>& prepared) {
    double engine = 0.0, style = 0.0;
    long n = 0;
    for (const auto& p : prepared) {
        for (const auto& row : p.rows) {
            double e = 0.0, s = 0.0;
            for (std::size_t j = 0; j < CANDIDATE_FEATURES; ++j)
                (style::is_engine_feature(static_cast<CandidateFeature>(j)) ? e : s) += model.weights[j] * row[j];
            engine += e * e;
            style += s * s;
            ++n;
        }
    }
    if (n == 0 || engine + style == 0.0) return 0.5;
    const double se = std::sqrt(engine / static_cast<double>(n)), ss = std::sqrt(style / static_cast<double>(n));
    return std::clamp(ss / (se + ss), 0.01, 0.99);
}

// Whether the book (his most frequent move in the position, played without
// a search) should come before the model in the first moves, and up to
// which: only when clearly better on the same positions.
void choose_book(const std::vector<Prepared>& prepared, const Trial& model, const FitOptions& options,
                 FitReport& report) {
    std::vector<char> best = model.matched;
    for (const int last : options.book_last_fullmoves) {
        std::vector<char> matched = model.matched;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            const Prepared& p = prepared[i];
            if (p.has_book_move && p.fullmove <= last) matched[i] = p.book_move_played ? 1 : 0;
        }
        const auto hits = [](const std::vector<char>& v) { return std::count(v.begin(), v.end(), 1); };
        if (clearly_better(model.matched, matched) && hits(matched) > hits(best)) {
            best = std::move(matched);
            report.model.book_last_fullmove = last;
        }
    }
    for (auto& fold : report.folds) fold.fitted = 0;
    for (std::size_t i = 0; i < prepared.size(); ++i)
        report.folds[static_cast<std::size_t>(prepared[i].fold)].fitted += best[i];
}

}  // namespace

void add_fit_positions(const GameRecord& game, std::vector<FitPosition>& positions) {
    std::uint64_t hash = mix(0xcbf29ce484222325ULL, game.label);
    for (const Ply& ply : game.plies) hash = mix(hash, ply.move.uci());
    for (std::size_t i = 0; i < game.plies.size(); ++i) {
        const Ply& ply = game.plies[i];
        if (!game.is_player_move(ply)) continue;
        positions.push_back({ply.before, ply.move, i > 0 ? std::optional(game.plies[i - 1].move) : std::nullopt, hash});
    }
}

FoldFigures FitReport::total() const {
    FoldFigures sum;
    for (const auto& f : folds) {
        sum.positions += f.positions;
        sum.first_line += f.first_line;
        sum.fitted += f.fitted;
        sum.loss_cp += f.loss_cp;
    }
    return sum;
}

FitReport fit_decision(const std::vector<FitPosition>& positions, const LineLookup& lines, const FitOptions& options) {
    FitReport report;
    const int folds = std::max(2, options.folds);
    const auto prepared = prepare(positions, lines, folds, report.skipped);

    // Out-of-fold weights for every penalty; on them the first loss limit
    // within the loss allowed, replaced by another only when that one is
    // clearly better; then the penalty whose choice matched most often.
    std::optional<Trial> best;
    for (const double penalty : options.penalties) {
        std::vector<std::vector<double>> fold_weights;
        for (int f = 0; f < folds; ++f)
            fold_weights.push_back(fit_conditional_logit(choice_data(prepared, f), penalty).weights);
        std::optional<Trial> reference, chosen;
        for (const int limit : options.loss_limits_cp) {
            Trial trial;
            trial.folds.resize(static_cast<std::size_t>(folds));
            trial.loss_limit_cp = limit;
            for (const auto& p : prepared) {
                const auto model = model_of(fold_weights[static_cast<std::size_t>(p.fold)], limit, options);
                trial.matched.push_back(tally(model, p, trial.folds[static_cast<std::size_t>(p.fold)]) ? 1 : 0);
            }
            long long loss = 0;
            for (const auto& f : trial.folds) loss += f.loss_cp;
            if (!prepared.empty() &&
                static_cast<double>(loss) / static_cast<double>(prepared.size()) > options.max_average_loss_cp)
                continue;
            if (!reference) {
                reference = chosen = trial;
            } else if (clearly_better(reference->matched, trial.matched) && trial.fitted() > chosen->fitted()) {
                chosen = std::move(trial);
            }
        }
        if (chosen && (!best || chosen->fitted() > best->fitted())) {
            best = std::move(chosen);
            report.penalty = penalty;
        }
    }
    if (best) {
        report.folds = best->folds;
        report.loss_limit_cp = best->loss_limit_cp;
    }
    if (!best) {
        // No setting stays within the loss allowed: the first line it is.
        report.model = model_of(std::vector<double>(CANDIDATE_FEATURES, 0.0), 0, options);
        return report;
    }
    report.model = model_of(fit_conditional_logit(choice_data(prepared, -1), report.penalty).weights,
                            report.loss_limit_cp, options);
    report.model.style_weight = style_share(report.model, prepared);
    report.model.penalty = report.penalty;
    choose_book(prepared, *best, options, report);
    return report;
}

}  // namespace ostrimel::learn
