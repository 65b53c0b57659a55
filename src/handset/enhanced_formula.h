// The player's enhanced decision formula: tolerated evaluation loss per
// evaluation band and the weight of each positional metric, read from the
// "enhanced_formula" document of the personality database. Built once at
// load, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrimel::handset {

using Json = nlohmann::ordered_json;
// Metric name to weight, in the metrics' fixed order.
using WeightMap = nlohmann::ordered_map<std::string, double>;

struct PositionAdaptiveSacrifice {
    double when_winning_big = 0.0;
    double when_winning = 0.0;
    double when_equal = 0.0;
    double when_losing = 0.0;
    double when_losing_big = 0.0;
};

struct RankTolerance {
    double rank_1_pct = 0.0;
    double rank_2_pct = 0.0;
    double rank_3_pct = 0.0;
    double rank_4_pct = 0.0;
    double rank_5_pct = 0.0;
    double rank_3_if_outpost_gain = 0.0;
    double rank_3_if_initiative_gain = 0.0;
    double rank_4_if_passed_pawn = 0.0;
};

// "sf" and "lc0" name the two outside engines whose disagreements were
// studied when the profile was learned.
struct EngineDisagreement {
    double lc0_only_rate = 0.0;
    double sf_only_rate = 0.0;
    double prefer_lc0_space_threshold = 0.0;
    double prefer_lc0_exchanges_threshold = 0.0;
    double prefer_sf_keep_pieces_threshold = 0.0;
};

struct ComplexityFactor {
    double deviation_rate_complex = 0.0;
    double deviation_rate_simple = 0.0;
    double complexity_multiplier = 1.0;
};

struct HarmonicsWeights {
    double initiative = 0.0;
    double mobility = 0.0;
    double outposts = 0.0;
    double king_safety = 0.0;
    double space_advantage = 0.0;
    double piece_activity = 0.0;
    double pawn_structure = 0.0;
    double passed_pawns = 0.0;
    double piece_exchanges = 0.0;
    double weak_squares = 0.0;
};

struct EnhancedDecisionFormula {
    std::string player_name = "default";
    std::int64_t positions_analyzed = 0;
    PositionAdaptiveSacrifice position_adaptive;
    RankTolerance rank_tolerance;
    EngineDisagreement engine_disagreement;
    ComplexityFactor complexity;
    HarmonicsWeights harmonics_weights;
    double avg_sacrifice = 0.0;
    double neither_rate = 0.0;
    double quiet_move_pref = 0.0;
};

class EnhancedFormulaScorer {
public:
    // No document (or an empty one) gives the default formula silently. A
    // document of the wrong shape gives the default formula and the ERROR
    // line "Failed to parse formula: {error}".
    explicit EnhancedFormulaScorer(const std::optional<Json>& document = std::nullopt);
    // Text that is not valid JSON counts as an empty document.
    static EnhancedFormulaScorer from_json_string(std::string_view text);

    // All ten metric names, in order, 0.0 for weights the document lacks.
    WeightMap get_harmonics_weights() const;

    EnhancedDecisionFormula formula;
};

// Python's truthiness of a JSON value: null, false, 0, "", [] and {} are empty.
bool is_empty_value(const Json& value);

}  // namespace ostrimel::handset
