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

engine::GoParams parse_go_params(const std::vector<std::string>& tokens) {
    engine::GoParams params;
    const std::pair<std::string_view, std::optional<long long> engine::GoParams::*> keys[] = {
        {"wtime", &engine::GoParams::wtime},         {"btime", &engine::GoParams::btime},
        {"winc", &engine::GoParams::winc},           {"binc", &engine::GoParams::binc},
        {"movetime", &engine::GoParams::movetime},   {"depth", &engine::GoParams::depth},
        {"movestogo", &engine::GoParams::movestogo}, {"nodes", &engine::GoParams::nodes},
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

long long OstrimelUCI::_approx_clock_ms(const engine::GoParams& params) const {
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

void OstrimelUCI::cmd_go(const Tokens& tokens) {
    // Never two move decisions on the style engine at once: an earlier
    // search still running is stopped and answers its own bestmove first.
    _end_previous_search();
    if (!style_engine) cmd_isready();
    engine::DecisionRequest request;
    request.go = parse_go_params(tokens);
    request.clock_ms = _approx_clock_ms(request.go);
    // The settings as they stand now: an option set while the decision runs
    // is for the next one.
    request.settings = options.decision_settings();
    // The search sees the position alone, without the game that led to it.
    request.board = chess::Board::from_fen_or_throw(board.fen());
    _start_search(std::move(request));
}

// Besides silencing the info lines, the style engine is asked to finish
// promptly, so that a `go infinite` answers soon after `stop` as a GUI
// expects instead of running on to its own limits.
void OstrimelUCI::cmd_stop() {
    _stop_flag = true;
    if (!_search_is_running()) return;
    if (_search_engine) _search_engine->request_stop();
    _wait_search_end(std::chrono::milliseconds(STOP_WAIT_MS));
}

void OstrimelUCI::wait_for_search() {
    if (_search_thread.joinable()) _search_thread.join();
}

void OstrimelUCI::_start_search(engine::DecisionRequest request) {
    _stop_flag = false;
    {
        std::lock_guard lock(_bestmove_lock);
        _bestmove_sent = false;
    }
    {
        std::lock_guard lock(_search_state_lock);
        _search_running = true;
    }
    _search_engine = style_engine.get();
    if (_search_engine) _search_engine->clear_stop_request();
    try {
        _search_thread = std::thread([this, engine = _search_engine, request = std::move(request)] {
            _do_search(engine, request);
            std::lock_guard lock(_search_state_lock);
            _search_running = false;
            _search_ended.notify_all();
        });
    } catch (const std::system_error& e) {
        // No thread to be had: still answer, with the fallback move.
        log::error("Search error: cannot start the search thread: {}", e.what());
        {
            std::lock_guard lock(_search_state_lock);
            _search_running = false;
        }
        _search_engine = nullptr;
        _send_first_legal_move(chess::Board::from_fen_or_throw(board.fen()));
    }
}

void OstrimelUCI::_end_previous_search() {
    if (!_search_thread.joinable()) return;
    if (_search_is_running()) {
        _stop_flag = true;
        if (_search_engine) _search_engine->request_stop();
    }
    _search_thread.join();
}

bool OstrimelUCI::_search_is_running() {
    std::lock_guard lock(_search_state_lock);
    return _search_running;
}

bool OstrimelUCI::_wait_search_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(_search_state_lock);
    return _search_ended.wait_for(lock, limit, [this] { return !_search_running; });
}

void OstrimelUCI::_do_search(StyleEnginePort* engine, const engine::DecisionRequest& request) {
    const chess::Board& search_board = request.board;
    try {
        if (!engine) {
            _send_first_legal_move(search_board);
            return;
        }
        const engine::InfoCallback relay = [this](const std::string& line) { on_info(line); };
        const auto move = engine->decide(request, relay);
        if (move) {
            _send_bestmove(*move, engine->played_move_info());
        } else {
            _send_first_legal_move(search_board);
        }
    } catch (...) {
        const auto [message, trace] = describe_failure(std::current_exception());
        log::write_with_trace(log::Level::Error, fmt::format("Search error: {}", message), trace);
        _send_first_legal_move(search_board);
    }
}

void OstrimelUCI::on_info(const std::string& line) {
    if (!_stop_flag) _send(line);
}

// The null move prints as "0000", the answer for a position without legal
// moves; it goes through the same guard so that no search can answer twice.
void OstrimelUCI::_send_bestmove(chess::Move move, const std::optional<std::string>& played_info) {
    std::lock_guard lock(_bestmove_lock);
    if (_bestmove_sent) return;
    _bestmove_sent = true;
    // The evaluation of the move actually played, which need not be the
    // last principal variation the interface saw; not silenced by a stop.
    if (played_info) _send(*played_info);
    _send(fmt::format("bestmove {}", move.uci()));
}

void OstrimelUCI::_send_first_legal_move(const chess::Board& search_board) {
    const chess::MoveList moves = search_board.legal_moves();
    _send_bestmove(moves.empty() ? chess::Move::null() : moves[0]);
}

}  // namespace ostrimel::uci
