#include "engine/style_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "engine/selection.h"
#include "engine/verification.h"
#include "knowledge/personality_db.h"
#include "platform/log.h"
#include "style/fixed_harmonics.h"
#include "style/style_scoring.h"

namespace ostrimel::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* DATA_DIR = "data";
constexpr const char* DEFAULT_DATABASE = "ostrimel.db";
constexpr const char* DEFAULT_ANALYSIS_ENGINE = "corvath.exe";
// The causality document is read under this key whatever the player key.
constexpr const char* CAUSALITY_PLAYER = "ostrimel";

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

analysis::WeightTable as_weight_table(const style::WeightMap& weights) {
    return analysis::WeightTable(weights.begin(), weights.end());
}

template <class Step>
void ignoring_failure(Step&& step) {
    try {
        step();
    } catch (...) {
        // Closing goes on with the next resource whatever this one did.
    }
}

}  // namespace

fs::path executable_dir() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) return exe.parent_path();
    return fs::current_path();
}

OstrimelStyleEngine::OstrimelStyleEngine(const StyleEngineOptions& options)
    : base_dir_(options.base_dir.value_or(executable_dir())),
      db_path_(options.db_path.value_or(base_dir_ / DATA_DIR / DEFAULT_DATABASE)),
      engine_path_(options.engine_path.value_or(base_dir_ / DEFAULT_ANALYSIS_ENGINE)),
      conn_(knowledge::open_personality_database(db_path_)),
      client_(engine_path_),
      use_fixed_harmonics_(options.use_fixed_harmonics),
      fix_movetype_(options.fix_movetype),
      use_pawn_adviser_(options.use_pawn_adviser),
      player_name_(lower_case(options.player_name.value_or(db_path_.stem().string()))) {
    if (use_fixed_harmonics_) {
        auto profile = style::_load_fixed_harmonics(base_dir_ / DATA_DIR, player_name_);
        fixed_harmonics_signed_ = std::move(profile.fixed_harmonics_signed);
        fixed_harmonics_mag_ = std::move(profile.fixed_harmonics_mag);
    }
    if (use_pawn_adviser_) load_pawn_adviser();
    _load_personality();
    _open_polyglot_book(base_dir_);
}

OstrimelStyleEngine::~OstrimelStyleEngine() { close(); }

void OstrimelStyleEngine::load_pawn_adviser() {
    try {
        pawn_adviser_ = style::PawnAdviser::for_player(player_name_, base_dir_ / DATA_DIR);
        log::info("Pawn adviser loaded for {} ({} pawn moves)", player_name_, pawn_adviser_->n());
    } catch (const std::exception& e) {
        log::warning("Pawn adviser unavailable for {}: {}", player_name_, e.what());
        pawn_adviser_.reset();
    }
}

void OstrimelStyleEngine::_load_personality() {
    const auto started = std::chrono::steady_clock::now();

    std::optional<style::WeightMap> formula_weights;
    if (const auto text = knowledge::read_enhanced_formula_text(conn_)) {
        enhanced_formula_ = style::EnhancedFormulaScorer::from_json_string(*text);
        formula_weights = enhanced_formula_->get_harmonics_weights();
    } else {
        enhanced_formula_.emplace();
    }

    const auto& weights = use_fixed_harmonics_ && fixed_harmonics_mag_ ? fixed_harmonics_mag_ : formula_weights;
    harmonics_.emplace(weights ? std::optional(as_weight_table(*weights)) : std::nullopt);

    if (const auto text = knowledge::read_causality_text(conn_)) {
        causality_matcher_ = analysis::CausalityMatcher::from_json_string(CAUSALITY_PLAYER, *text);
    }
    plan_memory_ = std::make_unique<plans::PlanMemory>();
    matchers_.emplace(knowledge::create_matchers_from_db(conn_));
    scorers_.emplace(style::create_scorers_from_db(conn_));

    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    log::info("Personality loaded in {:.0f}ms", elapsed.count());
}

