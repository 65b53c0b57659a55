#include "uci_client/connection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/text.h"
#include "uci_client/info_line.h"

namespace ostrimel::uci_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto KILL_WAIT = 2s;

std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// How long a read blocks at most before the wait looks at the clock, the
// process and a stop request again; short, so that a stop is acted on
// within a small part of its grace.
constexpr auto READ_SLICE = 50ms;
// After end of output, how long the process gets to be seen as ended.
constexpr auto EOF_GRACE = 100ms;
// The draining thread looks at its quit flag this often.
constexpr auto DRAIN_POLL = 200ms;

// An exit status as the log shows it: the number, or None while it runs.
std::string format_exit_code(const std::optional<int>& code) { return code ? std::to_string(*code) : "None"; }

bool is_go_command(std::string_view cmd) {
    const auto tokens = split_tokens(cmd);
    return !tokens.empty() && tokens.front() == "go";
}

}  // namespace

Greeting Greeting::for_analysis(int threads, int hash_mb, int multipv) {
    Greeting greeting;
    greeting.options = {
        {"Threads", std::to_string(threads)}, {"Hash", std::to_string(hash_mb)}, {"MultiPV", std::to_string(multipv)}};
    return greeting;
}

Connection::Connection(std::filesystem::path program, std::vector<std::string> args, std::string role)
    : program_(std::move(program)), args_(std::move(args)), role_(std::move(role)) {}

Connection::~Connection() {
    if (auto process = take_process()) {
        process->kill();
        process->wait_for(KILL_WAIT);
    }
    join_drainer();
}

bool Connection::has_process() const { return current_process() != nullptr; }

std::optional<int> Connection::pid() const {
    if (auto process = current_process()) return process->pid();
    return std::nullopt;
}

Connection::ProcessPtr Connection::current_process() const {
    std::lock_guard lock(process_mutex_);
    return process_;
}

void Connection::set_process(ProcessPtr process) {
    {
        std::lock_guard lock(write_mutex_);
        search_running_ = false;
    }
    std::lock_guard lock(process_mutex_);
    process_ = std::move(process);
}

Connection::ProcessPtr Connection::take_process() {
    std::lock_guard lock(process_mutex_);
    return std::exchange(process_, nullptr);
}

// --- Start -------------------------------------------------------------------

void Connection::start(Greeting greeting) {
    greeting_ = std::move(greeting);
    stopped_ = false;
    if (has_process()) return;

    // Made absolute once, so that restarts find the same file whatever the
    // working directory has become since.
    std::error_code ec;
    if (const fs::path absolute = fs::absolute(program_, ec); !ec) program_ = absolute.lexically_normal();
    const fs::path& path = program_;
    if (!fs::exists(path, ec)) {
        log::error("{} not found: {}", capitalised(role_), path.string());
        return;
    }
    log::info("Starting {}: {}", role_, path.string());
    const auto started = Clock::now();
    try {
        auto process = std::make_shared<ChildProcess>(ChildProcess::spawn(path, args_));
        set_process(process);
        handshake(process);
        start_drainer(process);
        ready_ = true;
        last_start_ = Clock::now() - started;
        log::info("{} started: {} ({})", capitalised(role_), name_, path.string());
    } catch (const std::exception& e) {
        log::error("Could not start {} at {}: {}", role_, path.string(), e.what());
        // The handle is dropped; a half-started engine must not linger.
        if (auto process = take_process()) {
            process->kill();
            process->wait_for(KILL_WAIT);
        }
        ready_ = false;
    }
}

// The handshake writes without the restart of send: a restart there would
// start this very handshake again, without end for an engine that dies at
// once. A failed write fails the start instead.
void Connection::handshake(const ProcessPtr& process) {
    greeted_ = false;
    write_command(process, "uci");
    const Reply uciok = wait_for("uciok", greeting_.wait_seconds);
    for (const auto& line : uciok.lines) {
        if (line.starts_with("id name")) {
            name_ = line.size() > 8 ? std::string(strip(std::string_view(line).substr(8))) : std::string();
            break;
        }
    }
    for (const UciOption& option : greeting_.options)
        write_command(process, fmt::format("setoption name {} value {}", option.name, option.value));
    if (greeting_.before_ready) greeting_.before_ready();
    write_command(process, "isready");
    const Reply readyok = wait_for("readyok", greeting_.wait_seconds);
    greeted_ = uciok.end == WaitEnd::Found && readyok.end == WaitEnd::Found;
}

// --- Send and wait -----------------------------------------------------------

void Connection::write_command(const ProcessPtr& process, std::string_view cmd) {
    std::lock_guard lock(write_mutex_);
    log::debug("→ SENDING TO ENGINE: {}", cmd);
    process->write_line(cmd);
    if (!is_go_command(cmd)) return;
    search_running_ = true;
    if (stop_requested_) {
        log::debug("→ SENDING TO ENGINE: stop");
        process->write_line("stop");
    }
}

