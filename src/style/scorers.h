// The rule scorers: style rules learned from the player's games turned into
// bonuses for candidate moves, and the player's decision formula. Built once
// from four config documents of the personality database, read-only after.
//
// Rules mapping: a JSON object from a move attribute name, or "type_"
// followed by a primary type name, to a rule. A rule is a number (how much
// more often than average the player chose such moves) or an object with the
// members boost, ratio and count. A rule member that is not a number makes
// the rule unusable and it is skipped; a document or mapping that is not a
// JSON object counts as empty (with a WARNING at load).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "chess/board.h"
#include "platform/sqlite.h"

namespace ostrimel::style {

using Json = nlohmann::ordered_json;
// A bonus and the reason shown for it.
using RuleScore = std::pair<double, std::string>;

class StyleRulesScorer {
public:
    // Starts from `rules`; a rule of `db_rules` is added when its name is
    // new, or replaces the present one when its count is strictly greater.
    StyleRulesScorer(Json rules, const Json& db_rules);

    // Boost in [0, 0.5]; the reason lists the first three matches or says
    // "no style match". The board is the position before the move.
    RuleScore score_move(const chess::Board& board, chess::Move move) const;

    const Json& rules() const { return rules_; }

private:
    Json rules_;
};

class ComprehensiveStyleScorer {
public:
    ComprehensiveStyleScorer(Json conditional_rules, Json global_rules);

    // Boost in [-0.2, 0.5]: situation rules first, global rules at 0.7 when
    // those gave nothing, and a bonus for departing from the engine's move
    // in the player's manner.
    RuleScore score_move(const chess::Board& board, chess::Move move,
                         std::optional<chess::Move> engine_move = std::nullopt) const;

    Json conditional_rules;
    Json global_rules;
};

class DecisionFormulaScorer {
public:
    explicit DecisionFormulaScorer(Json formula);

    // Acceptable evaluation loss in centipawns for the best evaluation and
    // piece count; 25 without a formula, never below 10.
    int get_acceptable_threshold(int eval, int piece_count = 32) const;
    // How often the player deviated from the engine: 0.3 without a formula.
    double get_complexity_factor(int piece_count) const;
    // The formula's harmonics_weights member, or an empty object.
    Json get_harmonics_weights() const;

    Json formula;  // an empty object when the document was missing or unusable
};

// The engine's scorer set, one member per key: "style_rules",
// "comprehensive", "decision_formula".
struct ScorerSet {
    StyleRulesScorer style_rules;
    ComprehensiveStyleScorer comprehensive;
    DecisionFormulaScorer decision_formula;
};

// Reads "style_rules", "db_style_rules", "comprehensive_style" and
// "decision_formula" and logs "Loaded scorers from DB: ...". Database errors
// are not caught: they fail the personality load.
ScorerSet create_scorers_from_db(const Database& db);

}  // namespace ostrimel::style
