// The chess-pattern tests the causality themes are made of; internal to
// the theme detection, declared here for their tests. Contracts as in
// causality_themes.h: pure functions of the board, "own" and "opponent"
// relative to the colour argument.
#pragma once

#include "chess/bitboard.h"
#include "chess/board.h"

namespace ostrimel::positional::detail {

// (Passed pawns, outposts and the king's ring: chess/geometry.h.)

// At least two own pawns advanced into the opponent's half within two files
// of the opponent's king; false without an opponent king.
bool detect_pawn_storm(const chess::Board& board, chess::Color color);
// Fewer pawns than the opponent on files a to c, but at least one.
bool detect_minority_attack(const chess::Board& board, chess::Color color);
// Share of ordered pairs of own knights, bishops, rooks and queens in which
// the first attacks the second's square; 0.5 with fewer than two pieces.
double calculate_piece_harmony(const chess::Board& board, chess::Color color);
// Attacks of own pawns and pieces (not the king) into the opponent's half,
// counted once per attacking piece.
int calculate_space(const chess::Board& board, chess::Color color);
// Squares of one shade that none of the colour's pawns attack; empty when
// the colour has a bishop on that shade.
chess::Bitboard get_weak_color_squares(const chess::Board& board, chess::Color color, bool light);
// Nearness to the centre, plus a bonus for an outpost, minus one for the edge.
double knight_square_quality(const chess::Board& board, chess::Square square, chess::Color color);
// After the move, the colour's first queen shares a file or rank with an
// own rook, or a diagonal with an own bishop (the line need not be free).
// False for a move that is not legal on the board.
bool creates_battery(const chess::Board& board, chess::Move move, chess::Color color);
// After the move, the moved piece attacks an own piece that the opponent
// attacks. False for an empty origin or a move that is not legal.
bool is_prophylactic(const chess::Board& board, chess::Move move, chess::Color color);

}  // namespace ostrimel::positional::detail
