/*
 * Scores candidate moves by learned rules and derives loss thresholds and deviation rates from a
 * decision formula. Loading reduces four config documents to JSON objects and hands them to three
 * scorers. To score a move, its attribute names are looked up as keys in a rule mapping, the
 * boosts of the matching rules are added, and the limited sum is returned with a short reason. The
 * two rule scorers read the same kinds of rule on different scales, so a boost cannot be carried
 * from one mapping to the other unchanged.
 */
#include "style/scorers.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "analysis/classifiers.h"
#include "knowledge/personality_db.h"
#include "platform/log.h"

namespace ostrimel::style {

namespace {

// A numeric member of a rule object: `fallback` when absent, no value when it
// is present but not a number (the rule is then unusable).
std::optional<double> number_member(const Json& rule, std::string_view name, double fallback) {
    const auto it = rule.find(name);
    if (it == rule.end()) return fallback;
    // A null is present without being a number, so it spoils the rule instead of selecting the
    // fallback.
    if (!it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Plain number rules and rules without a usable count weigh 0, so in the merge they cannot
// displace a rule with a count of 0 or more.
double rule_count(const Json& rule) {
    if (!rule.is_object()) return 0.0;
    return number_member(rule, "count", 0.0).value_or(0.0);
}

// A plain number rule: a tenth of how far the ratio exceeds 1.
double ratio_boost(double ratio) { return ratio > 1.0 ? 0.1 * (ratio - 1.0) : 0.0; }

// The style-rules reading of a rule: boost scaled by 0.1, else the ratio.
std::optional<double> style_rule_boost(const Json& rule) {
    if (rule.is_number()) return ratio_boost(rule.get<double>());
    if (!rule.is_object()) return std::nullopt;
    // A boost member takes precedence over ratio, and when it is not a number the ratio is not
    // tried instead. A boost of 0.8 gives 0.08.
    if (rule.contains("boost")) {
        const auto boost = number_member(rule, "boost", 0.0);
        return boost ? std::optional(0.1 * *boost) : std::nullopt;
    }
    // Unlike a plain number, a ratio member below 1 gives a negative boost: 0.5 becomes -0.05.
    // With neither member present the result is 0.
    const auto ratio = number_member(rule, "ratio", 1.0);
    return ratio ? std::optional(0.1 * (*ratio - 1.0)) : std::nullopt;
}

// The comprehensive reading of a rule: boost unscaled (0.1 by default).
std::optional<double> comprehensive_rule_boost(const Json& rule) {
    if (rule.is_number()) return ratio_boost(rule.get<double>());
    if (!rule.is_object()) return std::nullopt;
    // The ratio member is not read here: an object holding only a ratio of 3 gets the default 0.1.
    return number_member(rule, "boost", 0.1);
}

// The count is cut to the list's length, so the end iterator never runs past a shorter list.
std::string join_first(const std::vector<std::string>& items, std::size_t count, std::string_view separator) {
    const auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size()));
    return fmt::format("{}", fmt::join(items.begin(), end, separator));
}

// A value that should be a JSON object; anything else counts as empty.
Json object_or_empty(Json value, std::string_view what) {
    if (value.is_object()) return value;
    if (!value.is_null()) log::warning("Ignoring {}: not a JSON object", what);
    return Json::object();
}

Json rules_mapping(const Json& document, std::string_view key) {
    if (!document.is_object()) return object_or_empty(document, key);
    // Two layouts are accepted: the mapping itself, or a document wrapping it under "rules". Once
    // that key exists, its neighbours are ignored.
    const auto it = document.find("rules");
    if (it == document.end()) return document;
    return object_or_empty(*it, fmt::format("{} rules", key));
}

// The boost sums all matches, while the text names at most the first two.
struct AppliedRules {
    double boost = 0.0;
    std::string text;
};

AppliedRules apply_rules(const Json& rules, const std::vector<std::string_view>& attributes,
                         std::string_view primary) {
    AppliedRules applied;
    // Loading checks the conditional mapping but not the entry of each situation, so an entry that
    // is not an object ends here without a boost.
    if (!rules.is_object()) return applied;
    std::vector<std::string> matched;
    for (const std::string_view attribute : attributes) {
        const auto it = rules.find(attribute);
        if (it == rules.end()) continue;
        const auto boost = comprehensive_rule_boost(*it);
        // Negative boosts count; only zero and unusable ones are left out of the sum and the text.
        if (!boost || *boost == 0.0) continue;
        applied.boost += *boost;
        matched.emplace_back(attribute);
    }
    // The primary type's rule comes on top of the attribute rules: 0.2 from an attribute and 0.1
    // from the type make 0.3. The text shows the type without its prefix.
    if (const auto it = rules.find(fmt::format("type_{}", primary)); it != rules.end()) {
        const double boost = comprehensive_rule_boost(*it).value_or(0.0);
        if (boost != 0.0) {
            applied.boost += boost;
            matched.emplace_back(primary);
        }
    }
    applied.text = join_first(matched, 2, ",");
    return applied;
}

bool has(const std::vector<std::string_view>& attributes, std::string_view name) {
    return std::find(attributes.begin(), attributes.end(), name) != attributes.end();
}

// A member of a formula sub-object as a number, `fallback` when absent or not a number.
double formula_number(const Json& formula, std::string_view member, std::string_view name, double fallback) {
    // More lenient than number_member: a member of the wrong kind, null included, also gives the
    // fallback.
    const auto outer = formula.find(member);
    if (outer == formula.end() || !outer->is_object()) return fallback;
    const auto inner = outer->find(name);
    return inner != outer->end() && inner->is_number() ? inner->get<double>() : fallback;
}

}  // namespace

// --- StyleRulesScorer ---------------------------------------------------------

StyleRulesScorer::StyleRulesScorer(Json rules, const Json& db_rules) : rules_(object_or_empty(std::move(rules), "style rules")) {
    if (!db_rules.is_object()) return;
    // A replacement takes over the whole rule; members are not merged. Counts of 5 and 5 keep the
    // present rule, 5 and 6 replace it.
    for (const auto& [name, rule] : db_rules.items()) {
        const auto present = rules_.find(name);
        if (present == rules_.end()) {
            rules_[name] = rule;
        } else if (rule_count(rule) > rule_count(*present)) {
            *present = rule;
        }
    }
}

RuleScore StyleRulesScorer::score_move(const chess::Board& board, chess::Move move) const {
    const auto attributes = analysis::classify_move_attributes(board, move);
    double total = 0.0;
    std::vector<std::string> entries;
    for (const std::string_view attribute : attributes) {
        const auto it = rules_.find(attribute);
        if (it == rules_.end()) continue;
        const auto boost = style_rule_boost(*it);
        // Rules that speak against a move are dropped here, so the total cannot fall below 0 and
        // needs only an upper limit.
        if (!boost || *boost <= 0.0) continue;
        total += *boost;
        entries.push_back(fmt::format("{}={:.2f}", attribute, *boost));
    }
    // The reason keeps the single boosts as they were before the cap: 0.30 and 0.40 are both shown
    // although the total is 0.5.
    total = std::min(0.5, total);
    return {total, entries.empty() ? "no style match" : join_first(entries, 3, ", ")};
}

// --- ComprehensiveStyleScorer ---------------------------------------------------

ComprehensiveStyleScorer::ComprehensiveStyleScorer(Json conditional, Json global)
    : conditional_rules(object_or_empty(std::move(conditional), "conditional_rules")),
      global_rules(object_or_empty(std::move(global), "global_rules")) {}

RuleScore ComprehensiveStyleScorer::score_move(const chess::Board& board, chess::Move move,
                                               std::optional<chess::Move> engine_move) const {
    const std::string situation = analysis::make_situation_key(board);
    const auto attributes = analysis::classify_move_attributes(board, move);
    const std::string_view primary = analysis::classify_move_primary_type(board, move);
    double total = 0.0;
    std::vector<std::string> notes;

    // A situation whose boosts cancel out to 0 leaves no note and so counts as having given
    // nothing, which lets the global rules in.
    if (const auto it = conditional_rules.find(situation); it != conditional_rules.end()) {
        const AppliedRules applied = apply_rules(*it, attributes, primary);
        if (applied.boost != 0.0) {
            total += applied.boost;
            notes.push_back(fmt::format("situation({})", applied.text));
        }
    }
    if (notes.empty() && !global_rules.empty()) {
        const AppliedRules applied = apply_rules(global_rules, attributes, primary);
        if (applied.boost != 0.0) {
            // A global boost of 0.4 thus adds 0.28.
            total += 0.7 * applied.boost;
            notes.push_back(fmt::format("global({})", applied.text));
        }
    }
    // At most one departure bonus is given. Quiet over capture is tested first, so a move that is
    // also a prophylactic pawn move then gets 0.1, not 0.15.
    if (engine_move && *engine_move != move) {
        const auto engine_attributes = analysis::classify_move_attributes(board, *engine_move);
        if (has(attributes, "quiet") && has(engine_attributes, "capture")) {
            total += 0.1;
            notes.emplace_back("quiet_over_capture");
        } else if (has(attributes, "prophylactic_pawn")) {
            total += 0.15;
            notes.emplace_back("prophylactic_choice");
        }
    }
    // The limits apply after the departure bonus: -0.5 from the rules plus 0.15 is -0.35 and is
    // returned as -0.2.
    total = std::clamp(total, -0.2, 0.5);
    return {total, notes.empty() ? "no match" : join_first(notes, 3, ", ")};
}

// --- DecisionFormulaScorer --------------------------------------------------------

DecisionFormulaScorer::DecisionFormulaScorer(Json document)
    : formula(object_or_empty(std::move(document), "decision_formula")) {}

int DecisionFormulaScorer::get_acceptable_threshold(int eval, int piece_count) const {
    if (formula.empty()) return 25;
    // Band of the evaluation: its member of position_adaptive and the
    // adjustment used when the member is missing.
    const auto [member, fallback] = eval >= 300    ? std::pair<std::string_view, double>{"when_winning_big", 73}
                                    : eval >= 100  ? std::pair<std::string_view, double>{"when_winning", 36}
                                    : eval >= -100 ? std::pair<std::string_view, double>{"when_equal", 9}
                                    : eval >= -300 ? std::pair<std::string_view, double>{"when_losing", -2}
                                                   : std::pair<std::string_view, double>{"when_losing_big", -25};
    // Without members in the formula, an evaluation of 150 gives 25 + 36 = 61. With 30 pieces on
    // the board, half of the multiplier's excess over 1 is applied: 61 * 1.115 = 68.015, returned
    // as 68.
    double base = 25 + formula_number(formula, "position_adaptive", member, fallback);
    if (piece_count > 24) {
        const double multiplier = formula_number(formula, "complexity", "complexity_multiplier", 1.23);
        base *= 1 + (multiplier - 1) * 0.5;
    }
    // The clamp precedes the cast because converting a double outside the range of int is
    // undefined. The floor then lifts, for example, 25 - 25 = 0 to 10.
    return std::max(10, static_cast<int>(std::clamp(base, -1e9, 1e9)));
}

double DecisionFormulaScorer::get_complexity_factor(int piece_count) const {
    if (formula.empty()) return 0.3;
    // Positions count as complex from 21 pieces here, but only from 25 in
    // get_acceptable_threshold.
    if (piece_count > 20) return formula_number(formula, "complexity", "deviation_rate_complex", 0.34);
    return formula_number(formula, "complexity", "deviation_rate_simple", 0.27);
}

Json DecisionFormulaScorer::get_harmonics_weights() const {
    const auto it = formula.find("harmonics_weights");
    // Only a missing member becomes an empty object; a null or another kind is returned as stored,
    // so callers have to check the type.
    return it == formula.end() ? Json::object() : *it;
}

// --- the set --------------------------------------------------------------------------

ScorerSet create_scorers_from_db(const Database& db) {
    const Json style_document = knowledge::_load_config(db, "style_rules");
    const Json db_style_document = knowledge::_load_config(db, "db_style_rules");
    const Json comprehensive = knowledge::_load_config(db, "comprehensive_style");
    const Json decision_formula = knowledge::_load_config(db, "decision_formula");

    Json rules = rules_mapping(style_document, "style_rules");
    Json db_rules = rules_mapping(db_style_document, "db_style_rules");
    Json conditional = Json::object();
    Json global = Json::object();
    if (comprehensive.is_object()) {
        // Checked already here, not just in the scorer's constructor, because the log line below
        // counts its members.
        conditional = object_or_empty(comprehensive.value("conditional_rules", Json::object()), "conditional_rules");
        // "rules" is read only when "global_rules" is missing; a null "global_rules" still wins
        // and ends as an empty mapping. The scorer's constructor checks the kind.
        if (const auto it = comprehensive.find("global_rules"); it != comprehensive.end()) {
            global = *it;
        } else if (const auto rules_it = comprehensive.find("rules"); rules_it != comprehensive.end()) {
            global = *rules_it;
        }
    } else {
        // Called only for its warning, which a null document does not raise.
        static_cast<void>(object_or_empty(comprehensive, "comprehensive_style"));
    }
    // The sizes are logged before the moves below empty these values, so the style rules are
    // counted as they were before the merge.
    log::info("Loaded scorers from DB: {} style rules, {} db rules, {} conditional rules", rules.size(),
              db_rules.size(), conditional.size());
    return ScorerSet{StyleRulesScorer(std::move(rules), db_rules),
                     ComprehensiveStyleScorer(std::move(conditional), std::move(global)),
                     DecisionFormulaScorer(decision_formula)};
}

}  // namespace ostrimel::style
