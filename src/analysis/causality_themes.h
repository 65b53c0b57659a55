// Strategic themes of the causality matcher: the small chess-pattern tests,
// the themes active in a position for the side to move, and the themes that
// a move of the side to move carries out.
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

namespace ostrimel::analysis {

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

// --- Pattern tests -------------------------------------------------------
// (Passed pawns, outposts and the king's ring: chess/geometry.h.)

// At least two own pawns advanced into the opponent's half within two files
// of the opponent's king; false without an opponent king.
bool _detect_pawn_storm(const chess::Board& board, chess::Color color);
// Fewer pawns than the opponent on files a to c, but at least one.
bool _detect_minority_attack(const chess::Board& board, chess::Color color);
// Share of ordered pairs of own knights, bishops, rooks and queens in which
// the first attacks the second's square; 0.5 with fewer than two pieces.
double _calculate_piece_harmony(const chess::Board& board, chess::Color color);
// Attacks of own pawns and pieces (not the king) into the opponent's half,
// counted once per attacking piece.
int _calculate_space(const chess::Board& board, chess::Color color);
// Squares of one shade that none of the colour's pawns attack; empty when
// the colour has a bishop on that shade.
chess::Bitboard _get_weak_color_squares(const chess::Board& board, chess::Color color, bool light);
// Nearness to the centre, plus a bonus for an outpost, minus one for the edge.
double _knight_square_quality(const chess::Board& board, chess::Square square, chess::Color color);
// After the move, the colour's first queen shares a file or rank with an
// own rook, or a diagonal with an own bishop (the line need not be free).
// False for a move that is not legal on the board.
bool _creates_battery(const chess::Board& board, chess::Move move, chess::Color color);
// After the move, the moved piece attacks an own piece that the opponent
// attacks. False for an empty origin or a move that is not legal.
bool _is_prophylactic(const chess::Board& board, chess::Move move, chess::Color color);

// --- Theme detection -----------------------------------------------------

// Themes active for the side to move.
ThemeSet detect_position_themes(const chess::Board& board);
// Themes that a move of the side to move carries out, in the fixed order of
// the detection rules. Empty when the origin square is empty or the move is
// not legal on the board.
std::vector<ThemeMatch> _detect_move_themes(const chess::Board& board, chess::Move move);

}  // namespace ostrimel::analysis
