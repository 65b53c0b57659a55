// Discrete labels of a position and of a move: material, game phase, pawn
// structure, king safety, loose pieces, the situation key, and a move's
// attributes and primary type. The player's learned rules are stored under
// these labels, so every string here is part of the stored vocabulary.
//
// Contracts:
// - Pure functions of their arguments: no state, no files, no log.
// - The board is only read; nothing is pushed onto it.
// - The move classifiers expect a legal move of the side to move. An empty
//   origin square gives the documented neutral answer (no attributes,
//   "quiet"); any other illegal move is refused with std::invalid_argument.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "chess/bitboard.h"
#include "chess/board.h"
#include "chess/types.h"

namespace ostrimel::positional {

enum class GamePhase { OPENING, EARLY_MIDDLEGAME, MIDDLEGAME, LATE_MIDDLEGAME, ENDGAME };
enum class PawnStructure { OPEN, SEMI_OPEN, CLOSED, DYNAMIC };
enum class KingSafety { SAFE, SLIGHTLY_EXPOSED, EXPOSED, UNDER_ATTACK };
enum class MaterialBalance { WINNING, BETTER, SLIGHT_PLUS, EQUAL, SLIGHT_MINUS, WORSE, LOSING };

// The stored string values: "opening", "semi_open", "under_attack", ...
std::string_view to_string(GamePhase phase);
std::string_view to_string(PawnStructure structure);
std::string_view to_string(KingSafety safety);
std::string_view to_string(MaterialBalance balance);

// Every attribute a move can carry. A move's own attributes come back in the
// order the classification rules add them, not in this order.
inline constexpr std::array<std::string_view, 31> MOVE_ATTRIBUTES = {
    "capture",
    "check",
    "quiet",
    "pawn_move",
    "prophylactic_pawn",
    "flank_pawn",
    "pawn_advance_deep",
    "pawn_advance_center",
    "knight_move",
    "knight_centralize",
    "knight_outpost",
    "knight_retreat",
    "knight_maneuver",
    "bishop_move",
    "bishop_fianchetto",
    "bishop_long_diagonal",
    "bishop_retreat",
    "rook_move",
    "rook_seventh",
    "rook_back_rank",
    "rook_lift",
    "queen_move",
    "queen_centralize",
    "queen_retreat",
    "king_move",
    "castling",
    "king_safety_move",
    "aggressive",
    "defensive",
    "wins_queen",
    "wins_piece",
};

// Primary move types in their order of precedence.
inline constexpr std::array<std::string_view, 10> PRIMARY_TYPES = {
    "sacrificing", "checking",      "simplifying", "capturing", "prophylactic",
    "regrouping",  "consolidating", "advancing",   "improving", "quiet",
};

// Material (counted in centipawns by positional/material.h).
MaterialBalance get_material_balance(const chess::Board& board, chess::Color for_color);
// Queens, rooks, bishops and knights of both colours.
int count_pieces(const chess::Board& board);

// Phase: the move number decides before the material does.
GamePhase get_game_phase(const chess::Board& board);
// "early", "middle" or "late".
std::string_view get_game_phase_simple(const chess::Board& board);

// Pawn structure.
int count_open_files(const chess::Board& board);
// Pairs of White and Black pawns attacking each other.
int count_pawn_tension(const chess::Board& board);
PawnStructure get_pawn_structure(const chess::Board& board);

// By the attacks on the king's ring (chess::king_ring) and its pawn shield.
KingSafety evaluate_king_safety(const chess::Board& board, chess::Color color);

// Some knight, bishop, rook or queen has more enemy attackers than own ones.
bool has_tactical_motifs(const chess::Board& board);

// "{phase}_{material}_{structure}_{safety}_{tactics}" seen from the side to
// move, e.g. "early_equal_closed_stable_quiet".
std::string make_situation_key(const chess::Board& board);

// Attribute names (views of MOVE_ATTRIBUTES entries), in rule order.
std::vector<std::string_view> classify_move_attributes(const chess::Board& board, chess::Move move);
// One of PRIMARY_TYPES.
std::string_view classify_move_primary_type(const chess::Board& board, chess::Move move);

}  // namespace ostrimel::positional
