// A plain UCI driver for the engines the evaluation tool compares: whatever
// engine it is, it gets the conversation a chess GUI would hold with it,
// through the same connection the style engine keeps with its analysis
// engine. One UciEngine owns one engine process and is used by one thread.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "evaluation/engine_command.h"
#include "uci_client/connection.h"

namespace ostrimel::evaluation {

// The engine died, went silent past its time limit, or could not be started.
class EngineFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The limit of one search: exactly one of the two is set.
struct MoveLimit {
    std::optional<long long> movetime_ms;
    std::optional<long long> nodes;
    // "go movetime 100" or "go nodes 1000".
    std::string go_command() const;
};

class UciEngine {
public:
    // Starts the program, waits for "uciok", sends the options and waits for
    // "readyok". Throws EngineFailure.
    explicit UciEngine(const EngineCommand& command);

    // Sends "ucinewgame" and waits until the engine is ready again.
    void new_game();
    // Calls new_game when `game` differs from the game of the last call, as
    // a GUI starts every game afresh.
    void ensure_game(int game);
    // The position command (as a GUI sends it: the game's start and its
    // moves) and the go command of the limit; the text of the "bestmove"
    // reply (which may be "0000" or "(none)"). Throws EngineFailure.
    std::string best_move(const std::string& position_command, const MoveLimit& limit);
    // A position command and a go command as given (a game on the clock);
    // the "bestmove" text, waited for at most `timeout`. Throws EngineFailure.
    std::string best_move_for(const std::string& position_command, const std::string& go_command,
                              std::chrono::milliseconds timeout);
    // Ends a search still running (one whose answer came too late); its
    // "bestmove" is read away by the next new_game.
    void stop_search();
    // Whether the engine's process still runs.
    bool alive() const;
    // "position fen FEN", "go depth D"; every line up to the "bestmove".
    std::vector<std::string> analyse(const std::string& fen, int depth);
    void set_option(const UciOption& option);

    // Tells the engine to quit and waits briefly; the process is killed if it stays.
    ~UciEngine();
    UciEngine(const UciEngine&) = delete;
    UciEngine& operator=(const UciEngine&) = delete;

private:
    // Lines up to and including the first that starts with `prefix`.
    std::vector<std::string> read_until(const std::string& prefix, std::chrono::milliseconds timeout);
    void send(const std::string& line);
    void wait_ready();

    std::string name_;
    std::optional<int> game_;
    uci_client::Connection connection_;
};

}  // namespace ostrimel::evaluation
