// Search dispatch: the request of a `go` and what the search runner is
// told at `go` and `stop`.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/log.h"
#include "uci/text.h"
#include "uci/uci.h"

namespace ostrimel::uci {

namespace {

std::string or_text(const std::optional<long long>& value, std::string_view absent) {
    return value ? std::to_string(*value) : std::string(absent);
}

}  // namespace

decision::GoParams parse_go_params(const std::vector<std::string>& tokens) {
    decision::GoParams params;
    const std::pair<std::string_view, std::optional<long long> decision::GoParams::*> keys[] = {
        {"wtime", &decision::GoParams::wtime},         {"btime", &decision::GoParams::btime},
        {"winc", &decision::GoParams::winc},           {"binc", &decision::GoParams::binc},
        {"movetime", &decision::GoParams::movetime},   {"depth", &decision::GoParams::depth},
        {"movestogo", &decision::GoParams::movestogo}, {"nodes", &decision::GoParams::nodes},
    };
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i] == "infinite") {
            params.infinite = true;
            continue;
        }
        const auto key =
            std::find_if(std::begin(keys), std::end(keys), [&](const auto& entry) { return entry.first == tokens[i]; });
        if (key == std::end(keys)) continue;  // ponder, searchmoves and its moves, mate, ...
        if (i + 1 >= tokens.size()) break;
        // The value token is used up whether or not it reads as a number; a
        // repeated key keeps its last readable value.
        if (const auto value = parse_integer(tokens[++i])) params.*(key->second) = value;
    }
    return params;
}

long long FrontEnd::approx_clock_ms(const decision::GoParams& params) const {
    if (params.movetime) return *params.movetime;
    if (params.infinite) return INFINITE_CLOCK_MS;
    if (params.depth) return DEPTH_CLOCK_MS;
    const bool white = board.turn() == chess::Color::White;
    const long long white_clock = params.wtime.value_or(DEFAULT_CLOCK_MS);
    const long long black_clock = params.btime.value_or(DEFAULT_CLOCK_MS);
    const long long ours = white ? white_clock : black_clock;
    const long long theirs = white ? black_clock : white_clock;
    log::info("GO_FORWARD: passing wtime={} btime={} winc={} binc={} (our_clock={}ms, opp_clock={}ms)",
              or_text(params.wtime, "?"), or_text(params.btime, "?"), or_text(params.winc, "0"),
              or_text(params.binc, "0"), ours, theirs);
    return ours;
}

void FrontEnd::cmd_go(const Tokens& tokens) {
    // Never two move decisions on the style engine at once: an earlier
    // search still running is stopped, and the new one starts once it has
    // answered its own bestmove. The command loop does not wait for that.
    search_.stop();
    if (!style_engine_) cmd_isready();
    // A new personality is loaded once the decision before has answered.
    if (personality_change_pending()) search_.stop_and_join();
    apply_personality_choice();
    decision::DecisionRequest request;
    request.go = parse_go_params(tokens);
    request.clock_ms = approx_clock_ms(request.go);
    // The settings as they stand now: an option set while the decision runs
    // is for the next one.
    request.settings = options.decision_settings();
    if (!position_valid_) {
        log::warning("Search error: no valid position was set; answering the null move");
        request.board = chess::Board();
        search_.start(style_engine_.get(), std::move(request), /*null_answer=*/true);
        return;
    }
    // The decision sees the game as the interface sent it: the move model
    // its history, the choice the opponent's last move, the analysis
    // engine the moves, as the fit saw them.
    request.board = board;
    search_.start(style_engine_.get(), std::move(request));
}

// Besides silencing the info lines, the style engine is asked to finish
// promptly, so that a `go infinite` answers soon after `stop` as a GUI
// expects instead of running on to its own limits.
void FrontEnd::cmd_stop() {
    if (!search_.stop()) return;
    search_.wait_answered(std::chrono::milliseconds(STOP_WAIT_MS));
}

void FrontEnd::wait_for_search() { search_.join(); }

}  // namespace ostrimel::uci