void Connection::send(std::string_view cmd) {
    if (stopped_) {
        log::debug("Not sent, the {} was ended: {}", role_, cmd);
        return;
    }
    if (hung_in_budget()) {
        log::debug("Not sent, the {} hung in this decision: {}", role_, cmd);
        return;
    }
    auto process = current_process();
    if (!process) {
        log::warning("Engine not running, attempting restart...");
        restart();
        process = current_process();
        if (!process) return;
    }
    try {
        write_command(process, cmd);
    } catch (const std::system_error& e) {
        log::error("Engine pipe broken ({}), restarting...", e.what());
        restart();
        if (auto fresh = current_process()) write_command(fresh, cmd);
    }
}

void Connection::note_reply(std::string_view line) {
    if (!line.starts_with("bestmove")) return;
    std::lock_guard lock(write_mutex_);
    search_running_ = false;
}

bool Connection::search_running() {
    std::lock_guard lock(write_mutex_);
    return search_running_;
}

// A search is given up on in two steps: at the time limit (or when a stop
// was requested) the engine is told "stop", as a GUI would; if its
// "bestmove" has not come STOP_GRACE later, the engine is hung, and it is
// killed so that the next command starts a fresh one. A wait for anything
// else simply ends at its time limit.
Reply Connection::wait_for(std::string_view expected, double timeout, const LineCallback& relay,
                           const SearchWatch& watch) {
    Reply reply;
    if (hung_in_budget()) return reply;
    timeout = budget_timeout(timeout);
    const auto grace = stop_grace();
    const auto started = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    // When "stop" went to the searching engine; the epoch while it has not.
    Clock::time_point stopped_at{};
    const auto stopping = [&] { return stopped_at != Clock::time_point{}; };
    // By when the watch wants the search ended; the end of time while it has no view.
    Clock::time_point enough_at = Clock::time_point::max();
    if (watch) enough_at = watch("").value_or(Clock::time_point::max());
    for (;;) {
        const auto process = current_process();
        if (!process && stopped_) {
            // Ended on purpose (the program quits under a running search).
            reply.end = WaitEnd::EngineGone;
            return reply;
        }
        if (!process || !process->running()) {
            log::error("Engine process died during wait (exit code={})",
                       format_exit_code(process ? process->exit_code() : std::nullopt));
            reply.end = WaitEnd::EngineGone;
            return reply;
        }
        const bool searching = search_running();
        if (!searching) stopped_at = Clock::time_point{};
        if (searching && !stopping() && stop_requested_) stopped_at = Clock::now();
        if (elapsed() >= timeout) {
            if (!searching) break;
            if (!stopping()) {
                // A search past its time is stopped as a clock would stop it;
                // only one that does not answer the stop is a fault (logged
                // where the stop's grace ends).
                log::info("Engine gave no '{}' within {:.1f}s, stopping its search", expected, timeout);
                write_stop(process);
                stopped_at = Clock::now();
            }
        }
        if (searching && !stopping() && Clock::now() >= enough_at) {
            write_stop(process);
            stopped_at = Clock::now();
        }
        if (stopping() && Clock::now() - stopped_at >= grace) {
            log::error("{} did not answer stop within {} ms: ending it, a new one starts for the next command",
                       capitalised(role_), grace.count());
            abandon(process);
            if (budget_) budget_->hung = true;
            reply.end = WaitEnd::TimedOut;
            return reply;
        }
        double left_ms =
            stopping() ? static_cast<double>(grace.count()) : std::max(0.0, (timeout - elapsed()) * 1000.0);
        if (searching && !stopping() && enough_at != Clock::time_point::max())
            left_ms = std::min(left_ms, std::chrono::duration<double, std::milli>(enough_at - Clock::now()).count());
        const auto slice = std::min<std::chrono::milliseconds>(
            READ_SLICE, std::chrono::milliseconds(static_cast<long long>(std::max(1.0, left_ms + 1.0))));
        auto read = process->read_line(slice);
        if (read.status == ChildProcess::ReadStatus::Timeout) continue;
        if (read.status == ChildProcess::ReadStatus::Eof) {
            // End of output normally means the engine ended: the next round
            // reports it. An engine that lives on without output cannot answer.
            if (process->wait_for(EOF_GRACE)) continue;
            log::error("Engine stdout read failed");
            reply.end = WaitEnd::EngineGone;
            return reply;
        }
        const std::string_view line = strip(read.line);
        if (line.empty()) continue;
        log::debug("← RECEIVED FROM ENGINE: {}", line);
        reply.lines.emplace_back(line);
        note_reply(line);
        if (relay && should_relay_info(line)) relay(reply.lines.back());
        if (watch) enough_at = watch(line).value_or(Clock::time_point::max());
        if (contains(line, expected)) {
            reply.end = WaitEnd::Found;
            return reply;
        }
    }
    log::warning("Engine timeout waiting for '{}' after {:.1f}s", expected, timeout);
    reply.end = WaitEnd::TimedOut;
    return reply;
}

