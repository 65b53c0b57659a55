// The personality as style scoring reads it: its components built from the
// personality database when it loads, in the order their log lines come in
// (the enhanced formula, the harmonics engine, the causality matcher, the
// five matchers, the rule scorers). Each config document is read into
// tables of its own as its component is built; one of a shape its reader
// cannot use is refused there with a WARNING that names it, and that part of
// the personality is left out.
//
// Contracts: read-only once built. Neither copyable nor movable: the matchers
// keep the database's address, and scorings keep the components'. The
// database must outlive it.
#pragma once

#include <optional>
#include <string>

#include "handset/candidate_scoring.h"
#include "handset/enhanced_formula.h"
#include "handset/scorers.h"
#include "knowledge/matchers.h"
#include "platform/sqlite.h"
#include "positional/causality_matcher.h"
#include "positional/harmonics.h"

namespace ostrimel::handset {

class Personality {
public:
    // `harmonics_weights`, when given, weigh the harmonics instead of the
    // enhanced formula's weights (the fixed-harmonics profile's magnitudes).
    // Database faults (a missing table, a file that is no database) throw.
    explicit Personality(const Database& db, const std::optional<WeightMap>& harmonics_weights = std::nullopt);
    Personality(const Personality&) = delete;
    Personality& operator=(const Personality&) = delete;

    const EnhancedFormulaScorer& enhanced_formula() const { return enhanced_formula_; }
    const positional::HarmonicsEngine& harmonics() const { return harmonics_; }
    // Null when the database holds no usable causality document.
    const positional::CausalityMatcher* causality_matcher() const { return causality_ ? &*causality_ : nullptr; }
    const knowledge::Matchers& matchers() const { return matchers_; }
    const ScorerSet& scorers() const { return scorers_; }

    // What a CandidateScoring over this personality reads.
    ScoringComponents scoring_components() const {
        return {harmonics_, matchers_, scorers_, enhanced_formula_, causality_matcher()};
    }

private:
    Personality(const Database& db, const std::optional<WeightMap>& harmonics_weights,
                const std::optional<std::string>& formula_text);

    EnhancedFormulaScorer enhanced_formula_;
    positional::PlayerHarmonicsEngine harmonics_;
    std::optional<positional::CausalityMatcher> causality_;
    knowledge::Matchers matchers_;
    ScorerSet scorers_;
};

}  // namespace ostrimel::handset
