#include "uci/search_runner.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "uci/info_relay.h"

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

}  // namespace

void SearchRunner::start(StyleEnginePort* engine, decision::DecisionRequest request, bool null_answer) {
    const unsigned number = ++started_;
    {
        std::lock_guard lock(state_lock_);
        ++pending_;
    }
    engine_ = engine;
    const chess::Board fallback_board = request.board;
    auto previous = std::make_shared<std::thread>(std::move(thread_));
    try {
        thread_ = std::thread([this, engine, request = std::move(request), previous, number, null_answer] {
            if (previous->joinable()) previous->join();
            begin(engine, number);
            if (null_answer) {
                send_bestmove(chess::Move::null());
            } else {
                decide(engine, request, number);
            }
            end();
        });
    } catch (const std::system_error& e) {
        // No thread to be had: still answer, after the earlier search, with
        // the fallback move.
        log::error("Search error: cannot start the search thread: {}", e.what());
        if (previous->joinable()) previous->join();
        begin(nullptr, number);
        if (null_answer) {
            send_bestmove(chess::Move::null());
        } else {
            send_first_legal_move(fallback_board);
        }
        end();
    }
}

void SearchRunner::begin(StyleEnginePort* engine, unsigned number) {
    {
        std::lock_guard lock(bestmove_lock_);
        bestmove_sent_ = false;
    }
    if (!engine) return;
    // A stop meant for an earlier search must not cut this one short; one
    // meant for this search (sent while the earlier one still ran) holds.
    engine->clear_stop_request();
    if (stopped_.load() >= number) engine->request_stop();
}

void SearchRunner::end() {
    std::lock_guard lock(state_lock_);
    --pending_;
    ended_.notify_all();
}

void SearchRunner::release() {
    {
        std::lock_guard lock(state_lock_);
        stopped_ = started_.load();
    }
    stop_signal_.notify_all();
}

bool SearchRunner::stop() {
    release();
    if (!running()) return false;
    if (engine_) engine_->request_stop();
    return true;
}

void SearchRunner::stop_and_join() {
    if (!thread_.joinable()) return;
    stop();
    thread_.join();
}

void SearchRunner::join() {
    if (thread_.joinable()) thread_.join();
}

bool SearchRunner::running() {
    std::lock_guard lock(state_lock_);
    return pending_ > 0;
}

bool SearchRunner::wait_answered(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_lock_);
    return ended_.wait_for(lock, limit, [this] { return pending_ == 0; });
}

void SearchRunner::decide(StyleEnginePort* engine, const decision::DecisionRequest& request, unsigned number) {
    const chess::Board& search_board = request.board;
    try {
        if (!engine) {
            send_first_legal_move(search_board);
            return;
        }
        InfoRelay checked(search_board);
        const decision::InfoCallback relay = [this, &checked, number](const std::string& line) {
            if (auto sent = checked.pass(line)) relay_info(*sent, number);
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

void SearchRunner::wait_for_stop(unsigned number) {
    std::unique_lock lock(state_lock_);
    stop_signal_.wait(lock, [&] { return stopped_.load() >= number; });
}

void SearchRunner::relay_info(const std::string& line, unsigned number) {
    if (stopped_.load() < number) send_(line);
}

// The null move prints as "0000", the answer for a position without legal
// moves; it goes through the same guard so that no search can answer twice.
void SearchRunner::send_bestmove(chess::Move move, const std::optional<std::string>& played_info) {
    std::lock_guard lock(bestmove_lock_);
    if (bestmove_sent_) return;
    bestmove_sent_ = true;
    // The evaluation of the move actually played, which need not be the
    // last principal variation the interface saw; not silenced by a stop.
    if (played_info) send_(*played_info);
    send_(fmt::format("bestmove {}", move.uci()));
}

void SearchRunner::send_first_legal_move(const chess::Board& search_board) {
    const chess::MoveList moves = search_board.legal_moves();
    send_bestmove(moves.empty() ? chess::Move::null() : moves[0]);
}

}  // namespace ostrimel::uci
