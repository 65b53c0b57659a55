// Info lines as the interface may read them: a variation that goes on after
// the game would have ended (mate, stalemate, a threefold repetition with
// the moves of the game before it, fifty moves, bare kings) or through a
// move that is not legal is cut there, since match runners check every
// variation they are sent against the game.
#pragma once

#include <string>
#include <string_view>

#include "chess/board.h"

namespace ostrimel::uci {

// `line` with the moves after " pv " cut after the first move that ends the
// game played on `game` (with its history) and before the first that is
// not legal; a line without a variation comes back as it is.
std::string within_game(const chess::Board& game, std::string_view line);

}  // namespace ostrimel::uci
