#include "evaluation/uci_engine.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/log.h"

namespace ostrimel::evaluation {

namespace {

using std::chrono::milliseconds;

// Engines that load a personality answer "readyok" only once it is loaded.
constexpr milliseconds START_TIMEOUT{60'000};
// Beyond the search limit itself: start-up of the search, slow machines.
constexpr milliseconds SEARCH_GRACE{60'000};
constexpr milliseconds ANALYSIS_TIMEOUT{600'000};

ChildProcess start_process(const EngineCommand& command) {
    try {
        return ChildProcess::spawn(command.program, command.args);
    } catch (const std::system_error& e) {
        throw EngineFailure(fmt::format("{}: {}", command.name, e.what()));
    }
}

}  // namespace

std::string MoveLimit::go_command() const {
    if (movetime_ms) return fmt::format("go movetime {}", *movetime_ms);
    return fmt::format("go nodes {}", nodes.value_or(1));
}

UciEngine::UciEngine(const EngineCommand& command) : name_(command.name), process_(start_process(command)) {
    send("uci");
    read_until("uciok", START_TIMEOUT);
    for (const auto& option : command.options) set_option(option);
    wait_ready();
}

UciEngine::~UciEngine() {
    if (!process_.running()) return;
    try {
        process_.write_line("quit");
        process_.close_stdin();  // an engine deaf to "quit" still ends at end of input
    } catch (const std::system_error&) {
        // A broken pipe here means it has ended already; the kill below covers the rest.
    }
    if (!process_.wait_for(milliseconds(2000))) process_.kill();
}

void UciEngine::set_option(const UciOption& option) {
    send(fmt::format("setoption name {} value {}", option.name, option.value));
}

void UciEngine::new_game() {
    send("ucinewgame");
    wait_ready();
}

void UciEngine::ensure_game(int game) {
    if (game_ == game) return;
    new_game();
    game_ = game;
}

std::string UciEngine::best_move(const std::string& fen, const MoveLimit& limit) {
    send("position fen " + fen);
    send(limit.go_command());
    const milliseconds timeout = SEARCH_GRACE + milliseconds(limit.movetime_ms.value_or(0));
    const auto lines = read_until("bestmove", timeout);
    drain_errors();
    const std::string& last = lines.back();
    const auto start = last.find_first_not_of(' ', 8);
    if (start == std::string::npos) throw EngineFailure(fmt::format("{}: empty bestmove", name_));
    return last.substr(start, last.find(' ', start) - start);
}

std::vector<std::string> UciEngine::analyse(const std::string& fen, int depth) {
    send("position fen " + fen);
    send(fmt::format("go depth {}", depth));
    auto lines = read_until("bestmove", ANALYSIS_TIMEOUT);
    drain_errors();
    return lines;
}

void UciEngine::send(const std::string& line) {
    try {
        process_.write_line(line);
    } catch (const std::system_error& e) {
        throw EngineFailure(fmt::format("{}: cannot send '{}': {}", name_, line, e.what()));
    }
}

void UciEngine::wait_ready() {
    send("isready");
    read_until("readyok", START_TIMEOUT);
}

std::vector<std::string> UciEngine::read_until(const std::string& prefix, milliseconds timeout) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds(0))
            throw EngineFailure(fmt::format("{}: no '{}' within {} ms", name_, prefix, timeout.count()));
        auto read = process_.read_line(left);
        if (read.status == ChildProcess::ReadStatus::Eof) {
            process_.wait_for(milliseconds(500));
            throw EngineFailure(fmt::format("{}: ended (status {}) while waiting for '{}'", name_,
                                            process_.exit_code().value_or(-1), prefix));
        }
        if (read.status == ChildProcess::ReadStatus::Timeout) continue;
        const bool done = read.line.starts_with(prefix);
        lines.push_back(std::move(read.line));
        if (done) return lines;
    }
}

// An engine that writes to standard error faster than nobody reads would
// block on a full pipe; its lines go to the debug log instead.
void UciEngine::drain_errors() {
    for (;;) {
        auto read = process_.read_error_line(milliseconds(0));
        if (read.status != ChildProcess::ReadStatus::Line) return;
        log::debug("{} stderr: {}", name_, read.line);
    }
}

}  // namespace ostrimel::evaluation
