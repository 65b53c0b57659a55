// Search dispatch: `go`, `stop`, the search thread and the one `bestmove`
// of every search.
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "platform/log.h"
#include "uci/info_relay.h"
#include "uci/text.h"
#include "uci/uci.h"

namespace ostrimel::uci {

namespace {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// The message and trace lines of a failed search. g++ 12 has no portable
// stack trace (no <stacktrace>), so the trace lines name the exception's
// dynamic type and its message: enough to tell the failures apart.
std::pair<std::string, std::string> describe_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return {e.what(), fmt::format("{}: {}", demangled(typeid(e).name()), e.what())};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const std::string name = type ? demangled(type->name()) : "unknown";
        return {"unknown error", fmt::format("{}: (not derived from std::exception)", name)};
    }
}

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
    stop_running_searches();
    if (!style_engine_) cmd_isready();
    // A new personality is loaded once the decision before has answered.
    if (personality_change_pending()) end_previous_search();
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
        start_search(std::move(request), /*null_answer=*/true);
        return;
    }
    // The decision sees the game as the interface sent it: the move model
    // its history, the choice the opponent's last move, the analysis
    // engine the moves, as the fit saw them.
    request.board = board;
    start_search(std::move(request));
}

// Besides silencing the info lines, the style engine is asked to finish
// promptly, so that a `go infinite` answers soon after `stop` as a GUI
// expects instead of running on to its own limits.
void FrontEnd::cmd_stop() {
    if (!stop_running_searches()) return;
    wait_search_end(std::chrono::milliseconds(STOP_WAIT_MS));
}

void FrontEnd::wait_for_search() {
    if (search_thread_.joinable()) search_thread_.join();
}

// Each search thread first joins the one before it: searches run one after
// the other, each answering before the next begins, while the main thread
// goes on reading commands.
void FrontEnd::start_search(decision::DecisionRequest request, bool null_answer) {
    const unsigned number = ++searches_started_;
    {
        std::lock_guard lock(search_state_lock_);
        ++searches_pending_;
    }
    search_engine_ = style_engine_.get();
    const chess::Board fallback_board = request.board;
    auto previous = std::make_shared<std::thread>(std::move(search_thread_));
    try {
        search_thread_ =
            std::thread([this, engine = search_engine_, request = std::move(request), previous, number, null_answer] {
                if (previous->joinable()) previous->join();
                begin_search(engine, number);
                if (null_answer) {
                    send_bestmove(chess::Move::null());
                } else {
                    do_search(engine, request, number);
                }
                end_search();
            });
    } catch (const std::system_error& e) {
        // No thread to be had: still answer, after the earlier search, with
        // the fallback move.
        log::error("Search error: cannot start the search thread: {}", e.what());
        if (previous->joinable()) previous->join();
        begin_search(nullptr, number);
        if (null_answer) {
            send_bestmove(chess::Move::null());
        } else {
            send_first_legal_move(fallback_board);
        }
        end_search();
    }
}

void FrontEnd::begin_search(StyleEnginePort* engine, unsigned number) {
    {
        std::lock_guard lock(bestmove_lock_);
        bestmove_sent_ = false;
    }
    if (!engine) return;
    // A stop meant for an earlier search must not cut this one short; one
    // meant for this search (sent while the earlier one still ran) holds.
    engine->clear_stop_request();
    if (searches_stopped_.load() >= number) engine->request_stop();
}

void FrontEnd::end_search() {
    std::lock_guard lock(search_state_lock_);
    --searches_pending_;
    search_ended_.notify_all();
}

bool FrontEnd::stop_running_searches() {
    {
        std::lock_guard lock(search_state_lock_);
        searches_stopped_ = searches_started_.load();
    }
    stopped_.notify_all();
    if (!search_is_running()) return false;
    if (search_engine_) search_engine_->request_stop();
    return true;
}

void FrontEnd::end_previous_search() {
    if (!search_thread_.joinable()) return;
    stop_running_searches();
    search_thread_.join();
}

bool FrontEnd::search_is_running() {
    std::lock_guard lock(search_state_lock_);
    return searches_pending_ > 0;
}

bool FrontEnd::wait_search_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(search_state_lock_);
    return search_ended_.wait_for(lock, limit, [this] { return searches_pending_ == 0; });
}

void FrontEnd::do_search(StyleEnginePort* engine, const decision::DecisionRequest& request, unsigned number) {
    const chess::Board& search_board = request.board;
    try {
        if (!engine) {
            send_first_legal_move(search_board);
            return;
        }
        InfoRelay checked(search_board);
        const decision::InfoCallback relay = [this, &checked, number](const std::string& line) {
            if (auto sent = checked.pass(line)) on_info(*sent, number);
        };
        const MoveAnswer answer = engine->decide(request, relay);
        if (checked.dropped() > 0)
            log::info("{} info lines of the search not relayed (malformed, or beyond the rate)", checked.dropped());
        // An infinite search answers only once the interface has said stop,
        // however soon its move is known (no analysis engine, one legal move).
        if (request.go.infinite) wait_for_stop(number);
        if (answer.move && search_board.is_legal(*answer.move)) {
            send_bestmove(*answer.move, answer.info ? checked_info(search_board, *answer.info) : std::nullopt);
        } else {
            send_first_legal_move(search_board);
        }
    } catch (...) {
        const auto [message, trace] = describe_failure(std::current_exception());
        log::write_with_trace(log::Level::Error, fmt::format("Search error: {}", message), trace);
        send_first_legal_move(search_board);
    }
}

void FrontEnd::wait_for_stop(unsigned number) {
    std::unique_lock lock(search_state_lock_);
    stopped_.wait(lock, [&] { return searches_stopped_.load() >= number; });
}

void FrontEnd::on_info(const std::string& line, unsigned number) {
    if (searches_stopped_.load() < number) send(line);
}

// The null move prints as "0000", the answer for a position without legal
// moves; it goes through the same guard so that no search can answer twice.
void FrontEnd::send_bestmove(chess::Move move, const std::optional<std::string>& played_info) {
    std::lock_guard lock(bestmove_lock_);
    if (bestmove_sent_) return;
    bestmove_sent_ = true;
    // The evaluation of the move actually played, which need not be the
    // last principal variation the interface saw; not silenced by a stop.
    if (played_info) send(*played_info);
    send(fmt::format("bestmove {}", move.uci()));
}

void FrontEnd::send_first_legal_move(const chess::Board& search_board) {
    const chess::MoveList moves = search_board.legal_moves();
    send_bestmove(moves.empty() ? chess::Move::null() : moves[0]);
}

}  // namespace ostrimel::uci
