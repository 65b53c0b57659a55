// How a search came to its choice: the move of its first line at each depth
// it reported. Masters often play a move that looked best for most of a
// search and lost its place only on the deepest iterations; the fitted
// choice weighs that (fitted/candidate_features.h), live, in the replay and
// in the fit alike.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "chess/board.h"

namespace ostrimel::uci_client {

// The first line's move at each depth the search reported, deepest last.
// Only exact lines count (a "lowerbound" or "upperbound" line is a passing
// view within an iteration); at each depth the last of them stands; a move
// that is not legal on `board` is left out, and so is a line of another
// MultiPV number than 1.
std::vector<chess::Move> best_moves_by_depth(const chess::Board& board, const std::vector<std::string>& lines);

// What the iterations said of one move.
struct IterationMarks {
    // The share of the depths before the deepest at which it was the first line.
    double earlier_share = 0.0;
    // It was the first line at the depth just before the deepest.
    bool before_last = false;

    friend bool operator==(const IterationMarks&, const IterationMarks&) = default;
};

// Nothing for a search of fewer than two depths.
IterationMarks iteration_marks(std::span<const chess::Move> best_by_depth, chess::Move move);

}  // namespace ostrimel::uci_client
