// The analysis engine's own line of one move: a short search restricted to
// it ("searchmoves"). A move chosen without a search line of its own (from
// the book, the tablebases, a verification fallback) is still reported to
// the interface with a real score and a variation that starts with it.
#pragma once

#include <optional>

#include "chess/board.h"
#include "engine/candidates.h"
#include "uci_client/connection.h"

namespace ostrimel::engine {

// Enough for a score worth showing (depth 8 to 10 with stockfish) in a few
// milliseconds.
inline constexpr long long MOVE_LINE_NODES = 3000;
inline constexpr double MOVE_LINE_WAIT_SECONDS = 2.0;

// No value when the engine does not answer with a line about `move`; the
// conversation is left at ten lines as the candidate search expects.
std::optional<SearchLine> search_move_line(uci_client::Connection& client, const chess::Board& board, chess::Move move);

}  // namespace ostrimel::engine
