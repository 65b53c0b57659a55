// The player's games: PGN files read, the games of one player picked by
// name, and each game replayed into the positions the learning reads.
//
// Contracts:
// - A game that cannot be replayed (a bad FEN tag, a move that is invalid,
//   illegal or ambiguous) is skipped with a WARNING naming it; the reading
//   goes on with the next game.
// - Games come back in file order, files in the order given, so the same
//   input always yields the same sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "chess/pgn.h"

namespace ostrimel::learn {

// One move of a replayed game, with the position before it.
struct Ply {
    chess::Board before;  // without history: the learning never looks back through it
    chess::Move move;
    std::string san;
    int index = 0;  // half-moves played before it in the game
    // The line that led to the position (chess::LineKey): the key of the
    // in-game analyses, which depend on the game before it.
    std::uint64_t line = 0;
};

struct GameRecord {
    std::string label;       // "White - Black, Event, Date": names the game in messages
    std::uint64_t hash = 0;  // chess::game_hash: its hold-out and folds
    chess::Color player_color = chess::Color::White;
    std::string outcome;     // "win", "loss" or "draw" for the player; "" when unknown
    std::vector<Ply> plies;  // every move of the main line, both sides

    bool is_player_move(const Ply& ply) const { return ply.before.turn() == player_color; }
    // The game's first position (no history).
    chess::Board start() const;
};

// Which games the learning takes: the player's, less those held out so that
// the personality can be measured on games it never saw.
struct GameSelection {
    std::string player;
    // 0 keeps every game; N holds out the games whose hash is a multiple of
    // N, about one in N. The hash reads the naming tags and the moves only,
    // so a game is held out whatever file or position it comes in.
    int hold_out_every = 0;

    bool holds_out(const chess::PgnGame& game) const;
};

// Replays the main line; throws std::runtime_error naming the first move
// that cannot be played.
GameRecord replay_game(const chess::PgnGame& game, chess::Color player);

struct ReadCounts {
    int games_read = 0;
    int games_of_player = 0;  // held-out games included
    int games_held_out = 0;
    int games_skipped = 0;
};

// Calls `sink` for every selected game of the player in the files, in
// order. A file that cannot be opened is a std::runtime_error: there is
// nothing to learn from it and a silent gap would change the personality
// unnoticed.
ReadCounts for_each_player_game(const std::vector<std::filesystem::path>& files, const GameSelection& selection,
                                const std::function<void(const GameRecord&)>& sink);

// Writes the player's held-out games to `out` as PGN, in file order, and
// returns how many.
int write_held_out_games(const std::vector<std::filesystem::path>& files, const GameSelection& selection,
                         std::ostream& out);

}  // namespace ostrimel::learn
