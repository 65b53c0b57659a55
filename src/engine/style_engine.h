// The style engine: assembles the parts of a move decision and runs it
// (pipeline.cpp). It loads the personality and has its way of deciding
// built (engine/deciders.h: the fitted choice when the personality holds a
// fitted document, else the hand-set one), owns the analysis engine's
// client and the tablebases, and runs the shortcuts every personality
// shares before handing the candidate lines to its decider.
//
// Contracts:
// - Construction reads the data files under the base directory; a failure
//   there (a database that cannot be opened, a table missing) throws, and no
//   engine exists. Parts a decider can do without cost a WARNING only.
// - Neither copyable nor movable: the decider keeps references to the
//   database and the client.
// - A decision reads its settings from its request only.
// - Threads: one move decision at a time, on the search thread. new_game
//   and request_stop may come from another thread while a decision runs.
//   close() never throws; called while a decision still runs (quit during a
//   search, just before the process ends) it leaves the data to that decision.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chess/board.h"
#include "decision/decider.h"
#include "decision/decision_request.h"
#include "engine/candidates.h"
#include "engine/running_layout.h"
#include "engine/tablebase.h"
#include "platform/sqlite.h"
#include "uci_client/connection.h"

namespace ostrimel::engine {

// Where a decision's candidate lines come from: the analysis engine, live,
// or stored analyses in a replay. Given the request and how the personality
// wants the budget spent; no candidates when it has none.
using CandidateSource =
    std::function<CandidateSearch(const decision::DecisionRequest& request, const uci_client::SearchPlan& plan,
                                  const decision::InfoCallback& info_callback)>;

// A decision's move, the stage that chose it ("book", "mate", "fitted",
// "styled", ...) and the analysis engine's line of it, which the interface
// is shown with the move: no move only when the position has no legal
// move, no line when nothing scored it.
struct DecidedMove {
    std::optional<chess::Move> move;
    std::string reason;
    std::optional<SearchLine> line;
};

// Constructor arguments; what is left empty takes its default under the
// base directory.
struct StyleEngineOptions {
    std::optional<std::filesystem::path> db_path;      // default_personality_database (running_layout.h)
    std::optional<std::filesystem::path> engine_path;  // ANALYSIS_ENGINE_FILE
    std::optional<std::string> player_name;            // none: the database file name
    // The directory of the running executable unless given (tests).
    std::optional<std::filesystem::path> base_dir;
    // No personality: the analysis engine's own moves (engine_move_decider.h),
    // for an engine whose personalities cannot be loaded.
    bool without_personality = false;
};

// The running executable's directory (/proc/self/exe), else the working one.
std::filesystem::path executable_dir();

class StyleEngine {
public:
    explicit StyleEngine(const StyleEngineOptions& options = {});
    ~StyleEngine();
    StyleEngine(const StyleEngine&) = delete;
    StyleEngine& operator=(const StyleEngine&) = delete;

    // --- analysis engine and lifetime -------------------------------------
    // Starts the analysis engine; the tablebases of `syzygy_path` open while
    // it starts (and stay open through its restarts).
    void start_engine(int threads = uci_client::DEFAULT_THREADS, int hash_mb = uci_client::DEFAULT_HASH_MB,
                      const std::string& syzygy_path = "");
    // Ends the running decision's search early; it still returns its move.
    // A request made before the decision's search starts holds for it, until
    // clear_stop_request, which the owner calls before each new decision.
    void request_stop();
    void clear_stop_request();
    void close();

    // A new game: the decider told so (the hand-set choice's plan memory
    // starts afresh), the analysis engine told so before its next search,
    // so that a game does not depend on what was searched before it, and
    // the next game number for the draws of limited strength.
    void new_game();

    // --- the move decision (pipeline.cpp) ---------------------------------
    // The move to play with its line: the book, then the analysis engine's
    // candidate lines, the shortcuts, then the decider.
    DecidedMove decide(const decision::DecisionRequest& request, const decision::InfoCallback& info_callback = nullptr);
    // The same decision with its lines from `source`: the one path the live
    // engine and a replay over stored analyses share.
    DecidedMove decide_with(const decision::DecisionRequest& request, const CandidateSource& source,
                            const decision::InfoCallback& info_callback = nullptr);
    // A replay is about to decide these positions (with the moves that led
    // to them): the decider works out in batches what it can.
    void prepare(std::span<const chess::Board> boards) { loaded_->decider->prepare(boards); }

