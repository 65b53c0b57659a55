// One outside UCI engine as this program talks to it: started without a
// shell, greeted (uci, options, isready), one command line at a time,
// replies collected until an expected one arrives, a dead engine restarted
// with the same greeting, its error output drained into the log, and ended.
//
// Failures never throw out of start: they are logged and ready() tells the
// outcome. Other programs than the analysis engine may sit behind it (the
// evaluation tool drives whole UCI engines through it); the log lines still
// call it the analysis engine, which it is for the engine itself.
//
// Thread safety: one conversation at a time. start, send, wait_for, restart
// and stop belong to the thread that runs the conversation (the main thread
// while the style engine starts, the search thread afterwards).
// request_stop and clear_stop_request may be called from any thread at any
// time; every write to the engine is serialised. The accessors of the
// recorded values are for the conversation thread, except ready, which any
// thread may read.
//
// A budget (BudgetScope) holds the conversation of one decision to one
// deadline: every wait ends by it, stop grace included, and once the engine
// has hung inside the budget nothing more is sent until the budget ends, so
// no new engine is started only to hang again on the same clock.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace ostrimel::uci_client {

// Receives whole output lines of the engine.
using LineCallback = std::function<void(const std::string&)>;

// Watches a running search's output and says by when it has searched
// enough (a time manager's view, which the search's own progress moves):
// asked at every line, its latest answer stops the search once that time
// has passed, also between lines. No value: no such limit (yet).
using SearchWatch = std::function<std::optional<std::chrono::steady_clock::time_point>(std::string_view line)>;

inline constexpr double DEFAULT_WAIT_SECONDS = 10.0;
// How long a searching engine gets to answer "stop" with its "bestmove"
// before it counts as hung and is killed.
inline constexpr std::chrono::milliseconds STOP_GRACE{600};
// Within a budget the grace is this share of the budget (never more than
// STOP_GRACE), and at least the floor: a sound engine answers stop within
// a millisecond or two, so a short clock need not be spent waiting for a
// hung one.
inline constexpr double BUDGET_GRACE_SHARE = 0.2;
inline constexpr std::chrono::milliseconds MIN_STOP_GRACE{10};
// The stop grace within a budget of `seconds`.
std::chrono::milliseconds budget_grace(double seconds);
// What the analysis engine gets unless the user sets Threads and Hash.
inline constexpr int DEFAULT_THREADS = 1;
inline constexpr int DEFAULT_HASH_MB = 64;

struct UciOption {
    std::string name;
    std::string value;
    friend bool operator==(const UciOption&, const UciOption&) = default;
};

// What a start tells the engine, again at every restart.
struct Greeting {
    // "setoption name {name} value {value}" after "uciok", in this order.
    std::vector<UciOption> options;
    // Runs after the options and before "isready" (the owner opens what it
    // needs beside the engine then); never sends anything itself.
    std::function<void()> before_ready;
    // How long "uciok" and "readyok" are waited for, each; an engine that
    // stays silent starts all the same once the time is up.
    double wait_seconds = DEFAULT_WAIT_SECONDS;

    // Threads, Hash and MultiPV, as the style engine and the data builder
    // set up the analysis engine.
    static Greeting for_analysis(int threads, int hash_mb, int multipv);
};

// How waiting for a reply ended.
enum class WaitEnd { Found, TimedOut, EngineGone };

