// The harmonics engine: sixteen positional metrics of a position, each from
// White's point of view (positive favours White, a symmetric position gives
// 0), folded into one weighted harmony score. The player's positional
// tendencies are stored per metric name, so the names are part of the
// stored vocabulary.
//
// Contracts:
// - analyze() and every metric leave the caller's board exactly as it was;
//   where the side to move must change they work on a private copy.
// - An engine is read-only after construction and analyze() keeps nothing
//   between calls, so one engine may analyze distinct boards from several
//   threads; a board must not change while it is analysed.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chess/board.h"
#include "positional/position_context.h"

namespace ostrimel::positional {

// Metric names in record order, then the harmony score.
inline constexpr std::array<std::string_view, 17> HARMONICS_KEYS = {
    "square_control",  "piece_coordination", "mobility",    "pawn_structure",      "piece_activity", "king_safety",
    "passed_pawns",    "initiative",         "bishop_pair", "minor_piece_quality", "outposts",       "weak_squares",
    "space_advantage", "rook_placement",     "pawn_breaks", "piece_exchanges",     "harmony_score",
};
inline constexpr std::size_t METRIC_COUNT = 16;

// The ten metrics a player's weights and tendencies are learned for, in the
// order they are read and written.
inline constexpr std::array<std::string_view, 10> PLAYER_METRICS = {
    "initiative",     "mobility",       "outposts",     "king_safety",     "space_advantage",
    "piece_activity", "pawn_structure", "passed_pawns", "piece_exchanges", "weak_squares",
};
inline constexpr std::size_t RECORD_VALUES = HARMONICS_KEYS.size();

// What analyze() returns: the sixteen metrics and "harmony_score" as
// doubles in record order, and "turn" ("white" or "black").
class HarmonicsRecord {
public:
    using Entry = std::pair<std::string_view, double>;

    HarmonicsRecord() = default;
    HarmonicsRecord(const std::array<double, RECORD_VALUES>& values, chess::Color turn);

    // The value under a metric key or "harmony_score"; no value for any other
    // key ("turn" included), so callers apply their own default.
    std::optional<double> get(std::string_view key) const;
    double harmony_score() const { return values_[METRIC_COUNT]; }
    std::string_view turn() const { return turn_ == chess::Color::White ? "white" : "black"; }
    const std::array<double, RECORD_VALUES>& values() const { return values_; }

    // The seventeen numeric entries in record order ("turn" comes last, from turn()).
    std::array<Entry, RECORD_VALUES> entries() const;

private:
    std::array<double, RECORD_VALUES> values_{};
    chess::Color turn_ = chess::Color::White;
};

// Metric name -> weight. A metric missing from a table weighs 1.0.
using WeightTable = std::map<std::string, double, std::less<>>;

class HarmonicsEngine {
public:
    // A present, non-empty table is used as it stands (not merged with the
    // defaults); otherwise the default table.
    explicit HarmonicsEngine(std::optional<WeightTable> weights = std::nullopt);
    virtual ~HarmonicsEngine() = default;
    HarmonicsEngine(const HarmonicsEngine&) = default;
    HarmonicsEngine& operator=(const HarmonicsEngine&) = default;
    HarmonicsEngine(HarmonicsEngine&&) = default;
    HarmonicsEngine& operator=(HarmonicsEngine&&) = default;

    static WeightTable default_weights();

    const WeightTable& weights() const { return weights_; }
    double weight_of(std::string_view metric) const;

    HarmonicsRecord analyze(const chess::Board& board) const;
    // The weighted mean of the sixteen metrics; 0.0 (neutral) when the
    // weights sum to zero, where no mean exists.
    double harmony_score(const std::array<double, RECORD_VALUES>& values) const;

    // One operation per metric. Each takes the shared context that analyze()
    // builds once; a board converts to a context of its own, so each can
    // also be called on a board alone.
    static double calculate_square_control(const PositionContext& ctx);
    static double calculate_coordination(const PositionContext& ctx);
    static double calculate_mobility(const PositionContext& ctx);
    static double calculate_pawn_structure(const PositionContext& ctx);
    static double calculate_piece_activity(const PositionContext& ctx);
    static double calculate_king_safety(const PositionContext& ctx);
    static double calculate_passed_pawns(const PositionContext& ctx);
    static double calculate_initiative(const PositionContext& ctx);
    static double calculate_bishop_pair(const PositionContext& ctx);
    static double calculate_minor_piece_quality(const PositionContext& ctx);
    static double calculate_outposts(const PositionContext& ctx);
    static double calculate_weak_squares(const PositionContext& ctx);
    static double calculate_space(const PositionContext& ctx);
    static double calculate_rook_placement(const PositionContext& ctx);
    static double calculate_pawn_breaks(const PositionContext& ctx);
    static double calculate_exchange_value(const PositionContext& ctx);

    // One colour's raw scores, before the difference and the divisor.
    static double piece_coordination_for_color(const PositionContext& ctx, chess::Color c);
    static double pawn_structure_for_color(const PositionContext& ctx, chess::Color c);
    static double activity_for_color(const PositionContext& ctx, chess::Color c);
    static double king_safety_for_color(const PositionContext& ctx, chess::Color c);
    static double passed_pawns_for_color(const PositionContext& ctx, chess::Color c);
    static double initiative_for_color(const PositionContext& ctx, chess::Color c);
    static double bishop_quality_for_color(const PositionContext& ctx, chess::Color c);
    static double outposts_for_color(const PositionContext& ctx, chess::Color c);
    // The colour's weakness count, 0 to 5.
    static double count_weak_squares(const PositionContext& ctx, chess::Color c);
    static double rook_placement_for_color(const PositionContext& ctx, chess::Color c);
    static double count_pawn_breaks(const PositionContext& ctx, chess::Color c);
    // Material in pawn units (pawn 1, knight 3, bishop 3, rook 5, queen 9).
    static int count_material(const PositionContext& ctx, chess::Color c);

private:
    WeightTable weights_;
    // The table resolved once per metric in record order, for analyze().
    std::array<double, METRIC_COUNT> metric_weights_{};
};

// The engine with the player's weights for ten of the metrics.
class PlayerHarmonicsEngine : public HarmonicsEngine {
public:
    // A present, non-empty `hw` sets each of the ten metrics to 1.0 + 5.0 x
    // its player weight (0.1 when absent) and logs that it did; other keys
    // are ignored. Otherwise the defaults stay.
    explicit PlayerHarmonicsEngine(const std::optional<WeightTable>& hw = std::nullopt);
};

}  // namespace ostrimel::positional
