/*
 * Each analysed player move is folded into running totals, which the const methods turn into
 * rounded figures on request. add skips moves without evaluations, books the loss under its band,
 * places the move among the engine's lines and then hands it to the conditional ranks. positions_
 * counts the moves accepted and is the shared denominator of the rank shares and the outside
 * share.
 */
#include "learn/formula_stats.h"

#include <algorithm>
#include <string>

namespace ostrimel::learn {

namespace layout = knowledge::layout;

// Each lower bound belongs to its band: 300 falls in the first, 299 and 100 in the second, -100 in
// the third, -300 in the fourth and -301 in the last.
std::string_view eval_band(int best_eval) {
    if (best_eval >= 300) return EVAL_BANDS[0];
    if (best_eval >= 100) return EVAL_BANDS[1];
    if (best_eval >= -100) return EVAL_BANDS[2];
    if (best_eval >= -300) return EVAL_BANDS[3];
    return EVAL_BANDS[4];
}

void FormulaStats::add(const PlayerMove& pm) {
    if (pm.evals.empty() || !pm.played_eval || pm.engine_lines == 0) return;
    ++positions_;
    const int best = pm.evals.front();
    // A move scored above the first line counts as no loss, not a negative one: best 120 and
    // played 70 give 50, played 150 gives 0.
    const double loss = std::max(0, best - *pm.played_eval);
    Mean& band = loss_by_band_[std::string(eval_band(best))];
    band.sum += loss;
    ++band.count;
    loss_.sum += loss;
    ++loss_.count;

    // Only the engine's own lines are searched, because the learner may append the played move
    // behind them. A miss leaves rank equal to engine_lines, which counts both as outside and as a
    // deviation.
    const auto it = std::find(pm.alternatives.begin(), pm.alternatives.begin() + pm.engine_lines, pm.ply.move);
    const auto rank = it - pm.alternatives.begin();  // 0 for the engine's first choice
    if (rank < pm.engine_lines) {
        if (rank < 5) ++rank_counts_[static_cast<std::size_t>(rank)];
    } else {
        ++outside_lines_;
    }
    Mean& deviation = pm.ply.before.piece_count() > 20 ? deviation_complex_ : deviation_simple_;
    deviation.sum += rank == 0 ? 0.0 : 1.0;
    ++deviation.count;
    add_conditional_ranks(pm);
}

void FormulaStats::add_conditional_ranks(const PlayerMove& pm) {
    if (pm.engine_lines < 4) return;
    const auto metrics_after = [&](std::size_t line) {
        chess::Board after = pm.ply.before;
        after.push(pm.alternatives[line]);
        return harmonics_.analyze(after).values();
    };
    // The metrics favour White when positive; the player's side decides the sign.
    const double side = pm.ply.before.turn() == chess::Color::White ? 1.0 : -1.0;
    const auto first = metrics_after(0);
    const std::array<std::array<double, positional::RECORD_VALUES>, 2> lines = {metrics_after(2), metrics_after(3)};
    for (ConditionalRank& c : conditional_) {
        const auto key = std::find(positional::HARMONICS_KEYS.begin(), positional::HARMONICS_KEYS.end(), c.metric);
        const auto m = static_cast<std::size_t>(key - positional::HARMONICS_KEYS.begin());
        // For Black a metric falling from 0.4 to 0.1 is a gain, as -1 * (0.1 - 0.4) = 0.3. An
        // unchanged metric is no offer.
        if (side * (lines[c.rank - 2][m] - first[m]) <= 0.0) continue;
        ++c.offered;
        if (pm.alternatives[c.rank] == pm.ply.move) ++c.chosen;
    }
}

Json FormulaStats::position_adaptive() const {
    Json doc = Json::object();
    if (positions_ == 0) return doc;
    for (const std::string_view band : EVAL_BANDS) {
        const auto it = loss_by_band_.find(band);
        if (it != loss_by_band_.end()) doc[band] = rounded(it->second.value(), 2);
    }
    return doc;
}

Json FormulaStats::rank_tolerance() const {
    Json doc = Json::object();
    if (positions_ == 0) return doc;
    for (std::size_t i = 0; i < rank_counts_.size(); ++i) {
        // The shares add up to less than 100 when some moves ranked sixth or lower or lay outside
        // the lines.
        doc["rank_" + std::to_string(i + 1) + "_pct"] =
            rounded(100.0 * static_cast<double>(rank_counts_[i]) / static_cast<double>(positions_), 2);
    }
    for (const ConditionalRank& c : conditional_) {
        if (c.offered > 0)
            doc[c.field] = rounded(100.0 * static_cast<double>(c.chosen) / static_cast<double>(c.offered), 2);
    }
    return doc;
}

Json FormulaStats::complexity() const {
    Json doc = Json::object();
    if (positions_ == 0) return doc;
    const double complex_rate = deviation_complex_.value();
    // A Mean without samples reads 0, so without simple positions the multiplier below stays at
    // the neutral 1.0. Rates of 0.6 and 0.4 give 1.5.
    const double simple_rate = deviation_simple_.value();
    doc[layout::formula::DEVIATION_RATE_COMPLEX] = rounded(complex_rate);
    doc[layout::formula::DEVIATION_RATE_SIMPLE] = rounded(simple_rate);
    // How much more freely he deviated in crowded positions than in simple ones.
    doc[layout::formula::COMPLEXITY_MULTIPLIER] = simple_rate > 0.0 ? rounded(complex_rate / simple_rate) : 1.0;
    return doc;
}

double FormulaStats::avg_sacrifice() const { return rounded(loss_.value(), 2); }

// A fraction, unlike the percentages above: 12 outside moves in 80 positions give 0.15.
double FormulaStats::neither_rate() const {
    return positions_ == 0 ? 0.0 : rounded(static_cast<double>(outside_lines_) / static_cast<double>(positions_));
}

}  // namespace ostrimel::learn
