// The style engine: the one object that makes move decisions. It owns the
// personality database connection and the components built from it, the
// analysis engine client, the tablebases, the Polyglot book and the plan
// memory, and runs the move decision over them (pipeline.cpp).
//
// Contracts:
// - Construction reads the data files under the base directory; a failure
//   there (database, profile, components) throws, and no engine exists. A
//   missing pawn adviser, profile file or Polyglot book only lowers what the
//   engine can do.
// - Neither copyable nor movable: the components keep references to the
//   connection and to each other.
// - A decision reads its settings from its request only: the engine holds
//   no option values, so nothing a decision does changes a setting.
// - Threads: one move decision at a time, on the search thread.
//   renew_plan_memory and request_stop may come from another thread while a
//   decision runs. close() never throws;
//   called while a decision still runs (quit during a search, just before
//   the process ends) it leaves the book and the database to that decision.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/causality_matcher.h"
#include "analysis/harmonics.h"
#include "chess/board.h"
#include "chess/polyglot_book.h"
#include "engine/assessment.h"
#include "engine/candidates.h"
#include "engine/decision_request.h"
#include "engine/tablebase.h"
#include "knowledge/matchers.h"
#include "plans/plan_memory.h"
#include "platform/sqlite.h"
#include "style/enhanced_formula.h"
#include "style/pawn_adviser.h"
#include "style/personality.h"
#include "style/scorers.h"
#include "uci_client/connection.h"

namespace ostrimel::engine {

// The analysis engine's file beside the executable.
inline constexpr std::string_view ANALYSIS_ENGINE_FILE = "corvath.exe";

// Where a decision's candidate lines come from: the analysis engine, live,
// or stored analyses in a replay. Given the request and how the personality
// wants the budget spent; fills the engine lines when it has them.
using CandidateSource =
    std::function<std::vector<MoveCandidate>(const DecisionRequest& request, const uci_client::SearchPlan& plan,
                                             const InfoCallback& info_callback, std::vector<SearchLine>* search_lines)>;

// A decision's move and the stage that chose it ("book", "mate", "fitted",
// "styled", ...): no move only when the position has no legal move.
struct Decision {
    std::optional<chess::Move> move;
    std::string reason;
};

// Constructor arguments; what is left empty takes its default under the
// base directory.
struct StyleEngineOptions {
    std::optional<std::filesystem::path> db_path;      // data/ostrimel.db (knowledge/personality_layout.h)
    std::optional<std::filesystem::path> engine_path;  // ANALYSIS_ENGINE_FILE
    bool use_fixed_harmonics = false;
    std::optional<std::string> player_name;  // none: the database file name
    bool fix_movetype = false;
    bool use_pawn_adviser = false;
    // The directory of the running executable unless given (tests).
    std::optional<std::filesystem::path> base_dir;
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

    // A new game: an empty plan memory (waits for a decision using it), the
    // analysis engine told so before its next search, so that a game does
    // not depend on what was searched before it, and the next game number
    // for the draws of limited strength (engine/strength.h).
    void renew_plan_memory();

    // --- the move decision (pipeline.cpp) ---------------------------------
    // The move to play, or no value when the position has no legal move:
    // the book, then the analysis engine's candidate lines, then decide_among.
    std::optional<chess::Move> decide(const DecisionRequest& request, const InfoCallback& info_callback = nullptr);
    // The same decision with its lines from `source`: the one path the live
    // engine and a replay over stored analyses share.
    Decision decide_with(const DecisionRequest& request, const CandidateSource& source,
                         const InfoCallback& info_callback = nullptr);
    // The stages after the candidate search, on candidate lines from any
    // source: the shortcuts, style scoring, selection, verification and the
    // plan memory. `search_lines` are the engine lines the candidates came
    // from, if any, for played_line.
    chess::Move decide_among(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                             const InfoCallback& info_callback, std::vector<SearchLine> search_lines = {});
    // The analysis engine's line of the move the last decision played; no
    // value for a book move or a move no MultiPV line was about. Search
    // thread only, after the decision.
    std::optional<SearchLine> played_line() const;

    // How the personality spends a search: its fitted plan, else one search of ten lines.
    uci_client::SearchPlan search_plan() const;
    // The Style Weight the personality plays at unless told otherwise.
    double default_style_weight() const;

    std::optional<chess::Move> get_book_move(const chess::Board& board,
                                             knowledge::BookDraw draw = knowledge::BookDraw::Weighted) const;
    // The verification search in this engine's own conversation.
    chess::Move verify_move_safety(const chess::Board& board, const MoveCandidate& selected,
                                   const MoveCandidate& engine_best, long long time_left_ms,
                                   std::optional<long long> nodes = std::nullopt);

