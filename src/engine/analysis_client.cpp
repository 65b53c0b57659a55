#include "engine/analysis_client.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/text.h"
#include "platform/log.h"

namespace ostrimel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto KILL_WAIT = 2s;
constexpr double HANDSHAKE_WAIT_SECONDS = 10.0;
// How long a read blocks at most before the wait looks at the clock and the
// process again; keeps huge time limits from overflowing durations.
constexpr auto READ_SLICE = 1000ms;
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

bool should_relay_info(std::string_view line) {
    return line.starts_with("info ") && contains(line, "depth") &&
           (!contains(line, "multipv") || contains(line, "multipv 1 "));
}

AnalysisEngineClient::AnalysisEngineClient(std::filesystem::path engine_path) : engine_path_(std::move(engine_path)) {}

AnalysisEngineClient::~AnalysisEngineClient() {
    if (auto process = take_process()) {
        process->kill();
        process->wait_for(KILL_WAIT);
    }
    join_drainer();
}

void AnalysisEngineClient::set_tablebase_hooks(TablebaseHooks hooks) { tablebase_hooks_ = std::move(hooks); }

bool AnalysisEngineClient::has_engine_process() const { return current_process() != nullptr; }

std::optional<int> AnalysisEngineClient::engine_pid() const {
    if (auto process = current_process()) return process->pid();
    return std::nullopt;
}

AnalysisEngineClient::ProcessPtr AnalysisEngineClient::current_process() const {
    std::lock_guard lock(process_mutex_);
    return engine_process_;
}

void AnalysisEngineClient::set_process(ProcessPtr process) {
    {
        std::lock_guard lock(write_mutex_);
        search_running_ = false;
    }
    std::lock_guard lock(process_mutex_);
    engine_process_ = std::move(process);
}

AnalysisEngineClient::ProcessPtr AnalysisEngineClient::take_process() {
    std::lock_guard lock(process_mutex_);
    return std::exchange(engine_process_, nullptr);
}

// --- Start -------------------------------------------------------------------

void AnalysisEngineClient::start_engine(int threads, int hash_mb, const std::string& syzygy_path) {
    init_threads_ = threads;
    init_hash_ = hash_mb;
    if (has_engine_process()) return;

    // Made absolute once, so that restarts find the same file whatever the
    // working directory has become since.
    std::error_code ec;
    if (const fs::path absolute = fs::absolute(engine_path_, ec); !ec) engine_path_ = absolute.lexically_normal();
    const fs::path& path = engine_path_;
    if (!fs::exists(path, ec)) {
        log::error("Analysis engine not found: {}", path.string());
        return;
    }
    log::info("Starting analysis engine: {}", path.string());
    try {
        auto process = std::make_shared<ChildProcess>(ChildProcess::spawn(path));
        set_process(process);
        handshake(process, syzygy_path);
        start_drainer(process);
        engine_ready_ = true;
        log::info("Analysis engine started: {} ({})", engine_name_, path.string());
    } catch (const std::exception& e) {
        log::error("Could not start analysis engine at {}: {}", path.string(), e.what());
        // The handle is dropped; a half-started engine must not linger.
        if (auto process = take_process()) {
            process->kill();
            process->wait_for(KILL_WAIT);
        }
        engine_ready_ = false;
    }
}

// The handshake writes without the restart of _engine_send: a restart there
// would start this very handshake again, without end for an engine that dies
// at once. A failed write fails the start instead.
void AnalysisEngineClient::handshake(const ProcessPtr& process, const std::string& syzygy_path) {
    write_command(process, "uci");
    for (const auto& line : _engine_wait_for("uciok", HANDSHAKE_WAIT_SECONDS)) {
        if (line.starts_with("id name")) {
            engine_name_ = line.size() > 8 ? std::string(strip(std::string_view(line).substr(8))) : std::string();
            break;
        }
    }
    write_command(process, fmt::format("setoption name Threads value {}", init_threads_));
    write_command(process, fmt::format("setoption name Hash value {}", init_hash_));
    write_command(process, "setoption name MultiPV value 10");
    open_tablebases_if_asked(syzygy_path);
    write_command(process, "isready");
    _engine_wait_for("readyok", HANDSHAKE_WAIT_SECONDS);
}

void AnalysisEngineClient::open_tablebases_if_asked(const std::string& syzygy_path) {
    if (syzygy_path.empty()) return;
    if (tablebase_hooks_.is_open && tablebase_hooks_.is_open()) return;
    syzygy_path_ = syzygy_path;
    if (tablebase_hooks_.open) tablebase_hooks_.open(syzygy_path);
}

