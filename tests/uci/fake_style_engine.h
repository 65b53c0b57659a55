// A style engine stand-in for driving the front end in-process: it records
// every call and can be told to fail, to hold a search until it is stopped
// or released, and to relay info lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "uci/engine_port.h"

namespace ostrimel::uci::testing {

// What the fake saw and how it behaves; shared with the test, which keeps it
// after the front end has dropped the engine.
struct FakeScript {
    std::mutex mutex;
    std::condition_variable changed;

    // Behaviour.
    bool fail_construction = false;
    bool fail_personality = false;  // only a construction with a personality fails
    bool fail_start = false;
    std::optional<std::string> fail_switch;  // switch_personality throws this
    // decide: returns this move (no value: no move) ...
    std::optional<chess::Move> answer;
    // ... or throws this message.
    std::optional<std::string> throw_message;
    // Info lines relayed at the start of the search and after the hold.
    std::vector<std::string> info_lines;
    std::vector<std::string> late_info_lines;
    // Hold decide until request_stop (when honour_stop) or release().
    bool hold = false;
    bool honour_stop = true;

    // Observations.
    int constructions = 0;
    std::vector<StyleEngineArgs> args;
    struct Start {
        int threads;
        int hash_mb;
        std::string syzygy;
    };
    std::vector<Start> starts;
    int renewals = 0;
    std::vector<std::filesystem::path> switches;
    int stop_requests = 0;
    int closes = 0;
    // What each decision was asked.
    struct Search {
        std::string fen;
        std::size_t history = 0;
        long long time_left_ms = 0;
        std::optional<int> depth_override;
        decision::DecisionSettings settings;
    };
    std::vector<Search> searches;
    int searches_running = 0;
    int most_searches_at_once = 0;
    bool released = false;
    bool stop_pending = false;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Waits until decide has been entered `count` times in all.
    bool wait_searches_started(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return searches.size() >= count; });
    }
};

class FakeStyleEngine : public StyleEnginePort {
public:
    explicit FakeStyleEngine(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}

    void start_engine(int threads, int hash_mb, const std::string& syzygy_path) override {
        std::lock_guard lock(script_->mutex);
        script_->starts.push_back({threads, hash_mb, syzygy_path});
        if (script_->fail_start) throw std::runtime_error("engine start refused");
    }
    void new_game() override {
        record([](FakeScript& s) { ++s.renewals; });
    }
    void request_stop() override {
        record([](FakeScript& s) {
            ++s.stop_requests;
            s.stop_pending = true;
        });
    }
    void switch_personality(const std::filesystem::path& database) override {
        std::lock_guard lock(script_->mutex);
        if (script_->fail_switch) throw std::runtime_error(*script_->fail_switch);
        script_->switches.push_back(database);
    }
    void close() override {
        record([](FakeScript& s) { ++s.closes; });
    }

    MoveAnswer decide(const decision::DecisionRequest& request, const decision::InfoCallback& on_info) override {
        std::unique_lock lock(script_->mutex);
        script_->stop_pending = false;  // a request belongs to the decision it reaches
        script_->searches.push_back({request.board.fen(), request.board.move_stack().size(), request.clock_ms,
                                     request.depth_override(), request.settings});
        ++script_->searches_running;
        script_->most_searches_at_once = std::max(script_->most_searches_at_once, script_->searches_running);
        script_->changed.notify_all();
        const auto lines = script_->info_lines;
        lock.unlock();
        for (const auto& line : lines) on_info(line);
        lock.lock();
        if (script_->hold) {
            script_->changed.wait(lock,
                                  [&] { return script_->released || (script_->honour_stop && script_->stop_pending); });
        }
        --script_->searches_running;
        const auto late = script_->late_info_lines;
        lock.unlock();
        for (const auto& line : late) on_info(line);
        lock.lock();
        if (script_->throw_message) throw std::runtime_error(*script_->throw_message);
        return {script_->answer, std::nullopt};
    }

private:
    template <class F>
    void record(F&& f) {
        std::lock_guard lock(script_->mutex);
        f(*script_);
        script_->changed.notify_all();
    }
    std::shared_ptr<FakeScript> script_;
};

inline StyleEngineFactory fake_factory(std::shared_ptr<FakeScript> script) {
    return [script](const StyleEngineArgs& args) -> std::unique_ptr<StyleEnginePort> {
        {
            std::lock_guard lock(script->mutex);
            ++script->constructions;
            script->args.push_back(args);
            if (script->fail_construction || (script->fail_personality && !args.database.empty()))
                throw std::runtime_error("cannot open the personality database");
        }
        return std::make_unique<FakeStyleEngine>(script);
    };
}

}  // namespace ostrimel::uci::testing
