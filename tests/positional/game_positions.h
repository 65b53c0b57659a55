// Positions of real games for the property tests: the games of a folder of
// PGN files replayed move by move.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "chess/board.h"

namespace ostrimel::testing {

struct GameSample {
    std::size_t games_per_file = 15;  // the first games of each file
    int stride = 4;                   // keep every stride-th position of a game
};

// Positions (with their move history) from the *.pgn files of `dir`, files
// in name order. A game whose movetext stops parsing is kept up to there.
std::vector<chess::Board> sample_game_positions(const std::filesystem::path& dir, const GameSample& sample);

}  // namespace ostrimel::testing
