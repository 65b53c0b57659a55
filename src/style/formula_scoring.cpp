// How well the change of the positional metrics that a move brings about
// fits the player's tendencies: by the signed fixed-harmonics profile when it
// is in use, else by the decision formula's metric weights.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "knowledge/opening_book.h"
#include "platform/log.h"
#include "style/fixed_harmonics.h"
#include "style/style_scoring.h"

namespace ostrimel::style {

namespace {

using analysis::HarmonicsRecord;
using knowledge::MalformedDocument;

// From this many pieces on, a position counts as complex.
constexpr int COMPLEX_PIECE_COUNT = 24;
// The complexity factor of the profile mode, and of the formula mode when
// the formula gives none.
constexpr double DEFAULT_COMPLEXITY_MULTIPLIER = 1.23;

double metric(const HarmonicsRecord& record, std::string_view name) { return record.get(name).value_or(0.0); }

// A null member counts as absent, as everywhere in the stored documents.
double number_in_formula(const Json& value, std::string_view what) {
    if (!value.is_number())
        throw MalformedDocument(fmt::format("decision_formula: {} is {}, not a number", what, value.dump()));
    return value.get<double>();
}

double complexity_multiplier(const Json& formula) {
    const auto complexity = formula.find("complexity");
    if (complexity == formula.end() || complexity->is_null()) return DEFAULT_COMPLEXITY_MULTIPLIER;
    if (!complexity->is_object())
        throw MalformedDocument(fmt::format("decision_formula: complexity is {}, not an object", complexity->dump()));
    const auto multiplier = complexity->find("complexity_multiplier");
    if (multiplier == complexity->end() || multiplier->is_null()) return DEFAULT_COMPLEXITY_MULTIPLIER;
    return number_in_formula(*multiplier, "complexity_multiplier");
}

}  // namespace

double StyleScoring::_score_by_decision_formula_cached(const chess::Board& board, chess::Move /*move*/,
                                                       const HarmonicsRecord& before,
                                                       const HarmonicsRecord& after) const {
    if (scorers_.decision_formula.formula.empty()) return 0.0;
    const double boost = _score_by_harmonics_weights(before, after, board);
    if (boost > 0.05) log::debug("Decision formula (cached): harmonics boost={:.3f}", boost);
    return boost;
}

double StyleScoring::_score_by_harmonics_weights(const HarmonicsRecord& before, const HarmonicsRecord& after,
                                                 const chess::Board& board) const {
    const bool complex = board.piece_count() >= COMPLEX_PIECE_COUNT;
    const auto& profile = settings_.fixed_harmonics_signed;
    if (settings_.use_fixed_harmonics && profile && !profile->empty()) {
        // Deltas stay from White's side whoever moves: the profile was
        // learned from them that way.
        double dot = 0.0;
        for (const auto& [name, tendency] : *profile) dot += tendency * (metric(after, name) - metric(before, name));
        double score = dot * FIXED_HARM_SCALE;
        if (complex) score = score * DEFAULT_COMPLEXITY_MULTIPLIER;
        return std::clamp(score, -FIXED_HARM_CAP, FIXED_HARM_CAP);
    }

    const Json& formula = scorers_.decision_formula.formula;
    const auto weights = formula.find("harmonics_weights");
    if (weights == formula.end() || is_empty_value(*weights)) return 0.0;
    if (!weights->is_object())
        throw MalformedDocument(
            fmt::format("decision_formula: harmonics_weights is {}, not an object", weights->dump()));
    double sum = 0.0;
    for (const std::string_view name : FIXED_HARMONICS_METRICS) {
        const auto entry = weights->find(name);
        const double w = entry == weights->end() || entry->is_null() ? 0.0 : number_in_formula(*entry, name);
        // Only how much the metric moves counts here, not which way.
        if (w > 0.01) sum += w * std::abs(metric(after, name) - metric(before, name)) * 10;
    }
    if (complex) sum = sum * complexity_multiplier(formula);
    return std::min(0.15, sum);
}

}  // namespace ostrimel::style
