// What one move decision is asked: the position, the interface's `go`
// parameters, the clock the decision may spend, and the settings as they
// stood when the `go` arrived. A decision reads nothing else that an option
// can change, so a setting changed while it runs reaches the next decision
// and never the running one.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "chess/board.h"

namespace ostrimel::decision {

// The parameters of one `go`, as the interface sent them; a key that was
// absent or not an integer has no value.
struct GoParams {
    std::optional<long long> wtime, btime, winc, binc, movetime, depth, movestogo, nodes;
    bool infinite = false;
};

// Receives whole output lines, each beginning with "info".
using InfoCallback = std::function<void(const std::string&)>;

// The target playing strength in Elo (decision/strength.h): the maximum is
// the full engine, below it the search, the tolerance for giving evaluation
// away and the spread of the choice follow the rating.
inline constexpr int DEFAULT_SKILL_LEVEL = 3000;
inline constexpr int MIN_SKILL_LEVEL = 800;
inline constexpr int MAX_SKILL_LEVEL = 3000;
// UCI_Elo's range: the ratings the calibration against the analysis
// engine's own limited strength covers.
inline constexpr int MIN_UCI_ELO = 1350;
inline constexpr int MAX_UCI_ELO = 2850;
inline constexpr int DEFAULT_UCI_ELO = 2000;
// How much style counts against the evaluation, as a fraction.
inline constexpr double DEFAULT_STYLE_WEIGHT = 0.6;
// The clock of a decision whose caller names none.
inline constexpr long long DEFAULT_CLOCK_MS = 60000;
// How much of each move the interface, the pipes and the answer take
// beyond the searches (the UCI option Move Overhead).
inline constexpr long long DEFAULT_MOVE_OVERHEAD_MS = 30;

// The settings a decision runs with, copied when it starts.
struct DecisionSettings {
    // The one target rating: Skill Level, or UCI_Elo when UCI_LimitStrength is on.
    int elo = DEFAULT_SKILL_LEVEL;
    // 0.0 to 1.0; no value: the personality's own (the weight a fitted
    // choice was fitted at, exactly).
    std::optional<double> style_weight;
    long long move_overhead_ms = DEFAULT_MOVE_OVERHEAD_MS;
};

struct DecisionRequest {
    // The position to move in, with the moves of the game that led to it as
    // the interface sent them: they count for repetitions, give the move
    // model its history and the choice the opponent's last move, and are
    // sent to the analysis engine after the root position.
    chess::Board board;
    GoParams go;
    // The side to move's time left in milliseconds, as the decision treats it.
    long long clock_ms = DEFAULT_CLOCK_MS;
    DecisionSettings settings;
    // The games begun before this one: with the position it seeds the draws
    // of limited strength, so that a game replays and the next draws afresh.
    std::uint64_t game_number = 0;

    // The fixed search depth the interface asked for, held to the range of
    // an int; 0 counts as none wherever it is read.
    std::optional<int> depth_override() const {
        if (!go.depth) return std::nullopt;
        return static_cast<int>(*go.depth < INT_MIN ? INT_MIN : *go.depth > INT_MAX ? INT_MAX : *go.depth);
    }
};

}  // namespace ostrimel::decision
