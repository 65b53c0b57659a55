// The rule scorers: style rules learned from the player's games turned into
// bonuses for candidate moves, and the player's decision formula. Built once
// from four config documents of the personality database, each read into
// tables of its own at load; read-only after.
//
// Rules mapping: a JSON object from a move attribute name, or "type_"
// followed by a primary type name, to a rule. A rule is a number (how much
// more often than average the player chose such moves) or an object with the
// members boost, ratio and count. A rule member that is not a number makes
// the rule unusable and it is skipped; a document or mapping that is not a
// JSON object counts as empty (with a WARNING at load). A decision formula
// whose complexity or metric weights are of a shape it cannot use is refused
// at load (a WARNING names it) and the scorer works without one.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chess/board.h"
#include "handset/enhanced_formula.h"
#include "platform/sqlite.h"
#include "positional/harmonics.h"

namespace ostrimel::handset {

using Json = nlohmann::ordered_json;
// A bonus and the reason shown for it.
using RuleScore = std::pair<double, std::string>;

// One rule of a rules mapping, read both ways the scorers use it.
struct Rule {
    // What the style-rules scorer adds: a tenth of the boost, else a tenth of
    // how far the ratio (1 when absent) lies above 1; a plain number counts
    // as a ratio above 1 only. None when a member it needs is not a number.
    std::optional<double> style_boost;
    // What the comprehensive scorer adds: the boost as stored (0.1 when
    // absent), or a plain number as above. None likewise.
    std::optional<double> comprehensive_boost;
    // The player's moves it was learned from; 0 when not stored as a number.
    double count = 0.0;

    static Rule from_json(const Json& rule);
};

// A rules mapping in stored order.
class RuleMap {
public:
    RuleMap() = default;
    // The members of a JSON object (anything else gives an empty mapping).
    static RuleMap from_json(const Json& mapping);

    const Rule* find(std::string_view name) const;
    // A rule under a new name goes last; one under a present name takes its place.
    void put(const std::string& name, Rule rule);
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }
    const std::vector<std::pair<std::string, Rule>>& rules() const { return rules_; }

private:
    std::vector<std::pair<std::string, Rule>> rules_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

class RulesScorer {
public:
    // Starts from `rules`; a rule of `db_rules` is added when its name is
    // new, or replaces the present one when its count is strictly greater.
    RulesScorer(const Json& rules, const Json& db_rules);

    // Boost in [0, 0.5]; the reason lists the first three matches or says
    // "no style match". The board is the position before the move.
    RuleScore score_move(const chess::Board& board, chess::Move move) const;

    const RuleMap& rules() const { return rules_; }

private:
    RuleMap rules_;
};

class ComprehensiveScorer {
public:
    ComprehensiveScorer(const Json& conditional_rules, const Json& global_rules);

    // Boost in [-0.2, 0.5]: situation rules first, global rules at 0.7 when
    // those gave nothing, and a bonus for departing from the engine's move
    // in the player's manner.
    RuleScore score_move(const chess::Board& board, chess::Move move,
                         std::optional<chess::Move> engine_move = std::nullopt) const;

    // By situation key; a situation whose rules are not an object has none.
    std::map<std::string, RuleMap, std::less<>> conditional_rules;
    RuleMap global_rules;
};

// The decision formula as its scorers read it.
struct DecisionFormula {
    bool present = false;  // the document has members; without them the defaults hold
    // position_adaptive: the tolerated extra loss by evaluation band, where
    // the member is a number.
    std::optional<double> when_winning_big, when_winning, when_equal, when_losing, when_losing_big;
    // complexity: where the member is a number.
    std::optional<double> deviation_rate_complex, deviation_rate_simple, complexity_multiplier;
    // The weights of positional::PLAYER_METRICS in that order, 0 for one not
    // stored; none without harmonics_weights (or with an empty one).
    std::optional<std::array<double, positional::PLAYER_METRICS.size()>> harmonics_weights;

    bool empty() const { return !present; }
    // Throws MalformedDocument for a complexity that is not an object, a
    // complexity_multiplier that is not a number, harmonics_weights that are
    // not an object, or a weight of one of the ten metrics that is not a number.
    static DecisionFormula from_document(const Json& document);
};

class DecisionFormulaScorer {
public:
    explicit DecisionFormulaScorer(const Json& document);

    // Acceptable evaluation loss in centipawns for the best evaluation and
    // piece count; 25 without a formula, never below 10.
    int get_acceptable_threshold(int eval, int piece_count = 32) const;
    // How often the player deviated from the engine: 0.3 without a formula.
    double get_complexity_factor(int piece_count) const;

    DecisionFormula formula;  // empty when the document was missing or unusable
};

// The engine's scorer set, one member per key: "style_rules",
// "comprehensive", "decision_formula".
struct ScorerSet {
    RulesScorer style_rules;
    ComprehensiveScorer comprehensive;
    DecisionFormulaScorer decision_formula;
};

// Reads "style_rules", "db_style_rules", "comprehensive_style" and
// "decision_formula" and logs "Loaded scorers from DB: ...". Database errors
// are not caught: they fail the personality load.
ScorerSet create_scorers_from_db(const Database& db);

}  // namespace ostrimel::handset
