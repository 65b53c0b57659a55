#include "engine/style_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "engine/selection.h"
#include "engine/verification.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "platform/log.h"
#include "style/candidate_scoring.h"
#include "style/fixed_harmonics.h"

namespace ostrimel::engine {

namespace fs = std::filesystem;

namespace {

namespace layout = knowledge::layout;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What is wrong with a Polyglot book file that still reads as whole
// entries: nothing in it, or bytes that are no book (moves that no move
// encodes, keys in no order). Such a file is left out with a warning
// rather than opened as a book that never answers.
std::optional<std::string> polyglot_book_problem(const fs::path& path) {
    constexpr std::size_t ENTRY = 16;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return "the file is empty";
    if (bytes.size() % ENTRY != 0) return std::nullopt;  // the reader refuses it with its own message
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    std::size_t no_move = 0;
    std::size_t out_of_order = 0;
    std::uint64_t previous_key = 0;
    const std::size_t count = bytes.size() / ENTRY;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * ENTRY;
        std::uint64_t key = 0;
        for (std::size_t b = 0; b < 8; ++b) key = key << 8 | byte(at + b);
        const unsigned move = static_cast<unsigned>(byte(at + 8)) << 8 | byte(at + 9);
        const unsigned to = move & 63;
        const unsigned from = (move >> 6) & 63;
        if ((move >> 15) != 0 || ((move >> 12) & 7) > 4 || from == to) ++no_move;
        if (i > 0 && key < previous_key) ++out_of_order;
        previous_key = key;
    }
    // Real books may hold a stray entry or an unsorted tail; random bytes
    // fail about half of either test.
    if (no_move * 10 > count || out_of_order * 4 > count)
        return fmt::format("{} of {} entries hold no move and {} are out of key order: not a Polyglot book", no_move,
                           count, out_of_order);
    return std::nullopt;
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

StyleEngine::StyleEngine(const StyleEngineOptions& options)
    : base_dir_(options.base_dir.value_or(executable_dir())),
      db_path_(options.db_path.value_or(base_dir_ / layout::DATA_DIR / layout::DATABASE_FILE)),
      engine_path_(options.engine_path.value_or(base_dir_ / ANALYSIS_ENGINE_FILE)),
      conn_(knowledge::open_personality_database(db_path_)),
      client_(engine_path_),
      use_fixed_harmonics_(options.use_fixed_harmonics),
      fix_movetype_(options.fix_movetype),
      use_pawn_adviser_(options.use_pawn_adviser),
      player_name_(lower_case(options.player_name.value_or(db_path_.stem().string()))) {
    if (use_fixed_harmonics_) {
        auto profile = style::load_fixed_harmonics(base_dir_ / layout::DATA_DIR, player_name_);
        fixed_harmonics_signed_ = std::move(profile.fixed_harmonics_signed);
        fixed_harmonics_mag_ = std::move(profile.fixed_harmonics_mag);
    }
    if (use_pawn_adviser_) load_pawn_adviser();
    load_personality();
    open_polyglot_book(base_dir_);
}

StyleEngine::~StyleEngine() { close(); }

void StyleEngine::load_pawn_adviser() {
    try {
        pawn_adviser_ = style::PawnAdviser::for_player(player_name_, base_dir_ / layout::DATA_DIR);
        log::info("Pawn adviser loaded for {} ({} pawn moves)", player_name_, pawn_adviser_->n());
    } catch (const std::exception& e) {
        log::warning("Pawn adviser unavailable for {}: {}", player_name_, e.what());
        pawn_adviser_.reset();
    }
}

void StyleEngine::load_personality() {
    const auto started = std::chrono::steady_clock::now();

    personality_ = std::make_unique<style::Personality>(
        conn_, use_fixed_harmonics_ && fixed_harmonics_mag_ ? fixed_harmonics_mag_ : std::nullopt);
    plan_memory_ = std::make_unique<plans::PlanMemory>();

    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    log::info("Personality loaded in {:.0f}ms", elapsed.count());
}

void StyleEngine::open_polyglot_book(const fs::path& base_dir) {
    const std::string opening = layout::opening_book_file(layout::DEFAULT_PLAYER_KEY);
    const std::string career = layout::career_book_file(layout::DEFAULT_PLAYER_KEY);
    const fs::path candidates[] = {
        base_dir / layout::DATA_DIR / opening,
        base_dir / opening,
        base_dir / layout::DATA_DIR / career,
        base_dir / career,
    };
    for (const auto& path : candidates) {
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        if (const auto problem = polyglot_book_problem(path)) {
            log::warning("Polyglot book {} left out: {}", path.string(), *problem);
            continue;
        }
        try {
            polyglot_reader_ = chess::PolyglotBook::open(path);
            log::info("Polyglot opening book loaded: {}", path.string());
            return;
        } catch (const std::exception& e) {
            log::warning("Could not open Polyglot book {}: {}", path.string(), e.what());
        }
    }
    log::info("No Polyglot opening book found, using SQLite book");
}

void StyleEngine::start_engine(int threads, int hash_mb, const std::string& syzygy_path) {
    uci_client::Greeting greeting = analysis_greeting(threads, hash_mb);
    // The prober holds one folder's tables for the whole process, so a
    // restart of the analysis engine finds them open and leaves them.
    greeting.before_ready = [this, syzygy_path] {
        if (!syzygy_path.empty() && !tablebase_.is_open()) tablebase_.open(syzygy_path);
    };
    client_.start(std::move(greeting));
}

void StyleEngine::request_stop() { client_.request_stop(); }

void StyleEngine::clear_stop_request() { client_.clear_stop_request(); }

void StyleEngine::renew_plan_memory() {
    auto fresh = std::make_unique<plans::PlanMemory>();
    std::lock_guard lock(plan_memory_mutex_);
    plan_memory_ = std::move(fresh);
    new_game_ = true;
    ++games_;
}

plans::PlanStatusRecord StyleEngine::plan_status() const {
    std::lock_guard lock(plan_memory_mutex_);
    return plan_memory_->get_plan_status();
}

void StyleEngine::close() {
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
    ignoring_failure([&] { polyglot_reader_.reset(); });
    ignoring_failure([&] { conn_.close(); });
}

// --- the stages' components ---------------------------------------------------

std::vector<MoveCandidate> StyleEngine::score_candidates(const chess::Board& board,
                                                         std::vector<MoveCandidate> candidates, double style_weight) {
    const style::CandidateScoring scoring(
        personality_->scoring_components(),
        style::ScoringSettings{use_fixed_harmonics_, fix_movetype_, fixed_harmonics_signed_});
    std::lock_guard lock(plan_memory_mutex_);
    return scoring.score_candidates(board, std::move(candidates), style_weight, *plan_memory_);
}

MoveCandidate StyleEngine::select_move(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                                       double style_weight) const {
    const SelectionInputs inputs{request.depth_override(), style_weight, scorers().decision_formula,
                                 enhanced_formula().formula.position_adaptive, pawn_adviser()};
    auto selected = engine::select_move(request.board, candidates, inputs);
    if (!selected) throw std::logic_error("selection over an empty candidate list");
    return std::move(*selected);
}

chess::Move StyleEngine::verify_move_safety(const chess::Board& board, const MoveCandidate& selected,
                                            const MoveCandidate& engine_best, long long time_left_ms,
                                            std::optional<long long> nodes) {
    return engine::verify_move_safety(client_, board, selected, engine_best, time_left_ms, nodes);
}

}  // namespace ostrimel::engine
