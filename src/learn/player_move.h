// What each of the data builder's collectors takes: one of the player's
// choices, his move with the alternatives of the position (the legal
// moves, or the engine's candidates). Each collector (opening_stats.h,
// player_move_stats.h, pattern_stats.h, rule_stats.h, pawn_index.h,
// formula_stats.h, theme_stats.h) turns its counts into a stored document
// at the end; every container is ordered, so the documents come out the
// same for the same input. The rounding and the order of stored moves that
// several of them share are here too.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chess/board.h"
#include "learn/games.h"

namespace ostrimel::learn {

using Json = nlohmann::ordered_json;

// The player's move with what else the position offered. `alternatives`
// includes the move played. With the analysis engine, `evals` holds the
// engine's evaluation of each alternative (centipawns for the mover, best
// first, the engine's lines before the played move when it was added) and
// `played_eval` that of the move played; without it both are empty.
struct PlayerMove {
    const GameRecord& game;
    const Ply& ply;
    const std::vector<chess::Move>& alternatives;
    const std::vector<int>& evals;
    std::optional<int> played_eval;
    int engine_lines = 0;  // how many of the alternatives came from the engine's lines
};

// Rounded to a fixed number of decimals, so that the documents stay readable
// and a last-bit difference in a sum never shows in the files.
double rounded(double value, int decimals = 4);

// Moves ordered for storage: most frequent first, then by SAN (the map's
// order), so that the readers that take the earliest of equal frequencies
// always pick the same.
template <class Value, class FrequencyOf>
std::vector<std::pair<std::string, Value>> by_frequency(const std::map<std::string, Value>& moves,
                                                        FrequencyOf frequency_of) {
    std::vector<std::pair<std::string, Value>> sorted(moves.begin(), moves.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto& a, const auto& b) { return frequency_of(a.second) > frequency_of(b.second); });
    return sorted;
}

}  // namespace ostrimel::learn
