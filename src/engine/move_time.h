// Time on the clock: how long one move may take, and, while the analysis
// engine searches it, when it has searched enough. A player spends his time
// by the moves still to come and by the move in front of him: little on a
// recapture, a forced reply or a position that is won or lost, more where
// the best move keeps changing or the evaluation falls.
//
// A decision's searches (both stages of a fitted choice) share the move's
// time; everything a match runner measures, from its `go` to our
// `bestmove`, fits inside `maximum`.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "chess/board.h"
#include "decision/decision_request.h"

namespace ostrimel::engine {

// What a move of the interface's time control may take, in milliseconds.
struct MoveTime {
    long long optimum = 0;  // what it should take when nothing says otherwise
    long long maximum = 0;  // what it never exceeds, our own latency included
    // The time is the interface's to spend in full (`go movetime`): no
    // search ends early.
    bool fixed = false;
    friend bool operator==(const MoveTime&, const MoveTime&) = default;
};

// The least a search is given, however short the clock: enough for the
// round trip of isready and for the analysis engine to finish a few
// iterations and score its lines (at 5 ms the search was stopped before
// its first line).
inline constexpr long long MIN_SEARCH_MS = 20;
// The least a move is given, while the clock has twice that: the search's
// least, the stop's grace and the work around the search.
inline constexpr long long MIN_MOVE_MS = 40;
// A `go` without any limit thinks this long.
inline constexpr long long UNLIMITED_GO_MS = 2000;

// The time of one move: from `movetime`, else from the side's clock, its
// increment, `movestogo` and how far the game has come. No value for a go
// that is limited otherwise (nodes, depth, infinite).
std::optional<MoveTime> move_time(const decision::GoParams& go, chess::Color side, int fullmove,
                                  long long overhead_ms = decision::DEFAULT_MOVE_OVERHEAD_MS);

// Watches the deep stage's search of one move and says when it has searched
// enough: the move's optimum share, shortened while the first line stays
// the same, for a recapture and for a won or lost position, lengthened
// while the first line changes or its score falls. Never past `hard`.
class SearchPace {
public:
    using Clock = std::chrono::steady_clock;

    // `target_ms`: the stage's share of the optimum; `hard_ms`: of the maximum.
    SearchPace(const chess::Board& board, long long target_ms, long long hard_ms, bool fixed,
               Clock::time_point start = Clock::now());

    // One line of the search's output ("" before the first): by when the
    // search should end.
    Clock::time_point enough_at(std::string_view line);
    // The factor of the target the search has come to (for the log).
    double factor() const { return factor_; }

private:
    void update_factor();

    chess::Board board_;
    std::optional<chess::Square> recapture_square_;
    Clock::time_point start_;
    long long target_ms_, hard_ms_;
    bool fixed_;
    double factor_ = 1.0;
    int depth_ = 0;
    std::optional<chess::Move> best_;
    int stable_depths_ = 0;                         // iterations in a row that kept the first line
    int changes_ = 0;                               // changes of the first line after depth 6
    std::optional<long long> early_score_, score_;  // centipawns; a mate folded
    bool mate_ = false;
};

}  // namespace ostrimel::engine
