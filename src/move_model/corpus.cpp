/*
 * Reads PGN files game by game, replays each into samples and sorts the distinct games into
 * training, validation and held-out sets. Sorting waits until every file is read, because a later
 * copy of a game can still mark it held out or fit-only. The start position and moves together
 * identify a game, and its samples come from the first copy met.
 */
#include "move_model/corpus.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "chess/game_identity.h"
#include "chess/pgn.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace ostrimel::move_model {

namespace {

// One distinct game: the samples of its first copy, with flags that further copies may still
// change.
struct GameEntry {
    std::vector<TrainingSample> samples;
    bool held_out = false, fit_only = false, validation = false;
};

bool names_any(const chess::PgnGame& game, const std::vector<std::string>& players) {
    return std::any_of(players.begin(), players.end(), [&](const std::string& p) {
        return chess::names_player(game.tag("White").value_or(""), p) ||
               chess::names_player(game.tag("Black").value_or(""), p);
    });
}

// The game's moves as samples (only `side`'s when given) and its key: the
// start and the moves, which two copies of one game share. No value for a
// game that does not replay.
std::optional<std::string> replay(const chess::PgnGame& game, std::optional<chess::Color> side,
                                  std::vector<TrainingSample>& samples) {
    chess::Board board;
    if (const auto fen = game.starting_fen()) {
        auto parsed = chess::Board::from_fen(*fen);
        if (!parsed) return std::nullopt;
        board = *parsed.board;
    }
    // Beginning with the start position keeps equal move lists from different set-ups apart.
    std::string key = board.fen();
    // The positions before the current one, newest first, as ModelInput::of
    // would find them by taking moves back, without copying the history.
    ModelInput input;
    input.boards[0] = PackedBoard::pack(board);
    input.count = 1;
    for (std::size_t ply = 0; ply < game.moves.size(); ++ply) {
        const chess::MoveParse parsed = board.parse_san(game.moves[ply]);
        if (!parsed) return std::nullopt;
        const chess::Move move = *parsed.move;
        // The other side's moves yield no sample, but they still extend the key, the board and the
        // history below.
        if (!side || board.turn() == *side) {
            if (const auto index = move_index(move, board.turn()))
                samples.push_back({input, static_cast<std::uint16_t>(*index),
                                   static_cast<std::uint16_t>(std::min<std::size_t>(ply, UINT16_MAX))});
        }
        key += ' ' + move.uci();
        board.push(move);
        // Shifts every position one slot older and drops the oldest. The ranges overlap, so the
        // copy has to run from the back; slot 0 is then overwritten with the new position.
        std::copy_backward(input.boards.begin(), input.boards.end() - 1, input.boards.end());
        input.boards[0] = PackedBoard::pack(board);
        input.count = static_cast<std::uint8_t>(std::min<int>(input.count + 1, HISTORY));
    }
    return key;
}

}  // namespace

Corpus read_corpus(const CorpusOptions& options) {
    Corpus corpus;
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<GameEntry> games;
    for (const auto& path : options.files) {
        InputFile file = InputFile::open(path);
        chess::PgnReader reader(file.stream(), path.string());
        while (const auto game = reader.next()) {
            ++corpus.games_read;
            std::optional<chess::Color> side;
            if (options.player) {
                // Games without the named player count only in games_read, not as skipped or
                // distinct.
                side = chess::player_color(*game, *options.player);
                if (!side) continue;
            }
            std::vector<TrainingSample> samples;
            const auto key = replay(*game, side, samples);
            if (!key) {
                ++corpus.skipped;
                log::warning("{}: a game of {} - {} does not replay; skipped", path.string(),
                             game->tag("White").value_or("?"), game->tag("Black").value_or("?"));
                continue;
            }
            // The map holds an index into `games`: for a new key, the slot the push below fills;
            // for a known key, the first copy's entry. An index stays valid when the vector grows.
            const auto [at, inserted] = seen.try_emplace(*key, games.size());
            if (inserted) {
                games.push_back({std::move(samples)});
            } else {
                ++corpus.duplicates;
            }
            GameEntry& entry = games[at->second];
            const std::uint64_t hash = chess::game_hash(*game);
            // These two flags accumulate over copies, so one copy that qualifies is enough,
            // whatever order the files are read in.
            entry.held_out |= chess::is_held_out(hash, options.hold_out_every);
            entry.fit_only |= is_fit_only(hash) && names_any(*game, options.fit_only_players);
            // Validation is settled by the first copy alone. The test for a positive divisor comes
            // first, so that 0 means no validation set and never reaches the modulo.
            if (inserted)
                entry.validation = options.validation_every > 0 &&
                                   (hash >> 40) % static_cast<std::uint64_t>(options.validation_every) == 0;
        }
    }
    corpus.games = static_cast<long>(games.size());
    for (GameEntry& entry : games) {
        std::vector<TrainingSample>* into = &corpus.training;
        // The order is the precedence: a game both held out and fit-only counts as held out, and a
        // fit-only game never reaches validation. Fit-only games are counted, but their samples go
        // nowhere.
        if (entry.held_out) {
            into = &corpus.held_out;
            ++corpus.held_out_games;
        } else if (entry.fit_only) {
            ++corpus.fit_only_games;
            continue;
        } else if (entry.validation) {
            into = &corpus.validation;
            ++corpus.validation_games;
        }
        into->insert(into->end(), entry.samples.begin(), entry.samples.end());
        // Swapping with an empty vector gives the memory back at once, so that the samples do not
        // all exist twice while the sets are filled.
        std::vector<TrainingSample>().swap(entry.samples);
    }
    return corpus;
}

}  // namespace ostrimel::move_model
