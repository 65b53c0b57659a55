// One candidate move of a decision: what the analysis engine's line says of
// it.
#pragma once

#include <string>

#include "chess/types.h"
#include "uci_client/info_line.h"
#include "uci_client/iterations.h"

namespace ostrimel::decision {

// Candidate lists keep the MultiPV order; the first element is the engine's best.
struct MoveCandidate {
    chess::Move move;
    std::string san;
    // For the side to move, as the engine gave it: whether the line mates
    // is the score's to say (uci_client::Score::is_mate).
    uci_client::Score score;
    int engine_rank = 0;  // the line's MultiPV number, 1 is the engine's best
    // How the deepest stage of the search saw it on the way to its choice.
    uci_client::IterationMarks iterations{};

    // The score in centipawns, a mate folded in (uci_client::folded_cp):
    // what the choices weigh and rank. The parser refuses a score whose
    // fold an int cannot hold.
    int eval_cp() const { return static_cast<int>(uci_client::folded_cp(score)); }

    friend bool operator==(const MoveCandidate&, const MoveCandidate&) = default;
};

}  // namespace ostrimel::decision
