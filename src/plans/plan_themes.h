// The chess knowledge behind the plan memory's ten themes: a validator (does
// the plan still make sense on this board?), a completion test (has it
// reached its goal?) and a continuation generator (which legal moves carry
// it forward, with what boost?).
//
// Contracts:
// - Pure functions of the board; none changes it (trial moves are made on
//   copies).
// - Validators and completion tests judge an explicit side S, the side that
//   pursues the plan. Generators judge the side to move of their board,
//   which is the plan side (they are asked before the engine's move).
// - Generators return proposals in the order of the given moves and, for
//   one move, in the order of their rules; `base_boost` is the memory's
//   continuation boost.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "chess/board.h"

namespace ostrimel::plans {

struct ActivePlan;

// One move proposed by a generator.
struct ContinuationProposal {
    chess::Move move;
    double boost = 0.0;
    std::string reason;

    friend bool operator==(const ContinuationProposal&, const ContinuationProposal&) = default;
};

using ThemeValidator = bool (*)(const chess::Board& board, chess::Color side);
using ContinuationGenerator = std::vector<ContinuationProposal> (*)(const chess::Board& board,
                                                                    std::span<const chess::Move> legal_moves,
                                                                    const ActivePlan& plan, double base_boost);

// The tables the plan memory looks themes up in; both hold the same ten themes.
std::map<std::string, ThemeValidator> default_theme_validators();
std::map<std::string, ContinuationGenerator> default_theme_continuations();

// --- Board tests ----------------------------------------------------------

// (Passed pawns, outposts and the king's wide ring: chess/geometry.h.)
// Blockade squares of the enemy pawns (behind each pawn as it moves), in
// the order of the pawns, on which a piece of `side` stands.
std::vector<chess::Square> _find_blockading_pieces(const chess::Board& board, chess::Color side);
// Files on which `side` has a rook or queen and no pawn of its own.
chess::Bitboard _find_controlled_files(const chess::Board& board, chess::Color side);
// After the move (on a copy), the square is attacked by the mover's side.
bool _move_supports_square(const chess::Board& board, chess::Move move, chess::Square square);
// After the move (on a copy), at least one of the squares is attacked by
// the mover's side.
bool _move_attacks_squares(const chess::Board& board, chess::Move move, chess::Bitboard squares);
bool _move_attacks_target(const chess::Board& board, chess::Move move, chess::Bitboard targets);
// The destination is on the mover's own second or third rank, d- to g-file
// on the second and c- to f-file on the third.
bool _move_controls_invasion_squares(const chess::Board& board, chess::Move move);

// --- Validators -----------------------------------------------------------

bool _validate_blockade(const chess::Board& board, chess::Color side);
bool _validate_file_control(const chess::Board& board, chess::Color side);
bool _validate_knight_maneuver(const chess::Board& board, chess::Color side);
bool _validate_king_attack(const chess::Board& board, chess::Color side);
bool _validate_passed_pawn(const chess::Board& board, chess::Color side);
bool _validate_doubled_rooks(const chess::Board& board, chess::Color side);
bool _validate_outpost(const chess::Board& board, chess::Color side);
bool _validate_prophylaxis(const chess::Board& board, chess::Color side);
bool _validate_centralization(const chess::Board& board, chess::Color side);
bool _validate_pawn_break(const chess::Board& board, chess::Color side);

// Whether the plan reached its goal on the board, judged for `side`.
bool _check_plan_completed_for(const ActivePlan& plan, const chess::Board& board, chess::Color side);

// --- Continuation generators ----------------------------------------------

using Moves = std::span<const chess::Move>;
using Proposals = std::vector<ContinuationProposal>;

Proposals _get_blockade_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_file_control_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_knight_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_king_attack_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_passed_pawn_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_doubled_rooks_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_outpost_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_prophylaxis_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_centralization_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);
Proposals _get_pawn_break_continuations(const chess::Board& board, Moves moves, const ActivePlan& plan, double b);

}  // namespace ostrimel::plans
