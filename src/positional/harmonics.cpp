/*
 * Scores a position on a fixed series of metrics and condenses them into one weighted mean, the
 * harmony score. The engine settles its weights at construction and copies them into an array in
 * metric order; analyze then builds one shared context, fills the record's values and stores the
 * mean in the slot after the metrics. The player variant differs only in the weight table it hands
 * to the base class. Values, names and weights are tied together by index through HARMONICS_KEYS,
 * so their order must agree.
 */
#include "positional/harmonics.h"

#include <algorithm>

#include "platform/log.h"

namespace ostrimel::positional {

using chess::Board;

HarmonicsRecord::HarmonicsRecord(const std::array<double, RECORD_VALUES>& values, chess::Color turn)
    : values_(values), turn_(turn) {}

std::optional<double> HarmonicsRecord::get(std::string_view key) const {
    const auto it = std::find(HARMONICS_KEYS.begin(), HARMONICS_KEYS.end(), key);
    if (it == HARMONICS_KEYS.end()) return std::nullopt;
    // The key's position in HARMONICS_KEYS is also the index of its value; an unknown key has
    // already returned nullopt.
    return values_[static_cast<std::size_t>(it - HARMONICS_KEYS.begin())];
}

std::array<HarmonicsRecord::Entry, RECORD_VALUES> HarmonicsRecord::entries() const {
    std::array<Entry, RECORD_VALUES> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {HARMONICS_KEYS[i], values_[i]};
    return out;
}

WeightTable HarmonicsEngine::default_weights() {
    return {
        {"square_control", 1.0},  {"piece_coordination", 1.5},  {"mobility", 1.0},     {"pawn_structure", 1.2},
        {"piece_activity", 1.3},  {"king_safety", 1.4},         {"passed_pawns", 1.3}, {"initiative", 1.2},
        {"bishop_pair", 1.4},     {"minor_piece_quality", 1.3}, {"outposts", 1.2},     {"weak_squares", 1.3},
        {"space_advantage", 1.1}, {"rook_placement", 1.2},      {"pawn_breaks", 1.0},  {"piece_exchanges", 1.2},
    };
}

// A missing table and an empty one both select the defaults. A partial table is not topped up from
// them: a metric it omits weighs 1.0, so leaving out piece_coordination gives 1.0, not the default
// 1.5.
HarmonicsEngine::HarmonicsEngine(std::optional<WeightTable> weights)
    : weights_(weights && !weights->empty() ? std::move(*weights) : default_weights()) {
    // Resolves the names once, so scoring a position needs no table lookups.
    for (std::size_t i = 0; i < METRIC_COUNT; ++i) metric_weights_[i] = weight_of(HARMONICS_KEYS[i]);
}

double HarmonicsEngine::weight_of(std::string_view metric) const {
    const auto it = weights_.find(metric);
    return it == weights_.end() ? 1.0 : it->second;
}

double HarmonicsEngine::harmony_score(const std::array<double, RECORD_VALUES>& values) const {
    double weighted = 0.0;
    double total_weight = 0.0;
    // Stops before the harmony slot, so its placeholder never enters the mean.
    for (std::size_t i = 0; i < METRIC_COUNT; ++i) {
        const double w = metric_weights_[i];
        weighted += values[i] * w;
        total_weight += w;
    }
    // No mean exists without weight; neutral is what every caller can live with.
    return total_weight == 0.0 ? 0.0 : weighted / total_weight;
}

HarmonicsRecord HarmonicsEngine::analyze(const Board& board) const {
    const PositionContext ctx(board);
    // The initialisers must follow the order of HARMONICS_KEYS, or values would be stored under
    // the wrong names and multiplied by the wrong weights.
    std::array<double, RECORD_VALUES> v{
        calculate_square_control(ctx),
        calculate_coordination(ctx),
        calculate_mobility(ctx),
        calculate_pawn_structure(ctx),
        calculate_piece_activity(ctx),
        calculate_king_safety(ctx),
        calculate_passed_pawns(ctx),
        calculate_initiative(ctx),
        calculate_bishop_pair(ctx),
        calculate_minor_piece_quality(ctx),
        calculate_outposts(ctx),
        calculate_weak_squares(ctx),
        calculate_space(ctx),
        calculate_rook_placement(ctx),
        calculate_pawn_breaks(ctx),
        calculate_exchange_value(ctx),
        0.0,
    };
    // Possible only once all metrics are in place; it replaces the trailing 0.0.
    v[METRIC_COUNT] = harmony_score(v);
    return HarmonicsRecord(v, board.turn());
}

namespace {

// The default table with the ten player metrics set from the player's
// weights; no table (the defaults) when there are none.
std::optional<WeightTable> player_table(const std::optional<WeightTable>& hw) {
    if (!hw || hw->empty()) return std::nullopt;
    WeightTable table = HarmonicsEngine::default_weights();
    for (std::string_view metric : PLAYER_METRICS) {
        const auto it = hw->find(metric);
        // Maps a player weight w to 1 + 5w: 0.2 becomes 2.0, and a metric absent from a non-empty
        // table is taken as 0.1 and becomes 1.5. Metrics outside PLAYER_METRICS keep their
        // defaults.
        const double w = it == hw->end() ? 0.1 : it->second;
        table.insert_or_assign(std::string(metric), 1.0 + 5.0 * w);
    }
    return table;
}

}  // namespace

PlayerHarmonicsEngine::PlayerHarmonicsEngine(const std::optional<WeightTable>& hw) : HarmonicsEngine(player_table(hw)) {
    // Logged only when player weights were really used, not when the engine fell back to the
    // defaults.
    if (hw && !hw->empty()) log::info("Loaded Ostrimel harmonics weights from DB");
}

}  // namespace ostrimel::positional
