// One search of an outside engine as text: the position command for a board
// and the moves its reply names, in MultiPV order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "uci_client/info_line.h"

namespace ostrimel::uci_client {

// "position startpos" or "position fen <root fen>", then " moves ..." when the
// board has recorded moves.
std::string position_command(const chess::Board& board);

// A move a search's reply names: from a MultiPV line with its number and
// score, or from the "bestmove" line without a score.
struct SearchMove {
    chess::Move move;
    long long multipv = 1;
    std::optional<Score> score;  // none for the bestmove
    friend bool operator==(const SearchMove&, const SearchMove&) = default;
};

// The MultiPV lines' moves in MultiPV order (moves that are not legal here,
// or unreadable, skipped); without any MultiPV line the legal moves of the
// "bestmove" lines, each logged as having no evaluation.
std::vector<SearchMove> moves_of_search(const chess::Board& board, const std::vector<std::string>& lines);

}  // namespace ostrimel::uci_client
