// The client side of the UCI conversation with the analysis engine: start and
// handshake, one command line at a time, collecting replies until an expected
// one arrives, restarting a dead engine, draining its error output into the
// log, and ending it.
//
// Thread safety: one conversation at a time. start_engine, _engine_send,
// _engine_wait_for, _restart_engine and stop_engine belong to the thread that
// runs the conversation (the main thread while the style engine starts, the
// search thread afterwards). request_stop and clear_stop_request may be
// called from any thread at any time; every write to the engine is
// serialised. The accessors of the recorded values are for the conversation
// thread, except engine_ready, which any thread may read.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/decision_request.h"
#include "platform/child_process.h"

namespace ostrimel::engine {

// Whether an engine line goes on to the interface during a search: search
// progress of the first line only ("multipv 1 " with its blank, so that line
// 10 does not count) or of a search without MultiPV numbers.
bool should_relay_info(std::string_view line);

class AnalysisEngineClient {
public:
    static constexpr double DEFAULT_WAIT_SECONDS = 10.0;
    static constexpr int DEFAULT_THREADS = 1;
    static constexpr int DEFAULT_HASH_MB = 64;

    // Opens the tablebases of a directory while the engine starts. The owner
    // holds the tables; the client only knows when to ask for them.
    struct TablebaseHooks {
        std::function<bool()> is_open;
        std::function<void(const std::string& path)> open;
    };

    explicit AnalysisEngineClient(std::filesystem::path engine_path);
    AnalysisEngineClient(const AnalysisEngineClient&) = delete;
    AnalysisEngineClient& operator=(const AnalysisEngineClient&) = delete;
    // Kills a running engine at once (no "quit") and joins the draining thread.
    ~AnalysisEngineClient();

    void set_tablebase_hooks(TablebaseHooks hooks);

    // Starts the process and performs the handshake; records threads and hash
    // for later restarts even when the engine already runs. Failures are
    // logged, never thrown: afterwards engine_ready() tells the outcome.
    void start_engine(int threads = DEFAULT_THREADS, int hash_mb = DEFAULT_HASH_MB,
                      const std::string& syzygy_path = "");
    // Writes one command line; restarts a missing or broken engine first.
    // Throws std::system_error only when the write after a restart fails too.
    void _engine_send(std::string_view cmd);
    // Reply lines in order of arrival until one contains `expected` (that one
    // included) or the time limit passes, also while the engine stays silent.
    std::vector<std::string> _engine_wait_for(std::string_view expected, double timeout = DEFAULT_WAIT_SECONDS,
                                              const InfoCallback& info_callback = nullptr);
    void _restart_engine();
    // "quit", up to 2 seconds for the engine to end, then kill.
    void stop_engine();

    // Ends a running search early: the engine is told "stop", so its
    // "bestmove" arrives and the running wait ends. A search that the
    // conversation starts later (until clear_stop_request) is stopped right
    // after its "go", so a request that races ahead of the "go" is not lost.
    // Never blocks on the conversation; safe from any thread.
    void request_stop();
    // Forget an earlier request_stop; call before a new search begins.
    void clear_stop_request();
    bool stop_requested() const { return stop_requested_.load(); }

    const std::filesystem::path& engine_path() const { return engine_path_; }
    bool engine_ready() const { return engine_ready_.load(); }
    bool has_engine_process() const;
    std::optional<int> engine_pid() const;
    const std::string& engine_name() const { return engine_name_; }
    int _init_threads() const { return init_threads_; }
    int _init_hash() const { return init_hash_; }
    const std::string& syzygy_path() const { return syzygy_path_; }

private:
    using ProcessPtr = std::shared_ptr<ChildProcess>;

    // The error-draining thread of one engine process.
    struct Drainer {
        std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
        std::thread thread;
    };

    ProcessPtr current_process() const;
    void set_process(ProcessPtr process);
    ProcessPtr take_process();
    void handshake(const ProcessPtr& process, const std::string& syzygy_path);
    void open_tablebases_if_asked(const std::string& syzygy_path);
    void write_command(const ProcessPtr& process, std::string_view cmd);
    void note_reply(std::string_view line);
    void end_process(const ProcessPtr& process);
    void start_drainer(ProcessPtr process);
    void join_drainer();
    static void _drain_stderr(ProcessPtr process, std::shared_ptr<std::atomic<bool>> quit);

    std::filesystem::path engine_path_;
    std::atomic<bool> engine_ready_{false};
    std::string engine_name_ = "Corvath";
    int init_threads_ = DEFAULT_THREADS;
    int init_hash_ = DEFAULT_HASH_MB;
    std::string syzygy_path_;
    TablebaseHooks tablebase_hooks_;

    // Guards engine_process_ (swapped by starts, restarts and stops while
    // request_stop may read it from another thread).
    mutable std::mutex process_mutex_;
    ProcessPtr engine_process_;

    // Serialises every write and keeps "go" and a racing request_stop in
    // order: under it, a search is marked running when "go" is written and
    // over when its "bestmove" is read.
    std::mutex write_mutex_;
    bool search_running_ = false;
    std::atomic<bool> stop_requested_{false};

    Drainer drainer_;
};

}  // namespace ostrimel::engine
