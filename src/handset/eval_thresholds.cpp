/*
 * Picks one tolerance by evaluation band, scales it into three loss limits and enforces a minimum
 * spacing between them.
 */
#include "handset/eval_thresholds.h"

#include <algorithm>

namespace ostrimel::handset {

EvalThresholds personality_eval_threshold(const PositionAdaptiveSacrifice& adaptive, bool /*is_opening*/,
                                          bool is_endgame, bool /*is_attacking*/, int best_eval) {
    double base = adaptive.when_equal;
    // The outer bands are tested first: 300 is winning big, 299 winning and 99 equal.
    if (best_eval >= 300) {
        base = adaptive.when_winning_big;
    } else if (best_eval >= 100) {
        base = adaptive.when_winning;
    } else if (best_eval <= -300) {
        base = adaptive.when_losing_big;
    } else if (best_eval <= -100) {
        base = adaptive.when_losing;
    }
    // Truncation toward zero, as the learned tolerances were applied.
    const auto cut = [](double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); };
    // A base of 30 gives 30, 75 and 150, or 18, 45 and 90 in an endgame.
    int acceptable = cut(base);
    int hard_penalty = cut(base * 2.5);
    int blunder = cut(base * 5);
    if (is_endgame) {
        acceptable = cut(acceptable * 0.6);
        hard_penalty = cut(hard_penalty * 0.6);
        blunder = cut(blunder * 0.6);
    }
    // Each floor builds on the limit before it, so the order matters: base 0 gives 5, 10 and 20.
    acceptable = std::max(5, acceptable);
    hard_penalty = std::max(acceptable + 5, hard_penalty);
    blunder = std::max(hard_penalty + 10, blunder);
    return {acceptable, hard_penalty, blunder};
}

}  // namespace ostrimel::handset
