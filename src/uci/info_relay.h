// What of the analysis engine's output reaches the interface. An engine
// that floods, or sends numbers no GUI expects (a score of 10^20, a depth
// of -5, an empty variation), must not reach the GUI as it came: each line
// is read field by field and written again from what was understood, a line
// with a field that is not understood is dropped, variations are cut where
// the game would end (uci/reported_line.h), and the lines of one search are
// held to a rate an interface can take.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "chess/board.h"

namespace ostrimel::uci {

// The line as the interface gets it, or nothing for a line that is no
// well-formed "info" line. "info string" text is kept, cut to a length.
std::optional<std::string> checked_info(const chess::Board& game, std::string_view line);

// The lines of one search, checked and held to a rate: a burst of lines
// passes, then about one every few milliseconds; the rest is dropped (the
// line of the move played goes with the bestmove, outside this). Text lines
// ("info string": the decision's own stages, or the analysis engine's
// notes) have a rate of their own, so that a flood of variations, as an
// engine sends on finding a mate, never crowds out the stage that decided.
class InfoRelay {
public:
    using Clock = std::chrono::steady_clock;

    explicit InfoRelay(const chess::Board& game) : game_(game) {}

    std::optional<std::string> pass(std::string_view line, Clock::time_point now = Clock::now());
    long dropped() const { return dropped_; }

private:
    struct Bucket {
        double burst, per_second, tokens;
        void refill(double seconds) { tokens = std::min(burst, tokens + per_second * seconds); }
    };

    const chess::Board& game_;
    Bucket lines_{200.0, 200.0, 200.0};
    Bucket texts_{100.0, 50.0, 100.0};
    std::optional<Clock::time_point> last_;
    long dropped_ = 0;
};

}  // namespace ostrimel::uci
