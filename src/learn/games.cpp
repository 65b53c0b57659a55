/*
 * Reads PGN files, picks the games of one player and replays them into positions paired with the
 * moves played from them. Both public readers share one loop that opens the files, counts the
 * games and finds the player's colour. One of them replays the games that are not held out and
 * passes them to its sink, the other writes out those that are; both use the same test, so for the
 * same files and selection no game falls on both sides.
 */
#include "learn/games.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "chess/game_identity.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace ostrimel::learn {

namespace {

std::string game_label(const chess::PgnGame& game) {
    return fmt::format("{} - {}, {}, {}", game.tag("White").value_or("?"), game.tag("Black").value_or("?"),
                       game.tag("Event").value_or("?"), game.tag("Date").value_or("?"));
}

std::string outcome_for(std::string_view result, chess::Color player) {
    if (result == "1/2-1/2") return "draw";
    const bool white_won = result == "1-0";
    // Anything but the three finished results, such as the PGN mark * for an unfinished game,
    // gives an empty outcome.
    if (!white_won && result != "0-1") return "";
    // The comparison covers both colours: for 0-1 and a player with Black both sides are false,
    // hence equal, and it is a win.
    return white_won == (player == chess::Color::White) ? "win" : "loss";
}

}  // namespace

GameRecord replay_game(const chess::PgnGame& game, chess::Color player) {
    GameRecord record;
    record.label = game_label(game);
    record.hash = chess::game_hash(game);
    record.player_color = player;
    record.outcome = outcome_for(game.result, player);

    chess::Board board;
    if (const auto fen = game.starting_fen()) {
        auto parsed = chess::Board::from_fen(*fen);
        if (!parsed) throw std::runtime_error(fmt::format("bad FEN tag: {}", parsed.error));
        board = *parsed.board;
    }
    record.plies.reserve(game.moves.size());
    chess::LineKey line(board);
    for (const std::string& token : game.moves) {
        const chess::MoveParse parse = board.parse_san(token);
        if (!parse) {
            // The number counts from the first move replayed: with 5 half-moves recorded, 5 / 2 +
            // 1 names move 3.
            throw std::runtime_error(
                fmt::format("move {} \"{}\": {}", record.plies.size() / 2 + 1, token, parse.message));
        }
        // Built before the move is pushed, so the board, the SAN and the line key all belong to
        // the position the move is played from. Going through the FEN drops the history, and the
        // SAN is the board's own spelling rather than the file's token.
        Ply ply{chess::Board::from_fen_or_throw(board.fen()), *parse.move, board.san(*parse.move),
                static_cast<int>(record.plies.size()), line.value()};
        record.plies.push_back(std::move(ply));
        board.push(*parse.move);
        line.push(*parse.move);
    }
    return record;
}

chess::Board GameRecord::start() const {
    // The first ply's board is the start as the game's tags set it up; a
    // game without moves starts from the standard position.
    return plies.empty() ? chess::Board() : plies.front().before;
}

bool GameSelection::holds_out(const chess::PgnGame& game) const {
    return chess::is_held_out(chess::game_hash(game), hold_out_every);
}

namespace {

// Calls `visit` with each game of the player in the files and his colour.
template <typename Visit>
void for_each_game_of(const std::vector<std::filesystem::path>& files, std::string_view player, ReadCounts& counts,
                      Visit&& visit) {
    for (const auto& path : files) {
        InputFile file = InputFile::open(path);
        chess::PgnReader reader(file.stream(), path.string());
        while (auto game = reader.next()) {
            ++counts.games_read;
            const auto color = chess::player_color(*game, player);
            // No colour means that the player is not in this game; it counts as read and nothing
            // more.
            if (!color) continue;
            ++counts.games_of_player;
            visit(*game, *color, path);
        }
    }
}

}  // namespace

int write_held_out_games(const std::vector<std::filesystem::path>& files, const GameSelection& selection,
                         std::ostream& out) {
    ReadCounts counts;
    for_each_game_of(files, selection.player, counts, [&](const chess::PgnGame& game, chess::Color, const auto&) {
        if (!selection.holds_out(game)) return;
        out << chess::to_pgn(game);
        ++counts.games_held_out;
    });
    return counts.games_held_out;
}

ReadCounts for_each_player_game(const std::vector<std::filesystem::path>& files, const GameSelection& selection,
                                const std::function<void(const GameRecord&)>& sink) {
    ReadCounts counts;
    const auto replay = [&](const chess::PgnGame& game, chess::Color color, const std::filesystem::path& path) {
        // Tested before the replay, so a held-out game that could not be replayed counts as held
        // out and not as skipped.
        if (selection.holds_out(game)) {
            ++counts.games_held_out;
            return;
        }
        GameRecord record;
        try {
            record = replay_game(game, color);
        } catch (const std::exception& e) {
            ++counts.games_skipped;
            // The count of games read already includes this game, so it serves as its number,
            // counted from 1 across all files.
            log::warning("Skipped game {} (game {} of {}): {}", game_label(game), counts.games_read,
                         path.filename().string(), e.what());
            return;
        }
        // Outside the try block: an exception from the sink reaches the caller instead of passing
        // for a game that cannot be replayed.
        sink(record);
    };
    for_each_game_of(files, selection.player, counts, replay);
    return counts;
}

}  // namespace ostrimel::learn
