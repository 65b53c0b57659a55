#include "learn/games.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/log.h"

namespace ostrimel::learn {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string game_label(const chess::PgnGame& game) {
    return fmt::format("{} - {}, {}, {}", game.tag("White").value_or("?"), game.tag("Black").value_or("?"),
                       game.tag("Event").value_or("?"), game.tag("Date").value_or("?"));
}

std::string outcome_for(std::string_view result, chess::Color player) {
    if (result == "1/2-1/2") return "draw";
    const bool white_won = result == "1-0";
    if (!white_won && result != "0-1") return "";
    return white_won == (player == chess::Color::White) ? "win" : "loss";
}

}  // namespace

bool names_player(std::string_view tag, std::string_view player) {
    if (player.empty()) return false;
    return lower(tag).find(lower(player)) != std::string::npos;
}

std::optional<chess::Color> player_color(const chess::PgnGame& game, std::string_view player) {
    const bool white = names_player(game.tag("White").value_or(""), player);
    const bool black = names_player(game.tag("Black").value_or(""), player);
    if (white == black) return std::nullopt;
    return white ? chess::Color::White : chess::Color::Black;
}

GameRecord replay_game(const chess::PgnGame& game, chess::Color player) {
    GameRecord record;
    record.label = game_label(game);
    record.player_color = player;
    record.outcome = outcome_for(game.result, player);

    chess::Board board;
    if (const auto fen = game.starting_fen()) {
        auto parsed = chess::Board::from_fen(*fen);
        if (!parsed) throw std::runtime_error(fmt::format("bad FEN tag: {}", parsed.error));
        board = *parsed.board;
    }
    record.plies.reserve(game.moves.size());
    for (const std::string& token : game.moves) {
        const chess::MoveParse parse = board.parse_san(token);
        if (!parse) {
            throw std::runtime_error(fmt::format("move {} \"{}\": {}", record.plies.size() / 2 + 1, token,
                                                 parse.message));
        }
        Ply ply{chess::Board::from_fen_or_throw(board.fen()), *parse.move, board.san(*parse.move),
                static_cast<int>(record.plies.size())};
        record.plies.push_back(std::move(ply));
        board.push(*parse.move);
    }
    return record;
}

ReadCounts for_each_player_game(const std::vector<std::filesystem::path>& files, std::string_view player,
                                const std::function<void(const GameRecord&)>& sink) {
    ReadCounts counts;
    for (const auto& path : files) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error(fmt::format("cannot open PGN file {}", path.string()));
        chess::PgnReader reader(in);
        while (auto game = reader.next()) {
            ++counts.games_read;
            const auto color = player_color(*game, player);
            if (!color) continue;
            ++counts.games_of_player;
            GameRecord record;
            try {
                record = replay_game(*game, *color);
            } catch (const std::exception& e) {
                ++counts.games_skipped;
                log::warning("Skipped game {} (game {} of {}): {}", game_label(*game), counts.games_read,
                             path.filename().string(), e.what());
                continue;
            }
            sink(record);
        }
    }
    return counts;
}

}  // namespace ostrimel::learn