struct Reply {
    std::vector<std::string> lines;  // in order of arrival, the expected one last when found
    WaitEnd end = WaitEnd::TimedOut;
};

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    // The time all the searches of one decision may take together, from
    // construction; the connection keeps to it until the scope ends. Scopes
    // do not nest. Conversation thread only.
    class BudgetScope {
    public:
        BudgetScope(Connection& connection, double seconds);
        ~BudgetScope();
        BudgetScope(const BudgetScope&) = delete;
        BudgetScope& operator=(const BudgetScope&) = delete;

    private:
        Connection& connection_;
    };

    // `role` names the engine in the log ("analysis engine" unless told).
    explicit Connection(std::filesystem::path program, std::vector<std::string> args = {},
                        std::string role = "analysis engine");
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Kills a running engine at once (no "quit") and joins the draining thread.
    ~Connection();

    // Starts the process and greets it; records the greeting for later
    // restarts even when the engine already runs (and then sends nothing).
    void start(Greeting greeting);
    // Writes one command line; restarts a missing or broken engine first.
    // Throws std::system_error only when the write after a restart fails too.
    // Sends nothing after the engine hung within the running budget.
    void send(std::string_view cmd);
    // Reply lines (stripped, blank ones dropped) in order of arrival until
    // one contains `expected` (that one included) or the time limit passes,
    // also while the engine stays silent. Lines that should_relay_info
    // passes go to `relay` as they arrive. While a search runs (a "go" sent,
    // no "bestmove" read), the time limit and request_stop both send "stop";
    // an engine that does not answer it within STOP_GRACE is killed (the
    // wait ends TimedOut, ready() turns false, and the next send starts a
    // new engine), so no wait outlasts its limit by more than STOP_GRACE.
    // Within a budget the limit is cut so that the wait, grace included,
    // ends by the budget's deadline; after a hang there it returns at once.
    // A `watch` may stop the search earlier than the time limit.
    Reply wait_for(std::string_view expected, double timeout = DEFAULT_WAIT_SECONDS,
                   const LineCallback& relay = nullptr, const SearchWatch& watch = nullptr);
    void restart();
    // "quit", up to 2 seconds for the engine to end, then kill.
    void stop();

    // Ends a running search early: the engine is told "stop", so its
    // "bestmove" arrives and the running wait ends. A search that the
    // conversation starts later (until clear_stop_request) is stopped right
    // after its "go", so a request that races ahead of the "go" is not lost.
    // Never blocks on the conversation; safe from any thread.
    void request_stop();
    // Forget an earlier request_stop; call before a new search begins.
    void clear_stop_request();
    bool stop_requested() const { return stop_requested_.load(); }

    // Whether a further search is worth starting: not after the engine hung
    // within the running budget, nor when the budget has no time left
    // beyond the grace a stop would need. Always true outside a budget.
    bool can_search() const;
    // The engine hung (and was killed) within the running budget.
    bool hung_in_budget() const { return budget_ && budget_->hung; }
    // Whether the running budget leaves `factor` times what the last start
    // took (before any start, a quarter of a second); always outside one.
    bool room_for_start(double factor) const;

    const std::filesystem::path& program() const { return program_; }
    bool ready() const { return ready_.load(); }
    // stop() was called (and no start since): the engine is not to come back.
    bool stopped() const { return stopped_.load(); }
    // Whether the last start saw both "uciok" and "readyok" in time.
    bool greeted() const { return greeted_; }
    bool has_process() const;
    std::optional<int> pid() const;
    // The name from "id name", or "Corvath" until an engine gave one.
    const std::string& name() const { return name_; }
    const Greeting& greeting() const { return greeting_; }

private:
    using ProcessPtr = std::shared_ptr<ChildProcess>;

    struct Budget {
        Clock::time_point deadline;
        std::chrono::milliseconds grace;
        bool hung = false;
    };
    // How long a wait that began now may last before a search is told to
    // stop, and how long the engine then has to answer.
    double budget_timeout(double timeout) const;
    std::chrono::milliseconds stop_grace() const { return budget_ ? budget_->grace : STOP_GRACE; }

    // The error-draining thread of one engine process.
    struct Drainer {
        std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
        std::thread thread;
    };

    ProcessPtr current_process() const;
    void set_process(ProcessPtr process);
    ProcessPtr take_process();
    void handshake(const ProcessPtr& process);
    void write_command(const ProcessPtr& process, std::string_view cmd);
    void note_reply(std::string_view line);
    bool search_running();
    void write_stop(const ProcessPtr& process);
    // Kills a hung engine and forgets it, if it is still the current one.
    void abandon(const ProcessPtr& process);
    void end_process(const ProcessPtr& process);
    void start_drainer(ProcessPtr process);
    void join_drainer();
    static void drain_stderr(const ProcessPtr& process, const std::shared_ptr<std::atomic<bool>>& quit);

    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::string role_;
    std::atomic<bool> ready_{false};
    bool greeted_ = false;
    // How long the last start took, greeting included.
    std::chrono::duration<double> last_start_{0.25};
    // After stop() (the program's end): nothing is sent or restarted, and a
    // wait that finds the engine gone says nothing of it.
    std::atomic<bool> stopped_{false};
    std::string name_ = "Corvath";
    Greeting greeting_;

    // Guards process_ (swapped by starts, restarts and stops while
    // request_stop may read it from another thread).
    mutable std::mutex process_mutex_;
    ProcessPtr process_;

    // Serialises every write and keeps "go" and a racing request_stop in
    // order: under it, a search is marked running when "go" is written and
    // over when its "bestmove" is read.
    std::mutex write_mutex_;
    bool search_running_ = false;
    std::atomic<bool> stop_requested_{false};

    Drainer drainer_;
    std::optional<Budget> budget_;  // conversation thread only
};

}  // namespace ostrimel::uci_client
