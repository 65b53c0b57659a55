#include "handset/personality.h"

#include <stdexcept>
#include <string>

#include "platform/log.h"

#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::handset {

namespace {

using knowledge::layout::doc::CAUSALITY;
using knowledge::layout::doc::ENHANCED_FORMULA;

std::optional<positional::WeightTable> table_of(const std::optional<WeightMap>& weights) {
    if (!weights) return std::nullopt;
    return positional::WeightTable(weights->begin(), weights->end());
}

std::optional<positional::CausalityMatcher> read_causality(const Database& db) {
    const auto text = knowledge::read_config_text(db, CAUSALITY);
    if (!text) return std::nullopt;
    // The document is read under the default player key whatever the
    // player: the links were learned under it.
    return positional::CausalityMatcher::from_json_string(std::string(knowledge::layout::DEFAULT_PLAYER_KEY), *text);
}

}  // namespace

Personality::Personality(const Database& db, const std::optional<WeightMap>& harmonics_weights)
    : Personality(db, harmonics_weights, knowledge::read_config_text(db, ENHANCED_FORMULA)) {}

// Without given weights the enhanced formula's weigh the harmonics when the
// database holds that document at all; else the harmonics engine's defaults.
Personality::Personality(const Database& db, const std::optional<WeightMap>& harmonics_weights,
                         const std::optional<std::string>& formula_text)
    : enhanced_formula_(formula_text ? EnhancedFormulaScorer::from_json_string(*formula_text)
                                     : EnhancedFormulaScorer()),
      harmonics_(table_of(harmonics_weights ? harmonics_weights
                          : formula_text    ? std::optional(enhanced_formula_.get_harmonics_weights())
                                            : std::nullopt)),
      causality_(read_causality(db)),
      matchers_(knowledge::create_matchers_from_db(db)),
      scorers_(create_scorers_from_db(db)) {}

}  // namespace ostrimel::handset
