/*
 * Reads games from a PGN stream and collects the positions where the chosen player was to move,
 * with enough of the game to rebuild each one. sample_positions finds the player's side and the
 * starting board, then collect_game replays the moves and records positions before the moves are
 * made. Positions of one game share a single move list, of which board() and position_command()
 * use the first ply entries.
 */
#include "evaluation/sampling.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "chess/board.h"
#include "chess/game_identity.h"
#include "chess/pgn.h"
#include "platform/log.h"
#include "positional/classifiers.h"

namespace ostrimel::evaluation {

namespace {

// A game without a FEN tag starts from a default Board; no value means that the tag could not be
// parsed.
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
    const std::string start_fen = board.fen();
    auto moves = std::make_shared<std::vector<std::string>>();
    // The output already holds earlier games, so this marks where the positions of this one begin.
    const std::size_t first = out.size();
    bool whole = true;
    int ply = 0;
    for (const auto& san : game.moves) {
        const chess::MoveParse parsed = board.parse_san(san);
        if (!parsed) {
            log::warning("game {}: move '{}' at ply {} cannot be played ({}); rest of the game skipped", number, san,
                         ply + 1, parsed.message);
            whole = false;
            break;
        }
        const chess::Move move = *parsed.move;
        // ply counts half-moves already played: with skip_plies 10, the first position that can be
        // kept is the one after ten half-moves.
        if (ply >= skip_plies && board.turn() == side) {
            // Must come before the push, since the FEN, SAN and phase describe the board the
            // player faced. The move list is filled in after the loop.
            out.push_back({number, ply, board.fen(), move.uci(), board.san(move),
                           std::string(positional::to_string(positional::get_game_phase(board))), start_fen, nullptr});
        }
        moves->push_back(move.uci());
        board.push(move);
        ++ply;
    }
    const std::shared_ptr<const std::vector<std::string>> shared = std::move(moves);
    // After an unplayable move the shared list ends at the last move played, which still covers
    // the ply of each position kept.
    for (std::size_t i = first; i < out.size(); ++i) out[i].game_moves = shared;
    return whole;
}

}  // namespace

std::vector<SampledPosition> sample_positions(std::istream& pgn, std::string_view query, int skip_plies,
                                              SamplingStats* stats, std::string_view source) {
    SamplingStats local;
    std::vector<SampledPosition> positions;
    chess::PgnReader reader(pgn, std::string(source));
    while (auto game = reader.next()) {
        // Counts games of other players too, so the number matches the game's place in the file.
        const int number = ++local.games_read;
        const auto side = chess::player_color(*game, query);
        if (!side) continue;
        ++local.games_of_player;
        auto board = starting_board(*game, number);
        if (!board) {
            // A bad FEN tag is counted here as well, though such a game yields no positions.
            ++local.games_cut_short;
            continue;
        }
        if (!collect_game(*game, number, *board, *side, skip_plies, positions)) ++local.games_cut_short;
    }
    if (stats) *stats = local;
    return positions;
}

chess::Board SampledPosition::board() const {
    if (!game_moves) return chess::Board::from_fen_or_throw(fen);
    chess::Board board = chess::Board::from_fen_or_throw(start_fen);
    // The list runs on past this position, so ply is the bound: ply 3 plays entries 0, 1 and 2. A
    // move that does not parse makes value() throw.
    for (int i = 0; i < ply && i < static_cast<int>(game_moves->size()); ++i)
        board.push(board.parse_uci((*game_moves)[static_cast<std::size_t>(i)]).move.value());
    return board;
}

std::string SampledPosition::position_command() const {
    if (!game_moves) return "position fen " + fen;
    std::string command =
        start_fen == chess::STARTING_FEN ? std::string("position startpos") : "position fen " + start_fen;
    // At ply 0 the word is left out, giving plain "position startpos"; at ply 2 the command may
    // end in " moves e2e4 e7e5".
    if (ply > 0) command += " moves";
    for (int i = 0; i < ply && i < static_cast<int>(game_moves->size()); ++i)
        command += " " + (*game_moves)[static_cast<std::size_t>(i)];
    return command;
}

// With 10 positions and a count of 4 the indices are 0, 2, 5 and 7. No index repeats, so no
// element is moved from twice. A count of 0 gives an empty result without reaching the division.
std::vector<SampledPosition> spread_evenly(std::vector<SampledPosition> positions, std::size_t count) {
    if (positions.size() <= count) return positions;
    std::vector<SampledPosition> chosen;
    chosen.reserve(count);
    // Index i * size / count: increasing and distinct because size > count.
    for (std::size_t i = 0; i < count; ++i) chosen.push_back(std::move(positions[i * positions.size() / count]));
    return chosen;
}

}  // namespace ostrimel::evaluation