void Connection::write_stop(const ProcessPtr& process) {
    std::lock_guard lock(write_mutex_);
    try {
        log::debug("→ SENDING TO ENGINE: stop");
        process->write_line("stop");
    } catch (const std::system_error& e) {
        log::debug("stop not delivered to the {}: {}", role_, e.what());
    }
}

void Connection::abandon(const ProcessPtr& process) {
    {
        std::lock_guard lock(process_mutex_);
        if (process_ == process) process_.reset();
    }
    {
        std::lock_guard lock(write_mutex_);
        search_running_ = false;
    }
    ready_ = false;
    end_process(process);
}

// --- Budget ------------------------------------------------------------------

std::chrono::milliseconds budget_grace(double seconds) {
    const auto share = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::max(0.0, seconds) * BUDGET_GRACE_SHARE));
    return std::clamp(share, MIN_STOP_GRACE, STOP_GRACE);
}

Connection::BudgetScope::BudgetScope(Connection& connection, double seconds) : connection_(connection) {
    const auto total =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    connection_.budget_ = Budget{Clock::now() + total, budget_grace(seconds)};
}

Connection::BudgetScope::~BudgetScope() { connection_.budget_.reset(); }

double Connection::budget_timeout(double timeout) const {
    if (!budget_) return timeout;
    const auto stop_by = budget_->deadline - budget_->grace;
    return std::clamp(std::chrono::duration<double>(stop_by - Clock::now()).count(), 0.0, timeout);
}

bool Connection::room_for_start(double factor) const {
    if (!budget_) return true;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(last_start_ * factor) < budget_->deadline;
}

bool Connection::can_search() const {
    if (!budget_) return true;
    return !budget_->hung && Clock::now() + budget_->grace < budget_->deadline;
}

// --- Restart and stop --------------------------------------------------------

void Connection::end_process(const ProcessPtr& process) {
    try {
        process->kill();
        process->wait_for(KILL_WAIT);
    } catch (const std::exception& e) {
        log::debug("Ending the {} failed: {}", role_, e.what());
    }
    join_drainer();
}

void Connection::restart() {
    if (stopped_) return;
    if (auto process = take_process()) {
        log::error("Engine restart — previous process exit code: {}", format_exit_code(process->exit_code()));
        end_process(process);
        ready_ = false;
    }
    start(greeting_);
}

void Connection::stop() {
    stopped_ = true;
    auto process = take_process();
    if (!process) return;
    bool ended = false;
    try {
        {
            std::lock_guard lock(write_mutex_);
            log::debug("→ SENDING TO ENGINE: quit");
            process->write_line("quit");
        }
        ended = process->wait_for(KILL_WAIT);
    } catch (const std::system_error& e) {
        log::debug("{} did not take quit: {}", capitalised(role_), e.what());
    }
    if (!ended) end_process(process);
    join_drainer();
    ready_ = false;
}

void Connection::request_stop() {
    std::lock_guard lock(write_mutex_);
    stop_requested_ = true;
    if (!search_running_) return;
    const auto process = current_process();
    if (!process) return;
    try {
        log::debug("→ SENDING TO ENGINE: stop");
        process->write_line("stop");
    } catch (const std::system_error& e) {
        // A dead engine is noticed and restarted by the conversation itself.
        log::debug("stop not delivered to the {}: {}", role_, e.what());
    }
}

void Connection::clear_stop_request() { stop_requested_ = false; }

// --- Error draining ----------------------------------------------------------

void Connection::start_drainer(ProcessPtr process) {
    join_drainer();
    drainer_ = Drainer{};
    drainer_.thread = std::thread(&Connection::drain_stderr, std::move(process), drainer_.quit);
}

void Connection::join_drainer() {
    drainer_.quit->store(true);
    if (drainer_.thread.joinable()) drainer_.thread.join();
}

// Holds only the process and its own quit flag, never the connection, so it
// can end on its own schedule; it ends at the end of the error stream, when
// the process has ended, or when told to.
void Connection::drain_stderr(const ProcessPtr& process, const std::shared_ptr<std::atomic<bool>>& quit) {
    try {
        for (;;) {
            auto read = process->read_error_line(DRAIN_POLL);
            if (read.status == ChildProcess::ReadStatus::Eof) return;
            if (read.status == ChildProcess::ReadStatus::Timeout) {
                if (quit->load() || !process->running()) return;
                continue;
            }
            const std::string_view line = strip(read.line);
            if (!line.empty()) log::warning("ENGINE STDERR: {}", line);
        }
    } catch (const std::exception&) {
        // A failed read ends the draining; the conversation notices a dead
        // engine on its own.
    }
}

}  // namespace ostrimel::uci_client
