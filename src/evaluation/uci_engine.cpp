/*
 * Talks UCI to one engine process and turns its failures to start, answer or stay alive into
 * EngineFailure, which callers can meet with a new engine. Construction performs the greeting,
 * after which commands go through send() and replies come back through read_until(). Commands and
 * replies must stay paired: a search has to be read to its bestmove before the next one begins.
 */
#include "evaluation/uci_engine.h"

#include <fmt/format.h>

namespace ostrimel::evaluation {

namespace {

using std::chrono::milliseconds;

// Engines that load a personality answer "readyok" only once it is loaded.
constexpr milliseconds START_TIMEOUT{60'000};
// Beyond the search limit itself: start-up of the search, slow machines.
constexpr milliseconds SEARCH_GRACE{60'000};
// A search to a fixed depth has no time limit of its own, so this bound of ten minutes is what
// ends the wait.
constexpr milliseconds ANALYSIS_TIMEOUT{600'000};

// The connection takes its waits in seconds as a double; 1500 ms become 1.5.
double seconds(milliseconds duration) { return static_cast<double>(duration.count()) / 1000.0; }

}  // namespace

// A move time wins over a node count when both are set; with neither, the search gets a single
// node.
std::string MoveLimit::go_command() const {
    if (movetime_ms) return fmt::format("go movetime {}", *movetime_ms);
    return fmt::format("go nodes {}", nodes.value_or(1));
}

// The options travel with the greeting, so they are given before the engine counts as greeted. If
// this throws, the destructor does not run and cleaning up is left to connection_ itself.
UciEngine::UciEngine(const EngineCommand& command) : name_(command.name), connection_(command.program, command.args) {
    uci_client::Greeting greeting;
    greeting.options = command.options;
    greeting.wait_seconds = seconds(START_TIMEOUT);
    connection_.start(std::move(greeting));
    if (!connection_.ready()) throw EngineFailure(fmt::format("{}: could not be started", name_));
    if (!connection_.greeted())
        throw EngineFailure(fmt::format("{}: no 'uciok' and 'readyok' within {} ms", name_, START_TIMEOUT.count()));
}

// "quit" first: an engine that ignores it is killed after two seconds.
UciEngine::~UciEngine() { connection_.stop(); }

void UciEngine::set_option(const UciOption& option) {
    send(fmt::format("setoption name {} value {}", option.name, option.value));
}

// UCI defines no reply to "ucinewgame", so "isready" is sent after it to learn when the engine has
// finished.
void UciEngine::new_game() {
    send("ucinewgame");
    wait_ready();
}

void UciEngine::ensure_game(int game) {
    if (game_ == game) return;
    new_game();
    // Set after new_game() has succeeded; if that throws, the old number stays and the game is not
    // taken as begun.
    game_ = game;
}

// A move time of 500 ms allows 60.5 seconds in all; a node limit gets the grace period alone.
std::string UciEngine::best_move(const std::string& position_command, const MoveLimit& limit) {
    return best_move_for(position_command, limit.go_command(),
                         SEARCH_GRACE + milliseconds(limit.movetime_ms.value_or(0)));
}

bool UciEngine::alive() const { return connection_.has_process(); }

// Bypasses send(), which would throw when the process is gone: with no engine there is nothing to
// stop.
void UciEngine::stop_search() {
    if (connection_.has_process()) connection_.send("stop");
}

std::string UciEngine::best_move_for(const std::string& position_command, const std::string& go_command,
                                     milliseconds timeout) {
    send(position_command);
    send(go_command);
    const auto lines = read_until("bestmove", timeout);
    const std::string& last = lines.back();
    // 8 is the length of "bestmove". A line with nothing but spaces after it gives npos and counts
    // as a failure.
    const auto start = last.find_first_not_of(' ', 8);
    if (start == std::string::npos) throw EngineFailure(fmt::format("{}: empty bestmove", name_));
    // In "bestmove e2e4 ponder e7e5" the move starts at 9 and the next space is at 13, so four
    // characters are taken. Without a ponder move find() gives npos, and substr stops at the end
    // of the line.
    return last.substr(start, last.find(' ', start) - start);
}

// Returns the whole output of the search, info lines included, with the bestmove line last.
std::vector<std::string> UciEngine::analyse(const std::string& fen, int depth) {
    send("position fen " + fen);
    send(fmt::format("go depth {}", depth));
    return read_until("bestmove", ANALYSIS_TIMEOUT);
}

// The connection would start a new engine for a command to a dead one; the
// evaluation counts that as a failure of the position instead.
void UciEngine::send(const std::string& line) {
    if (!connection_.has_process()) throw EngineFailure(fmt::format("{}: cannot send '{}': no engine", name_, line));
    connection_.send(line);
}

void UciEngine::wait_ready() {
    send("isready");
    read_until("readyok", START_TIMEOUT);
}

std::vector<std::string> UciEngine::read_until(const std::string& prefix, milliseconds timeout) {
    std::vector<std::string> lines;
    // One deadline covers all rounds of the loop, so lines that merely mention the prefix cannot
    // extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds(0))
            throw EngineFailure(fmt::format("{}: no '{}' within {} ms", name_, prefix, timeout.count()));
        uci_client::Reply reply = connection_.wait_for(prefix, seconds(left));
        // Lines gather over the rounds, so the caller also gets those read before a false match.
        // On return the last line starts with the prefix, which best_move_for() relies on.
        lines.insert(lines.end(), std::make_move_iterator(reply.lines.begin()),
                     std::make_move_iterator(reply.lines.end()));
        switch (reply.end) {
            case uci_client::WaitEnd::Found:
                // A line that only mentions the word (an "info string") is no answer.
                if (lines.back().starts_with(prefix)) return lines;
                // Leaves the switch, not the loop: the wait goes on with the time that is left.
                break;
            case uci_client::WaitEnd::TimedOut:
                throw EngineFailure(fmt::format("{}: no '{}' within {} ms", name_, prefix, timeout.count()));
            case uci_client::WaitEnd::EngineGone:
                throw EngineFailure(fmt::format("{}: ended while waiting for '{}'", name_, prefix));
        }
    }
}

}  // namespace ostrimel::evaluation
