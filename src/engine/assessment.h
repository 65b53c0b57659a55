// Whether the side to move is so far ahead that the best move is played
// without style, whichever way the personality decides. None of it needs
// the analysis engine.
#pragma once

#include "chess/board.h"
#include "positional/material.h"

namespace ostrimel::engine {

// `us` is the side to move, best_eval its best evaluation in centipawns.
bool has_overwhelming_advantage(const positional::SideMaterial& us, const positional::SideMaterial& them,
                                int piece_count, int best_eval);
bool has_overwhelming_advantage(const chess::Board& board, int best_eval);

}  // namespace ostrimel::engine
