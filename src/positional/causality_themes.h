// Strategic themes of the causality matcher: the themes active in a position
// for the side to move, and the themes that a move of the side to move
// carries out. The small chess-pattern tests they are made of are in
// detail/causality_themes.h.
//
// Contracts:
// - Pure functions of the board: the board is only read; trial moves are
//   made on copies.
// - "Own" and "opponent" are relative to the colour argument. Pieces of one
//   kind are walked in ascending square order (a1, b1, ..., h8), which
//   decides the rules that stop at the first match.
// - The theme names here must stay in step with the causal-link documents
//   learned offline, which name themes by these strings.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "chess/board.h"

namespace ostrimel::positional {

// A theme carried out by a move. The confidence (0.5 to 0.95) is fixed per
// detection rule; the reason is for diagnostics only.
struct ThemeMatch {
    std::string theme;
    double confidence = 0.0;
    std::string reason;

    friend bool operator==(const ThemeMatch&, const ThemeMatch&) = default;
};

// Themes active in a position. Ordered by name, which also fixes the order
// in which the chain search visits them.
using ThemeSet = std::set<std::string>;

// --- Theme detection -----------------------------------------------------

// Themes active for the side to move.
ThemeSet detect_position_themes(const chess::Board& board);
// Themes that a move of the side to move carries out, in the fixed order of
// the detection rules. Empty when the origin square is empty or the move is
// not legal on the board.
std::vector<ThemeMatch> detect_move_themes(const chess::Board& board, chess::Move move);

}  // namespace ostrimel::positional
