// The drawing-risk test of a candidate move: while the side to move is
// clearly better, a move after which the opponent can claim a draw, or that
// repeats an earlier position, throws the advantage away.
#pragma once

#include "chess/board.h"

namespace ostrimel::handset {

// True when best_eval (centipawns, side to move) is at least 100 and, after
// `move`, a draw can be claimed or the position has occurred at least twice;
// then logs the WARNING "REPETITION RISK: {san} would allow draw (eval +{pawns:.1f})".
// Below 100 the move is not looked at. The board is only read; `move` must
// be legal in it.
bool would_allow_repetition(const chess::Board& board, chess::Move move, int best_eval);

}  // namespace ostrimel::handset
