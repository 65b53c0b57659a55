// Material: the pieces each side has and what they are worth.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "chess/board.h"

namespace ostrimel::positional {

// Piece values by chess::PieceType (None and King count 0), on the two scales
// in use: centipawns (the move classifiers and the plan memory) and whole
// pawns (the harmonics and the position assessment).
inline constexpr std::array<int, 7> CENTIPAWN_VALUES = {0, 100, 320, 330, 500, 900, 0};
inline constexpr std::array<int, 7> PAWN_UNIT_VALUES = {0, 1, 3, 3, 5, 9, 0};

// A side's material in centipawns, kings left out.
int material_cp(const chess::Board& board, chess::Color color);
// White's material minus Black's, in centipawns.
int material_balance_cp(const chess::Board& board);
// A side's material in whole pawns, kings left out.
int material_in_pawns(const chess::Board& board, chess::Color color);

// The pieces of one side, kings left out; points() on the scale of whole pawns.
struct SideMaterial {
    int pawns = 0;
    int knights = 0;
    int bishops = 0;
    int rooks = 0;
    int queens = 0;

    int minors() const { return knights + bishops; }
    int majors() const { return queens + rooks; }
    int pieces() const { return minors() + majors(); }  // pawns and king not counted
    int points() const { return pawns + 3 * minors() + 5 * rooks + 9 * queens; }
};

SideMaterial side_material(const chess::Board& board, chess::Color side);

struct EndgameInfo {
    bool is_endgame = false;
    bool is_pawn_endgame = false;
    // "pawn", "rook", "minor", "queen" or "mixed"; no value outside endgames.
    std::optional<std::string_view> endgame_type;
};

// An endgame by the pieces left on both sides: no queens, or at most 20
// points of pieces (pawns not counted) on the board.
EndgameInfo detect_endgame(const SideMaterial& white, const SideMaterial& black);
EndgameInfo detect_endgame(const chess::Board& board);

}  // namespace ostrimel::positional
