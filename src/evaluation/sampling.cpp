#include "evaluation/sampling.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <optional>

#include "positional/classifiers.h"
#include "chess/board.h"
#include "chess/game_identity.h"
#include "chess/pgn.h"
#include "platform/log.h"

namespace ostrimel::evaluation {

namespace {

std::optional<chess::Board> starting_board(const chess::PgnGame& game, int number) {
    const auto fen = game.starting_fen();
    if (!fen) return chess::Board();
    auto parsed = chess::Board::from_fen(*fen);
    if (!parsed) {
        log::warning("game {}: bad FEN tag '{}': {}; game skipped", number, *fen, parsed.error);
        return std::nullopt;
    }
    return *parsed.board;
}

// Plays the game's moves, keeping the player's positions; false when a move
// could not be played.
bool collect_game(const chess::PgnGame& game, int number, chess::Board board, chess::Color side, int skip_plies,
                  std::vector<SampledPosition>& out) {
    int ply = 0;
    // The last positions and the moves from each, oldest first.
    std::deque<std::pair<std::string, std::string>> recent;
    for (const auto& san : game.moves) {
        const chess::MoveParse parsed = board.parse_san(san);
        if (!parsed) {
            log::warning("game {}: move '{}' at ply {} cannot be played ({}); rest of the game skipped", number, san,
                         ply + 1, parsed.message);
            return false;
        }
        const chess::Move move = *parsed.move;
        if (ply >= skip_plies && board.turn() == side) {
            SampledPosition p{number, ply, board.fen(), move.uci(), board.san(move),
                              std::string(positional::to_string(positional::get_game_phase(board)))};
            if (!recent.empty()) p.history_fen = recent.front().first;
            for (const auto& [fen, uci] : recent) p.history_moves.push_back(uci);
            out.push_back(std::move(p));
        }
        recent.emplace_back(board.fen(), move.uci());
        if (recent.size() > static_cast<std::size_t>(HISTORY_PLIES)) recent.pop_front();
        board.push(move);
        ++ply;
    }
    return true;
}

}  // namespace

std::vector<SampledPosition> sample_positions(std::istream& pgn, std::string_view query, int skip_plies,
                                              SamplingStats* stats, std::string_view source) {
    SamplingStats local;
    std::vector<SampledPosition> positions;
    chess::PgnReader reader(pgn, std::string(source));
    while (auto game = reader.next()) {
        const int number = ++local.games_read;
        const auto side = chess::player_color(*game, query);
        if (!side) continue;
        ++local.games_of_player;
        auto board = starting_board(*game, number);
        if (!board) {
            ++local.games_cut_short;
            continue;
        }
        if (!collect_game(*game, number, *board, *side, skip_plies, positions)) ++local.games_cut_short;
    }
    if (stats) *stats = local;
    return positions;
}

std::vector<SampledPosition> spread_evenly(std::vector<SampledPosition> positions, std::size_t count) {
    if (positions.size() <= count) return positions;
    std::vector<SampledPosition> chosen;
    chosen.reserve(count);
    // Index i * size / count: increasing and distinct because size > count.
    for (std::size_t i = 0; i < count; ++i) chosen.push_back(std::move(positions[i * positions.size() / count]));
    return chosen;
}

}  // namespace ostrimel::evaluation
