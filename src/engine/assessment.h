// Position assessment: how much room style gets in a position. Whether the
// side to move is so far ahead that the best move is played without style,
// and how far the style weight drops in an endgame (what kind of endgame it
// is comes from analysis/material.h). None of it needs the analysis engine.
#pragma once

#include <string_view>

#include "analysis/material.h"
#include "chess/board.h"

namespace ostrimel::engine {

// `us` is the side to move, best_eval its best evaluation in centipawns.
bool has_overwhelming_advantage(const analysis::SideMaterial& us, const analysis::SideMaterial& them, int piece_count,
                                int best_eval);
bool has_overwhelming_advantage(const chess::Board& board, int best_eval);

// The style weight lowered for an endgame of that type; best_eval has no say.
double endgame_style_weight(double style_weight, std::string_view endgame_type, bool is_pawn_endgame, int best_eval);

}  // namespace ostrimel::engine