    // --- read access ------------------------------------------------------
    const std::filesystem::path& db_path() const { return loaded_->db_path; }
    const std::filesystem::path& engine_path() const { return engine_path_; }
    const std::filesystem::path& base_dir() const { return base_dir_; }
    const std::string& player_name() const { return loaded_->player_name; }
    bool use_fixed_harmonics() const { return use_fixed_harmonics_; }
    bool fix_movetype() const { return fix_movetype_; }
    bool use_pawn_adviser() const { return use_pawn_adviser_; }
    const std::optional<style::WeightMap>& fixed_harmonics_signed() const { return loaded_->fixed_harmonics_signed; }
    const std::optional<style::WeightMap>& fixed_harmonics_mag() const { return loaded_->fixed_harmonics_mag; }
    const style::PawnAdviser* pawn_adviser() const { return loaded_->pawn_adviser ? &*loaded_->pawn_adviser : nullptr; }
    const style::Personality& personality() const { return *loaded_->personality; }
    const style::EnhancedFormulaScorer& enhanced_formula() const { return loaded_->personality->enhanced_formula(); }
    const analysis::HarmonicsEngine& harmonics() const { return loaded_->personality->harmonics(); }
    const analysis::CausalityMatcher* causality_matcher() const { return loaded_->personality->causality_matcher(); }
    const knowledge::Matchers& matchers() const { return loaded_->personality->matchers(); }
    const style::ScorerSet& scorers() const { return loaded_->personality->scorers(); }
    plans::PlanStatusRecord plan_status() const;
    const chess::PolyglotBook* polyglot_book() const {
        return loaded_->polyglot_book ? &*loaded_->polyglot_book : nullptr;
    }
    const uci_client::Connection& client() const { return client_; }
    const SyzygyTablebase& tablebase() const { return tablebase_; }

    // Replaces the personality with the one whose database is `db_path`
    // (its other files beside it) and starts a new plan memory; the
    // analysis engine keeps running. Throws, keeping the personality in
    // use, when the new one cannot be loaded. Not while a decision runs.
    void switch_personality(const std::filesystem::path& db_path);

private:
    // A personality's data files as loaded: the database, the components
    // built from it and the files beside it. Neither copyable nor movable:
    // the components keep the connection's address.
    struct LoadedPersonality {
        std::filesystem::path db_path;
        Database conn;
        std::string player_name;
        std::optional<style::WeightMap> fixed_harmonics_signed;
        std::optional<style::WeightMap> fixed_harmonics_mag;
        std::optional<style::PawnAdviser> pawn_adviser;
        std::unique_ptr<style::Personality> personality;
        std::optional<chess::PolyglotBook> polyglot_book;
    };
    std::unique_ptr<LoadedPersonality> load(const std::filesystem::path& db_path,
                                            const std::optional<std::string>& player_name) const;
    void open_polyglot_book(LoadedPersonality& loaded) const;
    void load_pawn_adviser(LoadedPersonality& loaded) const;
    // The player's own move in this position when it is safe to play.
    std::optional<chess::Move> predicted_move(const chess::Board& board, const std::vector<MoveCandidate>& candidates,
                                              const InfoCallback& info_callback);
    void report_line_of(const chess::Board& board, chess::Move move);
    Decision decide_stages(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                           const InfoCallback& info_callback);
    // The choice of the personality's fitted model among the candidates.
    chess::Move fitted_choice(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                              const InfoCallback& info_callback);
    // The player's moves here in the personality's games, for the fitted model.
    std::vector<style::RepertoireEntry> repertoire_of(const chess::Board& board) const;
    // Style scoring, selection, verification and the plan memory, with the
    // style weight of this decision (lowered in endgames).
    chess::Move styled_choice(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                              double style_weight, const InfoCallback& info_callback);
    // Below full strength without a fitted model: the hand-set scores'
    // blend of style and evaluation, drawn from at the rating's temperature
    // among the lines its loss limit allows; no verification search.
    chess::Move limited_styled_choice(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                      double style_weight, const InfoCallback& info_callback);
    // The plan memory learns the move played and the interface hears of it.
    void remember_move(const chess::Board& board, chess::Move to_play, const MoveCandidate& selected,
                       const InfoCallback& info_callback);
    // The seed of this decision's draw at limited strength.
    std::uint64_t draw_seed(const chess::Board& board) const;
    std::vector<MoveCandidate> score_candidates(const chess::Board& board, std::vector<MoveCandidate> candidates,
                                                double style_weight);
    MoveCandidate select_move(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                              double style_weight) const;

    std::filesystem::path base_dir_;
    std::filesystem::path engine_path_;
    bool use_fixed_harmonics_;
    bool fix_movetype_;
    bool use_pawn_adviser_;
    std::unique_ptr<LoadedPersonality> loaded_;
    uci_client::Connection client_;
    SyzygyTablebase tablebase_;

    mutable std::mutex plan_memory_mutex_;
    std::unique_ptr<plans::PlanMemory> plan_memory_;  // guarded by plan_memory_mutex_

    // The last decision's engine lines and the move it played.
    std::vector<SearchLine> search_lines_;
    std::optional<chess::Move> played_move_;
    // A decision is running on the search thread (read by close).
    std::atomic<bool> deciding_{false};
    std::atomic<bool> new_game_{false};
    // Games begun (renew_plan_memory): seeds the limited-strength draws.
    std::atomic<std::uint64_t> games_{0};
    bool closed_ = false;
};

}  // namespace ostrimel::engine
