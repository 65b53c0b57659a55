// The evaluation-loss thresholds of a position: how much evaluation a move
// may give away before style stops paying for it, from the player's learned
// tolerances.
#pragma once

#include "handset/enhanced_formula.h"

namespace ostrimel::handset {

// In centipawns; always acceptable >= 5, hard_penalty >= acceptable + 5,
// blunder >= hard_penalty + 10.
struct EvalThresholds {
    int acceptable = 5;
    int hard_penalty = 10;
    int blunder = 20;
    friend bool operator==(const EvalThresholds&, const EvalThresholds&) = default;
};

// Only is_endgame and best_eval change the result; the opening and attacking
// flags are accepted for the callers' convenience.
EvalThresholds personality_eval_threshold(const PositionAdaptiveSacrifice& adaptive, bool is_opening, bool is_endgame,
                                          bool is_attacking, int best_eval = 0);

}  // namespace ostrimel::handset
