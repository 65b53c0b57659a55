// The seam between the UCI front end and the style engine. The front end
// only knows this interface; the style engine implements it, and tests put
// fakes behind it to drive the creation, option, renewal, search and
// closing steps without an analysis engine.
//
// Threads: the front end calls decide on its search thread, one call at a
// time (a new search waits until the previous one has ended).
// new_game and request_stop are called on the main thread and may
// arrive while decide runs; the implementation makes them safe to call then. Everything else runs on the
// main thread while no search is running, except close at quit, which may
// overlap a running search that the process is about to abandon.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chess/board.h"
#include "chess/types.h"
#include "decision/decision_request.h"

namespace ostrimel::uci {

// What a decision answers: the move (none when it found none; the front
// end then answers its fallback) and the "info depth ... score ... pv ..."
// line of that move, sent right before its bestmove (also after a stop);
// no line where nothing is known about the move.
struct MoveAnswer {
    std::optional<chess::Move> move;
    std::optional<std::string> info;
};

class StyleEnginePort {
public:
    virtual ~StyleEnginePort() = default;

    // Starts the analysis engine. A failure to start it is the engine's own
    // business (logged, retried at the next search) and does not throw.
    virtual void start_engine(int threads, int hash_mb, const std::string& syzygy_path) = 0;
    // A new game begins.
    virtual void new_game() = 0;
    // The move decision, with the settings the request carries. Throws on
    // failure.
    virtual MoveAnswer decide(const decision::DecisionRequest& request, const decision::InfoCallback& on_info) = 0;
    // Asks the running decide to finish promptly (a GUI's stop); it still
    // returns its move. Must not block. The front end calls it only while
    // its search thread runs, which may be just before decide
    // has begun: such an early request may be lost, and that decision then
    // runs to its own limits.
    virtual void request_stop() = 0;
    // Forgets stop requests of earlier searches. Called on the main thread
    // before each search thread starts, when no search runs: a stop meant
    // for a search that had already answered must not cut the next one short.
    virtual void clear_stop_request() {}
    // Replaces the personality by the one whose database is `database`,
    // keeping the analysis engine running. Throws, keeping the personality
    // in use, when the new one cannot be loaded. Never while decide runs.
    virtual void switch_personality(const std::filesystem::path& database) = 0;
    // Quits the analysis engine and releases the data files.
    virtual void close() = 0;
};

// What the style engine is built from.
struct StyleEngineArgs {
    // The chosen personality's ostrimel.db; empty for none (the analysis
    // engine's own moves).
    std::filesystem::path database;
    std::filesystem::path analysis_engine;  // corvath.exe under the base directory
    std::filesystem::path base_dir;
    std::optional<std::string> player_name;  // none: taken from the database file name
};

// Creates the style engine; throws when it cannot be built.
using StyleEngineFactory = std::function<std::unique_ptr<StyleEnginePort>(const StyleEngineArgs&)>;

}  // namespace ostrimel::uci
