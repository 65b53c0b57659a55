/*
 * Turns stored style documents into bonuses for candidate moves and into the evaluation loss the
 * player would tolerate. create_scorers_from_db loads four documents, picks out their rule
 * mappings and hands them to the three scorers, where Rule::from_json works out the boosts once so
 * that scoring needs lookups and sums but no JSON. Both rule scorers classify the move on the
 * board before it is played, look up its attributes in a RuleMap and limit the sum. Malformed
 * rules drop out one by one, whereas a decision formula with an unusable complexity or weights is
 * dropped whole.
 */
#include "handset/scorers.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "knowledge/errors.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "positional/classifiers.h"
#include "positional/harmonics.h"

namespace ostrimel::handset {

namespace {

namespace key = knowledge::layout;

// A numeric member of a rule object: `fallback` when absent, no value when it
// is present but not a number (the rule is then unusable).
std::optional<double> number_member(const Json& rule, std::string_view name, double fallback) {
    const auto it = rule.find(name);
    if (it == rule.end()) return fallback;
    if (!it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A plain number rule: a tenth of how far the ratio exceeds 1.
double ratio_boost(double ratio) { return ratio > 1.0 ? 0.1 * (ratio - 1.0) : 0.0; }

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

// Accepts two layouts: the rules under a list member, or the document itself as the mapping. Once
// the list member exists it is used whatever its shape, so a broken one yields no rules at all.
Json rules_mapping(const Json& document, std::string_view document_key) {
    if (!document.is_object()) return object_or_empty(document, document_key);
    const auto it = document.find(key::rules::LIST);
    if (it == document.end()) return document;
    return object_or_empty(*it, fmt::format("{} rules", document_key));
}

struct AppliedRules {
    double boost = 0.0;
    std::string text;
};

// Adds up the comprehensive boosts of the attributes and of the primary type, negative ones
// included. Attributes with 0.2 and -0.05 and a type rule of 0.1 give 0.25; the text names the two
// attributes and leaves out the type, though its boost is counted.
AppliedRules apply_rules(const RuleMap& rules, const std::vector<std::string_view>& attributes,
                         std::string_view primary) {
    AppliedRules applied;
    std::vector<std::string> matched;
    for (const std::string_view attribute : attributes) {
        const Rule* rule = rules.find(attribute);
        if (!rule || !rule->comprehensive_boost || *rule->comprehensive_boost == 0.0) continue;
        applied.boost += *rule->comprehensive_boost;
        matched.emplace_back(attribute);
    }
    if (const Rule* rule = rules.find(fmt::format("{}{}", key::rules::TYPE_PREFIX, primary))) {
        const double boost = rule->comprehensive_boost.value_or(0.0);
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

// A member of a formula sub-object when it is a number.
std::optional<double> formula_number(const Json& formula, std::string_view member, std::string_view name) {
    const auto outer = formula.find(member);
    if (outer == formula.end() || !outer->is_object()) return std::nullopt;
    const auto inner = outer->find(name);
    if (inner == outer->end() || !inner->is_number()) return std::nullopt;
    return inner->get<double>();
}

// A member that is present and not null.
const Json* stored(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

// --- rules --------------------------------------------------------------------

Rule Rule::from_json(const Json& rule) {
    Rule read;
    if (rule.is_number()) {
        // A bare number feeds both scorers alike: 1.4 gives 0.04, and 0.8 gives 0 rather than a
        // penalty.
        read.style_boost = read.comprehensive_boost = ratio_boost(rule.get<double>());
        return read;
    }
    if (!rule.is_object()) return read;
    // A boost member takes precedence over the ratio even when it is not a number; style_boost
    // then stays empty and the ratio is not consulted. A boost of 0.5 gives a style boost of 0.05.
    if (rule.contains(key::rules::BOOST)) {
        const auto boost = number_member(rule, key::rules::BOOST, 0.0);
        if (boost) read.style_boost = 0.1 * *boost;
    } else if (const auto ratio = number_member(rule, key::rules::RATIO, 1.0)) {
        // Unlike a bare number, a ratio below 1 goes negative here: 0.6 gives -0.04, which
        // RulesScorer::score_move skips.
        read.style_boost = 0.1 * (*ratio - 1.0);
    }
    // The ratio plays no part in this reading: an object with a ratio of 3 and no boost gives 0.1
    // here but 0.2 as style boost.
    read.comprehensive_boost = number_member(rule, key::rules::BOOST, 0.1);
    read.count = number_member(rule, key::rules::COUNT, 0.0).value_or(0.0);
    return read;
}

RuleMap RuleMap::from_json(const Json& mapping) {
    RuleMap rules;
    if (!mapping.is_object()) return rules;
    for (const auto& [name, rule] : mapping.items()) rules.put(name, Rule::from_json(rule));
    return rules;
}

// The pointer leads into the rule list, so a later put under a new name may move the list and
// leave it dangling. Null means no such rule.
const Rule* RuleMap::find(std::string_view name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &rules_[it->second].second;
}

void RuleMap::put(const std::string& name, Rule rule) {
    // The size before the append is the position the new rule will get. For a name already
    // present, emplace changes nothing and returns the old entry, so a replaced rule keeps its
    // place in the order.
    const auto [it, added] = index_.emplace(name, rules_.size());
    if (added) {
        rules_.emplace_back(name, rule);
    } else {
        rules_[it->second].second = rule;
    }
}

// --- RulesScorer ---------------------------------------------------------

RulesScorer::RulesScorer(const Json& rules, const Json& db_rules)
    : rules_(RuleMap::from_json(object_or_empty(rules, "style rules"))) {
    const RuleMap learned = RuleMap::from_json(db_rules);
    for (const auto& [name, rule] : learned.rules()) {
        const Rule* present = rules_.find(name);
        // Equal counts keep the present rule: 40 against 40 changes nothing, 41 replaces it. The
        // boosts are not compared, so a higher count wins even if its rule is unusable.
        if (!present || rule.count > present->count) rules_.put(name, rule);
    }
}

RuleScore RulesScorer::score_move(const chess::Board& board, chess::Move move) const {
    const auto attributes = positional::classify_move_attributes(board, move);
    double total = 0.0;
    std::vector<std::string> entries;
    for (const std::string_view attribute : attributes) {
        const Rule* rule = rules_.find(attribute);
        if (!rule || !rule->style_boost || *rule->style_boost <= 0.0) continue;
        total += *rule->style_boost;
        entries.push_back(fmt::format("{}={:.2f}", attribute, *rule->style_boost));
    }
    // The cap applies to the sum of all matches: two rules of 0.3 give 0.5, while the reason still
    // shows 0.30 for each.
    total = std::min(0.5, total);
    return {total, entries.empty() ? "no style match" : join_first(entries, 3, ", ")};
}

// --- ComprehensiveScorer ---------------------------------------------------

ComprehensiveScorer::ComprehensiveScorer(const Json& conditional, const Json& global) {
    // Kept in a named variable because items() refers to the object rather than copying it, so the
    // object must live through the loop.
    const Json situations = object_or_empty(conditional, key::comprehensive::CONDITIONAL_RULES);
    for (const auto& [situation, rules] : situations.items())
        conditional_rules.emplace(situation, RuleMap::from_json(rules));
    global_rules = RuleMap::from_json(object_or_empty(global, key::comprehensive::GLOBAL_RULES));
}

RuleScore ComprehensiveScorer::score_move(const chess::Board& board, chess::Move move,
                                          std::optional<chess::Move> engine_move) const {
    const std::string situation = positional::make_situation_key(board);
    const auto attributes = positional::classify_move_attributes(board, move);
    const std::string_view primary = positional::classify_move_primary_type(board, move);
    double total = 0.0;
    std::vector<std::string> notes;

    if (const auto it = conditional_rules.find(situation); it != conditional_rules.end()) {
        const AppliedRules applied = apply_rules(it->second, attributes, primary);
        if (applied.boost != 0.0) {
            total += applied.boost;
            notes.push_back(fmt::format("situation({})", applied.text));
        }
    }
    // Notes are still empty when the situation is unknown, when nothing matched, or when its
    // boosts cancelled to zero; in each of these cases the global rules step in. A global sum of
    // 0.2 then adds 0.14.
    if (notes.empty() && !global_rules.empty()) {
        const AppliedRules applied = apply_rules(global_rules, attributes, primary);
        if (applied.boost != 0.0) {
            total += 0.7 * applied.boost;
            notes.push_back(fmt::format("global({})", applied.text));
        }
    }
    if (engine_move && *engine_move != move) {
        const auto engine_attributes = positional::classify_move_attributes(board, *engine_move);
        // The branches exclude each other and the first wins: a move with both attributes gets 0.1
        // when the engine's move is a capture, not 0.15 or 0.25.
        if (has(attributes, "quiet") && has(engine_attributes, "capture")) {
            total += 0.1;
            notes.emplace_back("quiet_over_capture");
        } else if (has(attributes, "prophylactic_pawn")) {
            total += 0.15;
            notes.emplace_back("prophylactic_choice");
        }
    }
    total = std::clamp(total, -0.2, 0.5);
    return {total, notes.empty() ? "no match" : join_first(notes, 3, ", ")};
}

// --- DecisionFormulaScorer --------------------------------------------------------

DecisionFormula DecisionFormula::from_document(const Json& document) {
    namespace f = key::formula;
    // Members read through formula_number are optional, and one of the wrong type is left empty so
    // that its default applies. The complexity object, its multiplier and the weights are checked
    // strictly and throw.
    DecisionFormula formula;
    if (!document.is_object() || document.empty()) return formula;
    // Set even if none of the members is recognised, so the defaults per band apply rather than
    // the flat values used without a formula.
    formula.present = true;
    formula.when_winning_big = formula_number(document, f::POSITION_ADAPTIVE, f::WHEN_WINNING_BIG);
    formula.when_winning = formula_number(document, f::POSITION_ADAPTIVE, f::WHEN_WINNING);
    formula.when_equal = formula_number(document, f::POSITION_ADAPTIVE, f::WHEN_EQUAL);
    formula.when_losing = formula_number(document, f::POSITION_ADAPTIVE, f::WHEN_LOSING);
    formula.when_losing_big = formula_number(document, f::POSITION_ADAPTIVE, f::WHEN_LOSING_BIG);
    formula.deviation_rate_complex = formula_number(document, f::COMPLEXITY, f::DEVIATION_RATE_COMPLEX);
    formula.deviation_rate_simple = formula_number(document, f::COMPLEXITY, f::DEVIATION_RATE_SIMPLE);

    if (const Json* complexity = stored(document, f::COMPLEXITY)) {
        if (!complexity->is_object())
            throw knowledge::MalformedDocument(
                fmt::format("{} is {}, not an object", f::COMPLEXITY, json_excerpt(*complexity)));
        if (const Json* multiplier = stored(*complexity, f::COMPLEXITY_MULTIPLIER)) {
            if (!multiplier->is_number())
                throw knowledge::MalformedDocument(
                    fmt::format("{} is {}, not a number", f::COMPLEXITY_MULTIPLIER, json_excerpt(*multiplier)));
            formula.complexity_multiplier = multiplier->get<double>();
        }
    }

    const auto weights = document.find(f::HARMONICS_WEIGHTS);
    if (weights == document.end() || is_empty_value(*weights)) return formula;
    if (!weights->is_object())
        throw knowledge::MalformedDocument(
            fmt::format("{} is {}, not an object", f::HARMONICS_WEIGHTS, json_excerpt(*weights)));
    std::array<double, positional::PLAYER_METRICS.size()> values{};
    for (std::size_t i = 0; i < positional::PLAYER_METRICS.size(); ++i) {
        const std::string_view name = positional::PLAYER_METRICS[i];
        const Json* weight = stored(*weights, name);
        if (!weight) continue;
        if (!weight->is_number())
            throw knowledge::MalformedDocument(fmt::format("{} is {}, not a number", name, json_excerpt(*weight)));
        values[i] = weight->get<double>();
    }
    formula.harmonics_weights = values;
    return formula;
}

DecisionFormulaScorer::DecisionFormulaScorer(const Json& document) {
    // Turns a refusal into a scorer without a formula, so MalformedDocument does not escape the
    // constructor. A document that is not an object is emptied first and gives no formula either.
    try {
        formula = DecisionFormula::from_document(object_or_empty(document, key::doc::DECISION_FORMULA));
    } catch (const knowledge::MalformedDocument& e) {
        knowledge::refuse_document(key::doc::DECISION_FORMULA, e.what());
        formula = DecisionFormula{};
    }
}

// Example for a formula with no usable members: an eval of 150 gives 25 + 36 = 61, and with 32
// pieces the factor is 1 + 0.23 * 0.5 = 1.115, so 68.015 is cut to 68. An eval of -400 gives 25 -
// 25 = 0, which is raised to 10.
int DecisionFormulaScorer::get_acceptable_threshold(int eval, int piece_count) const {
    if (formula.empty()) return 25;
    // Band of the evaluation: its member of position_adaptive and the
    // adjustment used when the member is missing.
    const auto [member, fallback] = eval >= 300    ? std::pair{formula.when_winning_big, 73.0}
                                    : eval >= 100  ? std::pair{formula.when_winning, 36.0}
                                    : eval >= -100 ? std::pair{formula.when_equal, 9.0}
                                    : eval >= -300 ? std::pair{formula.when_losing, -2.0}
                                                   : std::pair{formula.when_losing_big, -25.0};
    double base = 25 + member.value_or(fallback);
    if (piece_count > 24) {
        const double multiplier = formula.complexity_multiplier.value_or(1.23);
        base *= 1 + (multiplier - 1) * 0.5;
    }
    // A stored number can be huge, and converting a double outside the int range is undefined, so
    // the value is limited before the cast.
    return std::max(10, static_cast<int>(std::clamp(base, -1e9, 1e9)));
}

double DecisionFormulaScorer::get_complexity_factor(int piece_count) const {
    if (formula.empty()) return 0.3;
    // The limit here is 20 pieces, not the 24 of the threshold: with 22 pieces the complex rate
    // applies while the threshold is not scaled.
    if (piece_count > 20) return formula.deviation_rate_complex.value_or(0.34);
    return formula.deviation_rate_simple.value_or(0.27);
}

// --- the set --------------------------------------------------------------------------

ScorerSet create_scorers_from_db(const Database& db) {
    const Json style_document = knowledge::load_config(db, key::doc::STYLE_RULES);
    const Json db_style_document = knowledge::load_config(db, key::doc::DB_STYLE_RULES);
    const Json comprehensive = knowledge::load_config(db, key::doc::COMPREHENSIVE_STYLE);
    const Json decision_formula = knowledge::load_config(db, key::doc::DECISION_FORMULA);

    Json rules = rules_mapping(style_document, key::doc::STYLE_RULES);
    Json db_rules = rules_mapping(db_style_document, key::doc::DB_STYLE_RULES);
    Json conditional = Json::object();
    Json global = Json::object();
    if (comprehensive.is_object()) {
        conditional = object_or_empty(comprehensive.value(key::comprehensive::CONDITIONAL_RULES, Json::object()),
                                      key::comprehensive::CONDITIONAL_RULES);
        // Presence decides, not shape: a global member that is null still keeps the plain list
        // from being used. The ComprehensiveScorer constructor checks the shape.
        if (const auto it = comprehensive.find(key::comprehensive::GLOBAL_RULES); it != comprehensive.end()) {
            global = *it;
        } else if (const auto rules_it = comprehensive.find(key::rules::LIST); rules_it != comprehensive.end()) {
            global = *rules_it;
        }
    } else {
        // Called for its warning alone; both tables stay empty.
        static_cast<void>(object_or_empty(comprehensive, key::doc::COMPREHENSIVE_STYLE));
    }
    // The sizes count stored JSON members before merging, so unusable rules and learned rules that
    // lose to a style rule are included. The last number counts situations, not the rules inside
    // them.
    log::info("Loaded scorers from DB: {} style rules, {} db rules, {} conditional rules", rules.size(),
              db_rules.size(), conditional.size());
    return ScorerSet{RulesScorer(rules, db_rules), ComprehensiveScorer(conditional, global),
                     DecisionFormulaScorer(decision_formula)};
}

}  // namespace ostrimel::handset
