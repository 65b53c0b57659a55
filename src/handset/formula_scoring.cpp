// How well the change of the positional metrics that a move brings about
// fits the player's tendencies: by the signed fixed-harmonics profile when it
// is in use, else by the decision formula's metric weights.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "handset/candidate_scoring.h"
#include "handset/fixed_harmonics.h"
#include "platform/log.h"

namespace ostrimel::handset {

namespace {

using positional::HarmonicsRecord;

// From this many pieces on, a position counts as complex.
constexpr int COMPLEX_PIECE_COUNT = 24;
// The complexity factor of the profile mode, and of the formula mode when
// the formula gives none.
constexpr double DEFAULT_COMPLEXITY_MULTIPLIER = 1.23;

double metric(const HarmonicsRecord& record, std::string_view name) { return record.get(name).value_or(0.0); }

}  // namespace

double CandidateScoring::score_by_decision_formula_cached(const chess::Board& board, chess::Move /*move*/,
                                                          const HarmonicsRecord& before,
                                                          const HarmonicsRecord& after) const {
    if (scorers_.decision_formula.formula.empty()) return 0.0;
    const double boost = score_by_harmonics_weights(before, after, board);
    if (boost > 0.05) log::debug("Decision formula (cached): harmonics boost={:.3f}", boost);
    return boost;
}

double CandidateScoring::score_by_harmonics_weights(const HarmonicsRecord& before, const HarmonicsRecord& after,
                                                    const chess::Board& board) const {
    const bool complex = board.piece_count() >= COMPLEX_PIECE_COUNT;
    const auto& profile = settings_.fixed_harmonics_signed;
    if (profile && !profile->empty()) {
        // Deltas stay from White's side whoever moves: the profile was
        // learned from them that way.
        double dot = 0.0;
        for (const auto& [name, tendency] : *profile) dot += tendency * (metric(after, name) - metric(before, name));
        double score = dot * FIXED_HARM_SCALE;
        if (complex) score = score * DEFAULT_COMPLEXITY_MULTIPLIER;
        return std::clamp(score, -FIXED_HARM_CAP, FIXED_HARM_CAP);
    }

    const DecisionFormula& formula = scorers_.decision_formula.formula;
    if (!formula.harmonics_weights) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < positional::PLAYER_METRICS.size(); ++i) {
        const std::string_view name = positional::PLAYER_METRICS[i];
        const double w = (*formula.harmonics_weights)[i];
        // Only how much the metric moves counts here, not which way.
        if (w > 0.01) sum += w * std::abs(metric(after, name) - metric(before, name)) * 10;
    }
    if (complex) sum = sum * formula.complexity_multiplier.value_or(DEFAULT_COMPLEXITY_MULTIPLIER);
    return std::min(0.15, sum);
}

}  // namespace ostrimel::handset