    // How the personality spends a search, and the Style Weight it plays at
    // unless told otherwise: its decider's.
    uci_client::SearchPlan search_plan() const { return decider().search_plan(); }
    double default_style_weight() const { return decider().default_style_weight(); }

    // --- read access ------------------------------------------------------
    const std::filesystem::path& db_path() const { return loaded_->db_path; }
    const std::filesystem::path& engine_path() const { return engine_path_; }
    const std::filesystem::path& base_dir() const { return base_dir_; }
    const std::string& player_name() const { return loaded_->player_name; }
    const decision::Decider& decider() const { return *loaded_->decider; }
    const uci_client::Connection& client() const { return client_; }
    const SyzygyTablebase& tablebase() const { return tablebase_; }

    // Replaces the personality with the one whose database is `db_path`
    // (its other files beside it); the analysis engine keeps running.
    // Throws, keeping the personality in use, when the new one cannot be
    // loaded. Not while a decision runs.
    void switch_personality(const std::filesystem::path& db_path);

private:
    // A personality as loaded: its database and the decider built over it.
    // Neither copyable nor movable: the decider keeps the connection's address.
    struct LoadedPersonality {
        std::filesystem::path db_path;
        std::optional<Database> conn;  // none without a personality
        std::string player_name;
        std::unique_ptr<decision::Decider> decider;
    };
    std::unique_ptr<LoadedPersonality> load(const std::filesystem::path& db_path,
                                            const std::optional<std::string>& player_name);
    static std::unique_ptr<LoadedPersonality> without_personality();
    std::optional<chess::Move> book_move(const decision::DecisionRequest& request) const;
    DecidedMove play_book(const chess::Board& board, chess::Move move, const std::vector<SearchLine>& lines,
                          const decision::InfoCallback& info_callback) const;
    // The shortcuts every personality shares, else its decider's choice.
    DecidedMove decide_stages(const decision::DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                              const decision::InfoCallback& info_callback);
    // A move when the analysis engine gave no line: the decider's own
    // (the move model's likeliest), else the first legal move.
    DecidedMove without_lines(const decision::DecisionRequest& request);
    // The live source: the analysis engine when it can search, else nothing.
    CandidateSearch search_live(const decision::DecisionRequest& request, const uci_client::SearchPlan& plan,
                                const decision::InfoCallback& info_callback);
    // Whether the analysis engine may be asked this move: started again
    // when it is gone, unless it has hung often lately or the move's
    // budget has no room for a start.
    bool engine_available();
    void note_search_outcome(bool found_lines);
    std::optional<SearchLine> line_of(const decision::DecisionRequest& request, chess::Move move);
    // The engine that searches that line: the analysis engine, or at a node
    // count the line engine (started when first needed); none when it
    // cannot be started.
    uci_client::Connection* line_engine(const decision::DecisionRequest& request);

    std::filesystem::path base_dir_;
    std::filesystem::path engine_path_;
    uci_client::Connection client_;
    // A small second analysis engine for the lines of moves played outside
    // the searched ones, so that the analysis engine's hash stays the one
    // the data builder's searches of a game had.
    uci_client::Connection line_client_;
    SyzygyTablebase tablebase_;
    std::unique_ptr<LoadedPersonality> loaded_;

    // Decisions in a row whose analysis engine hung, and how many more
    // decisions go without it before it is started again: an engine that
    // hangs every search would otherwise cost every move its grace and a
    // restart.
    int hangs_in_a_row_ = 0;
    int decisions_without_engine_ = 0;
    // A decision is running on the search thread (read by close).
    std::atomic<bool> deciding_{false};
    std::atomic<bool> new_game_{false};
    // Games begun (new_game): seeds the limited-strength draws.
    std::atomic<std::uint64_t> games_{0};
    bool closed_ = false;
};

}  // namespace ostrimel::engine
