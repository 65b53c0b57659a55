// The validators, continuation generators and board tests behind the
// plan themes' tables; internal to the plan themes, declared here for their
// tests. Contracts as in plan_themes.h.
#pragma once

#include <vector>

#include "chess/board.h"
#include "plans/plan_themes.h"

namespace ostrimel::plans::detail {

// --- Board tests ----------------------------------------------------------

// (Passed pawns, outposts and the king's wide ring: chess/geometry.h.)
// Blockade squares of the enemy pawns (behind each pawn as it moves), in
// the order of the pawns, on which a piece of `side` stands.
std::vector<chess::Square> find_blockading_pieces(const chess::Board& board, chess::Color side);
// Files on which `side` has a rook or queen and no pawn of its own.
chess::Bitboard find_controlled_files(const chess::Board& board, chess::Color side);
// After the move (on a copy), the square is attacked by the mover's side.
bool move_supports_square(const chess::Board& board, chess::Move move, chess::Square square);
// After the move (on a copy), at least one of the squares is attacked by
// the mover's side.
bool move_attacks_squares(const chess::Board& board, chess::Move move, chess::Bitboard squares);
bool move_attacks_target(const chess::Board& board, chess::Move move, chess::Bitboard targets);
// The destination is on the mover's own second or third rank, d- to g-file
// on the second and c- to f-file on the third.
bool move_controls_invasion_squares(const chess::Board& board, chess::Move move);

// --- Validators -----------------------------------------------------------

bool validate_blockade(const chess::Board& board, chess::Color side);
bool validate_file_control(const chess::Board& board, chess::Color side);
bool validate_knight_maneuver(const chess::Board& board, chess::Color side);
bool validate_king_attack(const chess::Board& board, chess::Color side);
bool validate_passed_pawn(const chess::Board& board, chess::Color side);
bool validate_doubled_rooks(const chess::Board& board, chess::Color side);
bool validate_outpost(const chess::Board& board, chess::Color side);
bool validate_prophylaxis(const chess::Board& board, chess::Color side);
bool validate_centralization(const chess::Board& board, chess::Color side);
bool validate_pawn_break(const chess::Board& board, chess::Color side);

// --- Continuation generators ----------------------------------------------

Proposals get_blockade_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_file_control_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_knight_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_king_attack_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_passed_pawn_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_doubled_rooks_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_outpost_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_prophylaxis_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_centralization_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals get_pawn_break_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);

}  // namespace ostrimel::plans::detail
