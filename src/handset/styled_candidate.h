// A candidate as the hand-set choice weighs it: the analysis engine's line
// with what style scoring made of it. Only this layer reads a style score;
// the candidate every decider gets (decision/candidate.h) has none.
#pragma once

#include <string>
#include <utility>

#include "decision/candidate.h"

namespace ostrimel::handset {

using decision::MoveCandidate;

struct StyledCandidate : MoveCandidate {
    StyledCandidate() = default;
    // Not scored yet: style neither for nor against it.
    explicit StyledCandidate(MoveCandidate line) : MoveCandidate(std::move(line)) {}
    StyledCandidate(MoveCandidate line, double score, std::string reason)
        : MoveCandidate(std::move(line)), style_score(score), style_reason(std::move(reason)) {}

    // 0 to 1; the gates leave a rejected move below MIN_VALID_STYLE
    // (handset/selection.h).
    double style_score = 0.5;
    std::string style_reason;

    friend bool operator==(const StyledCandidate&, const StyledCandidate&) = default;
};

}  // namespace ostrimel::handset
