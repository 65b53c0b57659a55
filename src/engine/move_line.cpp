/*
 * Holds one short exchange with the analysis engine about a single move, then turns the last info
 * line that names the move into a SearchLine.
 */
#include "engine/move_line.h"

#include <algorithm>

#include <fmt/format.h>

#include "uci_client/info_line.h"
#include "uci_client/search.h"

namespace ostrimel::engine {

std::optional<SearchLine> search_move_line(uci_client::Connection& client, const chess::Board& board,
                                           chess::Move move) {
    // After a hang, or with the decision's time spent, the move keeps the
    // line it has, if any.
    if (!client.can_search()) return std::nullopt;
    const std::string uci = move.uci();
    // The option outlasts this search, so it is set back right after the wait, ahead of the early
    // return below.
    client.send("setoption name MultiPV value 1");
    client.send(uci_client::position_command(board));
    // The move list goes last because UCI reads the words after "searchmoves" as moves.
    client.send(fmt::format("go nodes {} searchmoves {}", MOVE_LINE_NODES, uci));
    const auto lines = client.wait_for("bestmove", MOVE_LINE_WAIT_SECONDS).lines;
    client.send(fmt::format("setoption name MultiPV value {}", uci_client::MULTI_PV));
    const auto by_number = uci_client::collect_multipv(lines, uci_client::InfoDetail::WithVariation);
    const auto found =
        std::find_if(by_number.begin(), by_number.end(), [&](const auto& entry) { return entry.second.move == uci; });
    if (found == by_number.end()) return std::nullopt;
    const uci_client::InfoLine& line = found->second;
    // A mate stays a mate here, not folded into centipawns as for candidates.
    return SearchLine{move, line.score, line.depth, line.pv};
}

}  // namespace ostrimel::engine
