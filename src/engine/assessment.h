// Position assessment: how much room style gets in a position. Whether it is
// an endgame and of which kind, whether the side to move is so far ahead that
// the best move is played without style, how far the style weight drops in
// an endgame, and the evaluation-loss thresholds. None of it needs the
// analysis engine; the style engine wraps these as its own operations.
#pragma once

#include <optional>
#include <string_view>

#include "chess/board.h"
#include "style/enhanced_formula.h"

namespace ostrimel::engine {

// Material points of this assessment: queen 9, rook 5, bishop 3, knight 3, pawn 1.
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

// Evaluation-loss thresholds in centipawns; always acceptable >= 5,
// hard_penalty >= acceptable + 5, blunder >= hard_penalty + 10.
struct EvalThresholds {
    int acceptable = 5;
    int hard_penalty = 10;
    int blunder = 20;
    friend bool operator==(const EvalThresholds&, const EvalThresholds&) = default;
};

EndgameInfo detect_endgame(const SideMaterial& white, const SideMaterial& black);
EndgameInfo detect_endgame(const chess::Board& board);

// `us` is the side to move, best_eval its best evaluation in centipawns.
bool has_overwhelming_advantage(const SideMaterial& us, const SideMaterial& them, int piece_count, int best_eval);
bool has_overwhelming_advantage(const chess::Board& board, int best_eval);

// The style weight lowered for an endgame of that type; best_eval has no say.
double endgame_style_weight(double style_weight, std::string_view endgame_type, bool is_pawn_endgame, int best_eval);

// Only is_endgame and best_eval change the result; the opening and attacking
// flags are accepted for the callers' convenience.
EvalThresholds personality_eval_threshold(const style::PositionAdaptiveSacrifice& adaptive, bool is_opening,
                                          bool is_endgame, bool is_attacking, int best_eval = 0);

}  // namespace ostrimel::engine
