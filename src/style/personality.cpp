/*
 * Assembles a player's personality from the documents of one database: formula scorer, harmonics
 * weights, causality links, matchers, rule scorers and an optional fitted model. The enhanced
 * formula's text is read once and passed to a second constructor, because it decides both the
 * formula scorer and the fallback for the harmonics weights. A missing causality or fitted
 * document leaves its part without a value.
 */
#include "style/personality.h"

#include <stdexcept>
#include <string>

#include "platform/log.h"

#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::style {

namespace {

using knowledge::layout::doc::CAUSALITY;
using knowledge::layout::doc::ENHANCED_FORMULA;

// An empty map still becomes a table; only an absent one leaves the choice to the harmonics
// engine's defaults.
std::optional<analysis::WeightTable> table_of(const std::optional<WeightMap>& weights) {
    if (!weights) return std::nullopt;
    return analysis::WeightTable(weights->begin(), weights->end());
}

// Nothing is caught here, so a parse error would end the construction of the personality.
std::optional<analysis::CausalityMatcher> read_causality(const Database& db) {
    const auto text = knowledge::read_config_text(db, CAUSALITY);
    if (!text) return std::nullopt;
    // The document is read under the default player key whatever the
    // player: the links were learned under it.
    return analysis::CausalityMatcher::from_json_string(std::string(knowledge::layout::DEFAULT_PLAYER_KEY), *text);
}

}  // namespace

std::optional<FittedModel> read_fitted_model(const Database& db) {
    using knowledge::layout::doc::FITTED_DECISION;
    const auto text = knowledge::read_config_text(db, FITTED_DECISION);
    if (!text) return std::nullopt;
    // Only parsing is guarded: a bad document is reported and then counts as absent, while an
    // error from the read above reaches the caller.
    try {
        return FittedModel::from_json(*text);
    } catch (const std::exception& e) {
        knowledge::refuse_document(FITTED_DECISION, e.what());
        return std::nullopt;
    }
}

// The constructor below reads enhanced_formula_ while initialising harmonics_, so the class has to
// declare enhanced_formula_ first: members are built in declaration order.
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
      scorers_(create_scorers_from_db(db)),
      fitted_(read_fitted_model(db)) {
    if (fitted_) {
        log::info("Fitted decision: style weight {:.2f}, search {}x{:.2f} then {} lines, max loss {}cp",
                  fitted_->style_weight, fitted_->search.deep_multipv, fitted_->search.deep_share,
                  fitted_->search.wide_multipv, fitted_->max_loss_cp);
    }
}

}  // namespace ostrimel::style
