// The positions of a PGN file in which one player was to move, with the move
// the player chose there: the test set of the evaluation tool.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrimel::evaluation {

// The half-moves of history a sampled position keeps: as many as the move
// model reads.
inline constexpr int HISTORY_PLIES = 3;

struct SampledPosition {
    int game = 0;             // 1-based number of the game in the file
    int ply = 0;              // half-moves played before this position
    std::string fen;          // as sent to the engines
    std::string player_move;  // UCI notation
    std::string player_san;
    std::string phase;  // the game phase label of the position
    // A position a few half-moves earlier (HISTORY_PLIES, fewer near the
    // start of the game) and the moves since (UCI): what a GUI sends as
    // `position fen ... moves ...`, and what a replay needs to see the last
    // moves (the opponent's last move, the move model's history planes).
    // Empty at the start of a game.
    std::string history_fen{};
    std::vector<std::string> history_moves{};
};

struct SamplingStats {
    int games_read = 0;
    int games_of_player = 0;
    int games_cut_short = 0;  // a move that could not be played ended the game early
};

// Positions after at least `skip_plies` half-moves in which the player named
// by `query` was to move. A game with a move that cannot be played keeps the
// positions before it (logged as a warning and counted).
// `source` names the text in the reader's warnings.
std::vector<SampledPosition> sample_positions(std::istream& pgn, std::string_view query, int skip_plies,
                                              SamplingStats* stats = nullptr, std::string_view source = "PGN");

// At most `count` of the positions, spread evenly over all of them (every
// game and period keeps its share, unlike the first `count`), in order.
std::vector<SampledPosition> spread_evenly(std::vector<SampledPosition> positions, std::size_t count);

}  // namespace ostrimel::evaluation