void OstrimelStyleEngine::_open_polyglot_book(const fs::path& base_dir) {
    const fs::path candidates[] = {
        base_dir / DATA_DIR / "ostrimel_opening.bin",
        base_dir / "ostrimel_opening.bin",
        base_dir / DATA_DIR / "ostrimel_full_career.bin",
        base_dir / "ostrimel_full_career.bin",
    };
    for (const auto& path : candidates) {
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        try {
            _polyglot_reader = chess::PolyglotBook::open(path);
            log::info("Polyglot opening book loaded: {}", path.string());
            return;
        } catch (const std::exception& e) {
            log::warning("Could not open Polyglot book {}: {}", path.string(), e.what());
        }
    }
    log::info("No Polyglot opening book found, using SQLite book");
}

void OstrimelStyleEngine::start_engine(int threads, int hash_mb, const std::string& syzygy_path) {
    uci_client::Greeting greeting = analysis_greeting(threads, hash_mb);
    // The prober holds one folder's tables for the whole process, so a
    // restart of the analysis engine finds them open and leaves them.
    greeting.before_ready = [this, syzygy_path] {
        if (!syzygy_path.empty() && !tablebase_.is_open()) tablebase_.open(syzygy_path);
    };
    client_.start(std::move(greeting));
}

void OstrimelStyleEngine::request_stop() { client_.request_stop(); }

void OstrimelStyleEngine::clear_stop_request() { client_.clear_stop_request(); }

void OstrimelStyleEngine::renew_plan_memory() {
    auto fresh = std::make_unique<plans::PlanMemory>();
    std::lock_guard lock(plan_memory_mutex_);
    plan_memory_ = std::move(fresh);
}

plans::PlanStatusRecord OstrimelStyleEngine::plan_status() const {
    std::lock_guard lock(plan_memory_mutex_);
    return plan_memory_->get_plan_status();
}

void OstrimelStyleEngine::close() {
    if (closed_) return;
    closed_ = true;
    ignoring_failure([&] {
        if (client_.has_process()) client_.stop();
    });
    ignoring_failure([&] {
        if (tablebase_.is_open()) tablebase_.close();
    });
    // Freeing them under a running decision would crash it before the
    // process has written its last lines; the process ending frees them.
    if (deciding_) return;
    ignoring_failure([&] { _polyglot_reader.reset(); });
    ignoring_failure([&] { conn_.close(); });
}

// --- the stages' components ---------------------------------------------------

std::vector<MoveCandidate> OstrimelStyleEngine::_score_candidates(const chess::Board& board,
                                                                  std::vector<MoveCandidate> candidates,
                                                                  double style_weight) {
    const style::StyleScoring scoring(
        style::StyleScoringComponents{*harmonics_, *matchers_, *scorers_, *enhanced_formula_, causality_matcher()},
        style::StyleScoringSettings{use_fixed_harmonics_, fix_movetype_, fixed_harmonics_signed_});
    std::lock_guard lock(plan_memory_mutex_);
    return scoring._score_candidates(board, std::move(candidates), style_weight, *plan_memory_);
}

MoveCandidate OstrimelStyleEngine::_select_move(const DecisionRequest& request,
                                                const std::vector<MoveCandidate>& candidates,
                                                double style_weight) const {
    const SelectionInputs inputs{request.depth_override(), style_weight, scorers_->decision_formula,
                                 enhanced_formula_->formula.position_adaptive, pawn_adviser()};
    auto selected = engine::_select_move(request.board, candidates, inputs);
    if (!selected) throw std::logic_error("selection over an empty candidate list");
    return std::move(*selected);
}

chess::Move OstrimelStyleEngine::_verify_move_safety(const chess::Board& board, const MoveCandidate& selected,
                                                     const MoveCandidate& engine_best, long long time_left_ms) {
    return engine::_verify_move_safety(client_, board, selected, engine_best, time_left_ms);
}

}  // namespace ostrimel::engine