// --- Send and wait -----------------------------------------------------------

void AnalysisEngineClient::write_command(const ProcessPtr& process, std::string_view cmd) {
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

void AnalysisEngineClient::_engine_send(std::string_view cmd) {
    auto process = current_process();
    if (!process) {
        log::warning("Engine not running, attempting restart...");
        _restart_engine();
        process = current_process();
        if (!process) return;
    }
    try {
        write_command(process, cmd);
    } catch (const std::system_error& e) {
        log::error("Engine pipe broken ({}), restarting...", e.what());
        _restart_engine();
        if (auto fresh = current_process()) write_command(fresh, cmd);
    }
}

void AnalysisEngineClient::note_reply(std::string_view line) {
    if (!line.starts_with("bestmove")) return;
    std::lock_guard lock(write_mutex_);
    search_running_ = false;
}

std::vector<std::string> AnalysisEngineClient::_engine_wait_for(std::string_view expected, double timeout,
                                                                const InfoCallback& info_callback) {
    std::vector<std::string> lines;
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while (elapsed() < timeout) {
        const auto process = current_process();
        if (!process || !process->running()) {
            log::error("Engine process died during wait (exit code={})",
                       format_exit_code(process ? process->exit_code() : std::nullopt));
            return lines;
        }
        const double left_ms = (timeout - elapsed()) * 1000.0;
        const auto slice = std::min<std::chrono::milliseconds>(
            READ_SLICE, std::chrono::milliseconds(static_cast<long long>(std::max(1.0, left_ms + 1.0))));
        auto read = process->read_line(slice);
        if (read.status == ChildProcess::ReadStatus::Timeout) continue;
        if (read.status == ChildProcess::ReadStatus::Eof) {
            // End of output normally means the engine ended: the next round
            // reports it. An engine that lives on without output cannot answer.
            if (process->wait_for(EOF_GRACE)) continue;
            log::error("Engine stdout read failed");
            return lines;
        }
        const std::string_view line = strip(read.line);
        if (line.empty()) continue;
        log::debug("← RECEIVED FROM ENGINE: {}", line);
        lines.emplace_back(line);
        note_reply(line);
        if (info_callback && should_relay_info(line)) info_callback(lines.back());
        if (contains(line, expected)) return lines;
    }
    log::warning("Engine timeout waiting for '{}' after {:.1f}s", expected, timeout);
    return lines;
}

// --- Restart and stop --------------------------------------------------------

void AnalysisEngineClient::end_process(const ProcessPtr& process) {
    try {
        process->kill();
        process->wait_for(KILL_WAIT);
    } catch (const std::exception& e) {
        log::debug("Ending the analysis engine failed: {}", e.what());
    }
    join_drainer();
}

void AnalysisEngineClient::_restart_engine() {
    if (auto process = take_process()) {
        log::error("Engine restart — previous process exit code: {}", format_exit_code(process->exit_code()));
        end_process(process);
        engine_ready_ = false;
    }
    start_engine(init_threads_, init_hash_, syzygy_path_);
}

void AnalysisEngineClient::stop_engine() {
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
        log::debug("Analysis engine did not take quit: {}", e.what());
    }
    if (!ended) end_process(process);
    join_drainer();
    engine_ready_ = false;
}

void AnalysisEngineClient::request_stop() {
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
        log::debug("stop not delivered to the analysis engine: {}", e.what());
    }
}

void AnalysisEngineClient::clear_stop_request() { stop_requested_ = false; }

// --- Error draining ----------------------------------------------------------

void AnalysisEngineClient::start_drainer(ProcessPtr process) {
    join_drainer();
    drainer_ = Drainer{};
    drainer_.thread = std::thread(&AnalysisEngineClient::_drain_stderr, std::move(process), drainer_.quit);
}

void AnalysisEngineClient::join_drainer() {
    drainer_.quit->store(true);
    if (drainer_.thread.joinable()) drainer_.thread.join();
}

// Holds only the process and its own quit flag, never the client, so it can
// end on its own schedule; it ends at the end of the error stream, when the
// process has ended, or when told to.
void AnalysisEngineClient::_drain_stderr(ProcessPtr process, std::shared_ptr<std::atomic<bool>> quit) {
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

}  // namespace ostrimel::engine
