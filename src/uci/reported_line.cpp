#include "uci/reported_line.h"

#include "platform/text.h"

namespace ostrimel::uci {

namespace {

// Where a match runner ends the game: besides the rules' own ends, the
// draws an arbiter gives at once (threefold, fifty moves).
bool game_ends(const chess::Board& board) {
    return board.is_game_over() || board.is_repetition(3) || board.halfmove_clock() >= 100;
}

}  // namespace

std::string within_game(const chess::Board& game, std::string_view line) {
    constexpr std::string_view KEY = " pv ";
    const std::size_t at = line.find(KEY);
    if (at == std::string_view::npos || line.starts_with("info string")) return std::string(line);
    // The variation runs to the end of the line or to the next keyword.
    std::string kept(line.substr(0, at + KEY.size() - 1));
    std::string_view rest = line.substr(at + KEY.size());
    chess::Board board = game;
    std::size_t played = 0;
    // The position before the first move may itself repeat (a game the
    // interface plays on past a threefold): the move to play there counts.
    for (const std::string_view token : split_tokens(rest)) {
        const auto parsed = board.parse_uci(token);
        if (!parsed.move) break;
        board.push(*parsed.move);
        kept += ' ';
        kept += token;
        ++played;
        if (game_ends(board)) break;
    }
    // A variation with no move left is no variation.
    if (played == 0) return std::string(line.substr(0, at));
    return kept;
}

}  // namespace ostrimel::uci
