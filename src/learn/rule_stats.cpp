#include "learn/rule_stats.h"

#include <algorithm>
#include <span>
#include <vector>

#include "knowledge/personality_layout.h"
#include "positional/classifiers.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

namespace {

// The labels a move carries for the rule tables: its attributes and
// "type_" with its primary type.
std::vector<std::string> rule_labels(const chess::Board& board, chess::Move move) {
    std::vector<std::string> labels;
    for (auto attribute : positional::classify_move_attributes(board, move)) labels.emplace_back(attribute);
    labels.push_back(std::string(layout::rules::TYPE_PREFIX) +
                     std::string(positional::classify_move_primary_type(board, move)));
    return labels;
}

// Rules read the ratio as if this many more of the player's moves had
// carried the label at exactly the baseline's rate: a label seen a handful
// of times in one situation cannot then swing the style on its own.
constexpr double RULE_PRIOR_MOVES = 10.0;

// A rules mapping from chosen-against-offered rates: each label the player
// chose at least `min_count` times. `boost_of` turns a ratio into the boost
// its reader expects.
template <class BoostOf>
Json rules_mapping(const LabelRates& rates, int min_count, bool with_types, BoostOf boost_of) {
    Json rules = Json::object();
    for (const auto& [label, count] : rates.chosen_counts()) {
        if (count < min_count) continue;
        if (!with_types && label.starts_with(layout::rules::TYPE_PREFIX)) continue;
        const auto ratio = rates.shrunk_ratio(label, RULE_PRIOR_MOVES);
        if (!ratio) continue;
        rules[label] = Json{{layout::rules::RATIO, rounded(*ratio)},
                            {layout::rules::BOOST, rounded(boost_of(*ratio))},
                            {layout::rules::COUNT, count}};
    }
    return rules;
}

// The style-rules reader scales a boost by 0.1; the ratio's excess is what
// it would derive from the plain number.
double style_boost(double ratio) { return ratio - 1.0; }
// The comprehensive reader takes a boost as it stands and clamps the sum
// into [-0.2, 0.5]; a tenth of the excess keeps one rule from filling it.
double comprehensive_boost(double ratio) { return std::clamp(0.1 * (ratio - 1.0), -0.2, 0.3); }

}  // namespace

void RuleStats::add(const PlayerMove& pm) {
    const chess::Board& board = pm.ply.before;
    const bool past_book = pm.ply.index >= book_plies_;
    LabelRates& situation = by_situation_[positional::make_situation_key(board)];
    // With the engine's lines the baseline is its first choice: the rules
    // then say what the player did that the engine would not have done.
    // Without them every legal move is as likely as the next.
    const std::size_t baseline = pm.engine_lines > 0 ? 1 : pm.alternatives.size();
    const int offered = static_cast<int>(baseline);
    for (LabelRates* rates : {&all_, &situation}) rates->count_position(offered);
    if (past_book) past_book_.count_position(offered);

    for (const chess::Move alt : std::span(pm.alternatives).first(baseline)) {
        for (const auto& label : rule_labels(board, alt)) {
            all_.add_offered(label);
            situation.add_offered(label);
            if (past_book) past_book_.add_offered(label);
        }
    }
    for (const auto& label : rule_labels(board, pm.ply.move)) {
        all_.add_chosen(label);
        situation.add_chosen(label);
        if (past_book) past_book_.add_chosen(label);
    }
}

Json RuleStats::style_rules() const {
    return Json{{layout::rules::LIST, rules_mapping(all_, min_count_, false, style_boost)}};
}

Json RuleStats::db_style_rules() const {
    return Json{{layout::rules::LIST, rules_mapping(past_book_, min_count_, false, style_boost)}};
}

Json RuleStats::comprehensive_style() const {
    Json conditional = Json::object();
    for (const auto& [key, rates] : by_situation_) {
        if (rates.positions() < min_count_) continue;
        Json rules = rules_mapping(rates, min_count_, true, comprehensive_boost);
        if (!rules.empty()) conditional[key] = std::move(rules);
    }
    return Json{{layout::comprehensive::CONDITIONAL_RULES, std::move(conditional)},
                {layout::comprehensive::GLOBAL_RULES, rules_mapping(all_, min_count_, true, comprehensive_boost)}};
}

double RuleStats::quiet_move_pref() const { return rounded(all_.ratio("quiet").value_or(0.0)); }

}  // namespace ostrimel::learn
