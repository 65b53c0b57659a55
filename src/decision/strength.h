// Playing strength below the full engine, in the manner of a weaker player:
// a smaller search (a node budget for the analysis engine that shrinks with
// the rating, also on the clock), a wider tolerance for giving evaluation
// away, and the choice drawn from the personality's own move probabilities
// at a temperature that rises as the rating drops, never a random move. The
// draw is seeded from the position and the game, so that a node-limited
// game with one thread plays the same moves run after run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uci_client/info_line.h"
#include "uci_client/search_plan.h"

namespace ostrimel::decision {

// The rating at and above which nothing is limited: the engine plays exactly
// as it would without a strength setting.
inline constexpr int FULL_STRENGTH_RATING = 3000;
// No single limited move gives away more than this against the first line.
inline constexpr int MAX_LIMITED_LOSS_CP = 300;
// Verdicts a limited move keeps: a position at or above WON_CP is not
// played down to level, one above -WON_CP not down to lost.
inline constexpr int WON_CP = 200;
// The many-line stage of a limited search gets at least this many nodes,
// enough for the analysis engine to score ten lines at a few plies: a
// weaker player still sees his alternatives, only less deeply.
inline constexpr long long MIN_LIMITED_WIDE_NODES = 1000;

struct StrengthProfile {
    bool limited = false;  // false: the full engine, the other fields unused
    int rating = FULL_STRENGTH_RATING;
    long long nodes = 0;       // the analysis engine's budget for one decision
    int max_loss_cp = 0;       // the widest loss against the first line a choice may take
    double temperature = 0.0;  // of the draw from the choice probabilities
    friend bool operator==(const StrengthProfile&, const StrengthProfile&) = default;
};

// The profile of a target rating (Skill Level, or UCI_Elo with
// UCI_LimitStrength): interpolated between calibrated anchors, the node
// budget geometrically; below the lowest anchor its values hold.
StrengthProfile strength_profile(int rating);

// The node budgets of a limited search's two stages from its budget: the
// deep stage's share, and the wide stage's rest but at least
// MIN_LIMITED_WIDE_NODES (a one-stage plan: both the budget, at least that).
struct StageNodes {
    long long deep = 0;
    long long wide = 0;
    friend bool operator==(const StageNodes&, const StageNodes&) = default;
};
StageNodes limited_stage_nodes(const uci_client::SearchPlan& plan, long long budget);

// The lines (indexes into `scores`, for the side to move in line order, the
// first line the reference) that a limited choice may take: the first
// always; another when it gives away at most `max_loss_cp` (held to
// MAX_LIMITED_LOSS_CP; a mate counts as its folded centipawns), is no mate
// against us while the first line is none, and keeps the verdict of the
// first line (won stays won, not lost stays not lost).
std::vector<std::size_t> eligible_lines(std::span<const uci_client::Score> scores, int max_loss_cp);

// The seed of a decision's draw: the position's key mixed with the game's
// number, so that the same game replays the same draws and another game
// draws afresh in the same position.
std::uint64_t decision_seed(std::uint64_t position_key, std::uint64_t game_number);

// One of `eligible` (indexes into `utilities`) drawn with probability
// proportional to exp(utility / temperature); a temperature of 0 or less
// takes the highest utility (the first of equals). No value for no
// eligible line.
std::optional<std::size_t> draw_line(std::span<const double> utilities, std::span<const std::size_t> eligible,
                                     double temperature, std::uint64_t seed);

}  // namespace ostrimel::decision
