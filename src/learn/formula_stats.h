// The player's decision profile from the engine's evaluations: how much
// evaluation he gave away per evaluation band, how often he left the
// engine's first choice in crowded and in simple positions, and how far down
// the engine's list his moves stood.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "knowledge/personality_layout.h"
#include "learn/player_move.h"
#include "positional/harmonics.h"

namespace ostrimel::learn {

// Bands of the best candidate's evaluation, as the engine's thresholds use them.
inline constexpr std::array<std::string_view, 5> EVAL_BANDS = {
    knowledge::layout::formula::WHEN_WINNING_BIG, knowledge::layout::formula::WHEN_WINNING,
    knowledge::layout::formula::WHEN_EQUAL, knowledge::layout::formula::WHEN_LOSING,
    knowledge::layout::formula::WHEN_LOSING_BIG};
std::string_view eval_band(int best_eval);

class FormulaStats {
public:
    // Positions without evaluations are ignored.
    void add(const PlayerMove& pm);
    long positions() const { return positions_; }

    // The members learned; empty when no position had evaluations.
    Json position_adaptive() const;
    Json rank_tolerance() const;
    Json complexity() const;
    double avg_sacrifice() const;
    double neither_rate() const;

private:
    struct Mean {
        double sum = 0;
        long count = 0;
        double value() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
    };
    // How often he took the engine's third or fourth line when it gained, on
    // one metric, over the first line: to set against the plain rank share.
    struct ConditionalRank {
        std::size_t rank;  // 0-based
        const char* metric;
        const char* field;
        long offered = 0;
        long chosen = 0;
    };
    void add_conditional_ranks(const PlayerMove& pm);

    positional::HarmonicsEngine harmonics_;
    std::array<ConditionalRank, 3> conditional_ = {{{2, "outposts", "rank_3_if_outpost_gain"},
                                                    {2, "initiative", "rank_3_if_initiative_gain"},
                                                    {3, "passed_pawns", "rank_4_if_passed_pawn"}}};
    long positions_ = 0;
    std::map<std::string, Mean, std::less<>> loss_by_band_;
    Mean loss_;
    std::array<long, 5> rank_counts_{};
    long outside_lines_ = 0;
    Mean deviation_complex_;  // more than 20 pieces
    Mean deviation_simple_;
};

}  // namespace ostrimel::learn
