// One candidate move of a decision: what the analysis engine's line says of
// it, and what style scoring makes of it.
#pragma once

#include <string>

#include "chess/types.h"
#include "uci_client/iterations.h"

namespace ostrimel::decision {

// Candidate lists keep the MultiPV order; the first element is the engine's best.
struct MoveCandidate {
    chess::Move move;
    std::string san;
    int eval_cp = 0;  // centipawns for the side to move; a mate folded into centipawns
    int sf_rank = 0;  // MultiPV number, 1 is the engine's best
    double style_score = 0.5;
    std::string style_reason;
    // How the deepest stage of the search saw it on the way to its choice.
    uci_client::IterationMarks iterations{};

    friend bool operator==(const MoveCandidate&, const MoveCandidate&) = default;
};

}  // namespace ostrimel::decision
