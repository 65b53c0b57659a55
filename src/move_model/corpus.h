// The games a move model learns from, as compact samples: every move of
// every game (or of one player), with the positions before it.
//
// Which games a model may see:
// - one copy of each game: the same moves from the same start count once,
//   whatever file or tags they come with;
// - never a held-out game (one in `hold_out_every` by chess::game_hash, the
//   rule of every tool): a game any of whose copies is held out is held out;
// - never a fit-only game of a player whose personality fits its choice on
//   the model's features (is_fit_only): those features must look there as
//   they will in play, on games the model never saw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chess/game_identity.h"
#include "move_model/encoding.h"

namespace ostrimel::move_model {

// A quarter of the games that are not held out, chosen by other bits of the
// game hash than the hold-out: where a personality's choice is fitted on the
// move model's view, and which no move model it uses trains on.
constexpr bool is_fit_only(std::uint64_t game_hash) { return (game_hash >> 20) % 4 == 0; }

// The hold-out of the training command's default (one game in five by
// chess::game_hash), under which the shipped models were trained.
inline constexpr int TRAINING_HOLD_OUT = 5;

// The games no move model trained with the defaults has seen: the held-out
// ones and the fit-only ones. A personality's choice is fitted on the move
// model's view of these only, so that the view looks as it will in play.
constexpr bool never_trained_on(std::uint64_t game_hash) {
    return chess::is_held_out(game_hash, TRAINING_HOLD_OUT) || is_fit_only(game_hash);
}

struct TrainingSample {
    ModelInput input;
    std::uint16_t move = 0;  // the policy index of the move played
    std::uint16_t ply = 0;   // half-moves before it in the game
};

struct CorpusOptions {
    std::vector<std::filesystem::path> files;
    int hold_out_every = 5;
    // Only this player's moves (a personal model); every move when empty.
    std::optional<std::string> player;
    // Players whose fit-only games stay out of training.
    std::vector<std::string> fit_only_players;
    // Of the training games, one in this many (by another part of the game
    // hash) goes to `validation` instead; 0 for none.
    int validation_every = 0;
};

struct Corpus {
    std::vector<TrainingSample> training, validation, held_out;
    long games_read = 0;
    long games = 0;       // distinct games taken (of the player, when one is named)
    long duplicates = 0;  // further copies of those
    long held_out_games = 0, fit_only_games = 0, validation_games = 0;
    long skipped = 0;  // games that do not replay
};

// Throws std::runtime_error for a file that cannot be read.
Corpus read_corpus(const CorpusOptions& options);

}  // namespace ostrimel::move_model
