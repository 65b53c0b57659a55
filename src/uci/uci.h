// The UCI front end: reads commands, keeps the position and the options,
// the personality in use and the style engine's lifetime, and hands each
// `go` to the search runner (uci/search_runner.h), which answers every
// search with exactly one `bestmove`.
//
// Threads: the main thread calls run() / handle_line(). A `go` that arrives
// while an earlier search still runs asks it to stop; the new search waits
// until the earlier one has answered, so at most one move decision runs on
// the style engine at a time and the command loop never waits for a
// search. Output lines from all threads are written whole and flushed under
// one lock.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "decision/decision_request.h"
#include "uci/engine_port.h"
#include "uci/options.h"
#include "uci/paths.h"
#include "uci/personalities.h"
#include "uci/search_runner.h"

namespace ostrimel::uci {

inline constexpr const char* ENGINE_NAME = "Velcrest Ostrimel v3.6 PAWN";
inline constexpr const char* ENGINE_AUTHOR = "Edrin Volkasse";

// Clock values of the searches that have no clock of their own.
inline constexpr long long INFINITE_CLOCK_MS = 300000;
inline constexpr long long DEPTH_CLOCK_MS = 120000;
inline constexpr long long DEFAULT_CLOCK_MS = 30000;
// How long `stop` waits for the search to answer.
inline constexpr int STOP_WAIT_MS = 2000;

// The parameters of a `go` line (the command word included); values that
// are not integers are left out key by key.
decision::GoParams parse_go_params(const std::vector<std::string>& tokens);

class FrontEnd {
public:
    enum class LoopEnd { Quit, EndOfInput };

    // Without a factory no style engine is ever created and every search is
    // answered with the first legal move.
    FrontEnd(std::istream& in, std::ostream& out, Paths paths, StyleEngineFactory factory = {});
    // Asks a running search to stop and waits for it. The program itself
    // never gets here with a search running: it ends the process instead.
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    // The command loop: returns at `quit` or at the end of input.
    LoopEnd run();
    // One input line; false once `quit` was handled.
    bool handle_line(std::string_view line);
    // Blocks until the current search (if any) has answered.
    void wait_for_search();
    // Flushes the output under the output lock (for the way out).
    void flush_output();

    bool has_style_engine() const { return style_engine_ != nullptr; }

    // Main thread only.
    chess::Board board;
    OptionValues options;

private:
    // What the options hold before any setoption: the table's defaults, the
    // Style Weight the personality was fitted at when it was.
    OptionValues defaults_;
    // What the Personality option offers (refreshed at `uci` and when a
    // choice is applied) and the one the style engine holds.
    std::vector<PersonalityChoice> personalities_;
    std::string personality_in_use_;
    using Tokens = std::vector<std::string>;

    // Commands.
    void cmd_uci();
    void cmd_isready();
    void cmd_setoption(const Tokens& tokens);
    void cmd_ucinewgame();
    void cmd_position(const Tokens& tokens);
    void cmd_d();
    void cmd_go(const Tokens& tokens);
    void cmd_stop();
    void cmd_quit();

    void apply_moves(const Tokens& tokens, std::size_t first);

    // Style engine hookup, each at the point of the front end that needs it.
    void create_style_engine();
    std::unique_ptr<StyleEnginePort> without_personality(const PersonalityChoice& choice, const std::string& error,
                                                         StyleEngineArgs& args);
    // Loads the personality the Personality option names when it is not
    // the one in use and no search runs; an unknown or broken one is
    // reported and the one in use kept.
    void apply_personality_choice();
    // The Personality option names another personality than the one in use.
    bool personality_change_pending() const;
    // The option values that follow the personality: the Style Weight it
    // was fitted at, unless the user has set one.
    void adopt_personality_defaults(const PersonalityChoice& choice);
    void new_game();
    void close_style_engine();

    // Search dispatch.
    long long approx_clock_ms(const decision::GoParams& params) const;

    // Thread safe.
    void send(std::string_view line);
    void info(std::string_view msg);

    std::istream& in_;
    std::ostream& out_;
    std::mutex out_mutex_;
    Paths paths_;
    StyleEngineFactory factory_;

    std::unique_ptr<StyleEnginePort> style_engine_;

    // Declared after the output and the style engine, which its searches
    // use: it is destroyed first, ending them.
    SearchRunner search_;

    // False after a `position` that could not be read: the next `go`
    // answers the null move rather than a move of another position.
    bool position_valid_ = true;
};

}  // namespace ostrimel::uci
