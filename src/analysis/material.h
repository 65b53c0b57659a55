// Material: the pieces each side has and what they are worth.
#pragma once

#include <optional>
#include <string_view>

#include "chess/board.h"

namespace ostrimel::analysis {

// The pieces of one side, kings left out. Points on the scale queen 9,
// rook 5, bishop 3, knight 3, pawn 1.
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

}  // namespace ostrimel::analysis
