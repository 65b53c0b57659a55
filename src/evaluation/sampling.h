// The positions of a PGN file in which one player was to move, with the move
// the player chose there: the test set of the evaluation tool.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"

namespace ostrimel::evaluation {

struct SampledPosition {
    int game = 0;             // 1-based number of the game in the file
    int ply = 0;              // half-moves played before this position
    std::string fen;          // as sent to the engines
    std::string player_move;  // UCI notation
    std::string player_san;
    std::string phase;  // the game phase label of the position
    // The game's first position and its moves (UCI), shared by all the
    // positions of the game: the first `ply` of them led here. An engine is
    // sent them as a GUI sends a game (`position startpos moves ...`), and
    // the decision sees the game as it would in play.
    std::string start_fen{};
    std::shared_ptr<const std::vector<std::string>> game_moves{};

    // The position with the moves that led to it; the FEN alone (no
    // history) for a position without its game.
    chess::Board board() const;
    // "position startpos moves ..." ("position fen <start> moves ..."), or
    // "position fen <fen>" without the game.
    std::string position_command() const;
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
