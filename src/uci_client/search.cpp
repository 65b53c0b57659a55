/*
 * Builds the text that sets an engine to a board's position and reads the engine's reply back as
 * legal moves. The scored MultiPV lines come first; the bestmove lines count only when
 * collect_multipv finds nothing at all, so a reply whose MultiPV moves are all illegal gives an
 * empty list. Both paths check each move against the board passed in, which therefore has to be
 * the board the search was about.
 */
#include "uci_client/search.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/text.h"

namespace ostrimel::uci_client {

namespace {

// parse_uci hands back the null move for "0000", which no position allows.
std::optional<chess::Move> legal_move(const chess::Board& board, std::string_view uci) {
    const auto parsed = board.parse_uci(uci);
    if (!parsed.move || !board.is_legal(*parsed.move)) return std::nullopt;
    return parsed.move;
}

std::vector<SearchMove> bestmoves(const chess::Board& board, const std::vector<std::string>& lines) {
    std::vector<SearchMove> moves;
    for (const auto& line : lines) {
        if (!line.starts_with("bestmove")) continue;
        const auto tokens = split_tokens(line);
        if (tokens.size() < 2) continue;
        const auto move = legal_move(board, tokens[1]);
        if (!move) continue;
        log::warning("Using bestmove {} with UNKNOWN eval (defaulting to 0)", move->uci());
        moves.push_back({*move, 1, std::nullopt});
    }
    return moves;
}

}  // namespace

std::string position_command(const chess::Board& board) {
    // The root and the moves, not the current FEN, so that the engine sees the game's history and
    // can recognise repetitions.
    const std::string root_fen = board.root().fen();
    std::string command =
        root_fen == chess::STARTING_FEN ? std::string("position startpos") : fmt::format("position fen {}", root_fen);
    const auto& moves = board.move_stack();
    if (!moves.empty()) {
        command += " moves";
        for (const auto move : moves) {
            command += ' ';
            command += move.uci();
        }
    }
    return command;
}

std::vector<SearchMove> moves_of_search(const chess::Board& board, const std::vector<std::string>& lines) {
    const auto by_number = collect_multipv(lines);
    if (by_number.empty()) {
        log::warning("No MultiPV data received - eval will default to 0!");
        return bestmoves(board, lines);
    }
    std::vector<SearchMove> moves;
    for (const auto& [number, line] : by_number) {
        const auto move = legal_move(board, line.move);
        if (!move) continue;
        moves.push_back({*move, number, line.score});
    }
    // An engine that answers about another position (or garbles its moves)
    // would otherwise look like one that found nothing.
    if (moves.empty())
        log::warning("The analysis engine's {} lines hold only illegal moves (first: {}) for {}", by_number.size(),
                     by_number.begin()->second.move, board.fen());
    return moves;
}

}  // namespace ostrimel::uci_client
