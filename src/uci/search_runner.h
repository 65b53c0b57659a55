// The front end's search thread: runs the move decision of each `go` and
// answers every search with exactly one `bestmove`.
//
// Threads: every member is called on the main thread (the command loop).
// Each start() begins one search thread, which first joins the one before
// it: searches run one after the other, each answering before the next
// begins, so at most one move decision runs on the style engine at a time,
// and start() never waits for a search. The searches write through `send`,
// which must write a whole line at a time from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "chess/board.h"
#include "chess/types.h"
#include "decision/decision_request.h"
#include "uci/engine_port.h"

namespace ostrimel::uci {

class SearchRunner {
public:
    using Send = std::function<void(std::string_view line)>;

    explicit SearchRunner(Send send) : send_(std::move(send)) {}
    // Asks a running search to stop and waits for it.
    ~SearchRunner() { stop_and_join(); }
    SearchRunner(const SearchRunner&) = delete;
    SearchRunner& operator=(const SearchRunner&) = delete;

    // Decides `request` on `engine` once the search before has answered,
    // and answers its bestmove: without an engine the first legal move;
    // with `null_answer` (the position is not valid) 0000. The variations
    // sent to the interface are checked against the request's board, with
    // the moves that led to it. Does not block.
    void start(StyleEnginePort* engine, decision::DecisionRequest request, bool null_answer = false);
    // Asks every search started so far to stop: its info lines are
    // silenced, an infinite one answers, and the style engine is asked to
    // finish promptly. False when none runs.
    bool stop();
    // Every search started so far counts as told to stop (silenced; an
    // infinite one may answer), without a word to the style engine: for
    // `quit`, which closes the engine next.
    void release();
    // Stops the searches and blocks until the latest has ended.
    void stop_and_join();
    // Blocks until the latest search has ended.
    void join();
    // Some search has not answered yet.
    bool running();
    // Blocks up to `limit` for every search to answer; false when one still runs.
    bool wait_answered(std::chrono::milliseconds limit);

private:
    void begin(StyleEnginePort* engine, unsigned number);
    void end();
    void decide(StyleEnginePort* engine, const decision::DecisionRequest& request, unsigned number);
    void relay_info(const std::string& line, unsigned number);
    // Blocks the search thread until search `number` was told to stop.
    void wait_for_stop(unsigned number);
    void send_bestmove(chess::Move move, const std::optional<std::string>& played_info = std::nullopt);
    void send_first_legal_move(const chess::Board& board);

    Send send_;

    // The latest search thread; it joins the one before it.
    std::thread thread_;
    // The style engine the current search runs on (null without one); main thread only.
    StyleEnginePort* engine_ = nullptr;
    std::mutex state_lock_;
    std::condition_variable ended_;
    int pending_ = 0;  // guarded by state_lock_

    // Searches are numbered from 1 in the order of their start; a search
    // whose number is at most stopped_ was told to stop (its info lines are
    // silenced).
    std::atomic<unsigned> started_{0};
    std::atomic<unsigned> stopped_{0};
    // Signalled when stopped_ grows (under state_lock_).
    std::condition_variable stop_signal_;
    std::mutex bestmove_lock_;
    bool bestmove_sent_ = false;  // guarded by bestmove_lock_
};

}  // namespace ostrimel::uci
