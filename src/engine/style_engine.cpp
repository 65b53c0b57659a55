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
      engine_path_(options.engine_path.value_or(base_dir_ / ANALYSIS_ENGINE_FILE)),
      use_fixed_harmonics_(options.use_fixed_harmonics),
      fix_movetype_(options.fix_movetype),
      use_pawn_adviser_(options.use_pawn_adviser),
      loaded_(
          load(options.db_path.value_or(base_dir_ / layout::DATA_DIR / layout::DATABASE_FILE), options.player_name)),
      client_(engine_path_),
      plan_memory_(std::make_unique<plans::PlanMemory>()) {}

StyleEngine::~StyleEngine() { close(); }

// Everything of a personality lies in its database's folder.
std::unique_ptr<StyleEngine::LoadedPersonality> StyleEngine::load(const fs::path& db_path,
                                                                  const std::optional<std::string>& player_name) const {
    const auto started = std::chrono::steady_clock::now();
    // Built in place: the components will keep the connection's address.
    std::unique_ptr<LoadedPersonality> loaded(
        new LoadedPersonality{db_path,
                              knowledge::open_personality_database(db_path),
                              lower_case(player_name.value_or(db_path.stem().string())),
                              {},
                              {},
                              {},
                              nullptr,
                              {}});
    const fs::path data_dir = db_path.parent_path();
    // A fitted personality chooses by its model: the hand-set choice's
    // profile and pawn adviser are neither read nor missed.
    const bool fitted = knowledge::read_config_text(loaded->conn, layout::doc::FITTED_DECISION).has_value();
    if (use_fixed_harmonics_ && !fitted) {
        auto profile = style::load_fixed_harmonics(data_dir, loaded->player_name);
        loaded->fixed_harmonics_signed = std::move(profile.fixed_harmonics_signed);
        loaded->fixed_harmonics_mag = std::move(profile.fixed_harmonics_mag);
    }
    if (use_pawn_adviser_ && !fitted) load_pawn_adviser(*loaded);
    loaded->personality = std::make_unique<style::Personality>(
        loaded->conn, use_fixed_harmonics_ && loaded->fixed_harmonics_mag ? loaded->fixed_harmonics_mag : std::nullopt);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    log::info("Personality loaded in {:.0f}ms", elapsed.count());
    open_polyglot_book(*loaded);
    return loaded;
}

void StyleEngine::switch_personality(const fs::path& db_path) {
    // Loaded aside first: a personality that fails to load leaves the one in use.
    auto next = load(db_path, std::nullopt);
    loaded_ = std::move(next);
    renew_plan_memory();
}

void StyleEngine::load_pawn_adviser(LoadedPersonality& loaded) const {
    try {
        loaded.pawn_adviser = style::PawnAdviser::for_player(loaded.player_name, loaded.db_path.parent_path());
        log::info("Pawn adviser loaded for {} ({} pawn moves)", loaded.player_name, loaded.pawn_adviser->n());
    } catch (const std::exception& e) {
        log::warning("Pawn adviser unavailable for {}: {}", loaded.player_name, e.what());
        loaded.pawn_adviser.reset();
    }
}

void StyleEngine::open_polyglot_book(LoadedPersonality& loaded) const {
    const std::string opening = layout::opening_book_file(layout::DEFAULT_PLAYER_KEY);
    const std::string career = layout::career_book_file(layout::DEFAULT_PLAYER_KEY);
    const fs::path data_dir = loaded.db_path.parent_path();
    // Books beside the executable belong to the default personality only.
    const bool default_personality = data_dir == base_dir_ / layout::DATA_DIR;
    std::vector<fs::path> candidates = {data_dir / opening, base_dir_ / opening, data_dir / career, base_dir_ / career};
    if (!default_personality) candidates = {data_dir / opening, data_dir / career};
    for (const auto& path : candidates) {
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        if (const auto problem = polyglot_book_problem(path)) {
            log::warning("Polyglot book {} left out: {}", path.string(), *problem);
            continue;
        }
        try {
            loaded.polyglot_book = chess::PolyglotBook::open(path);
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
    ignoring_failure([&] { loaded_->polyglot_book.reset(); });
    ignoring_failure([&] { loaded_->conn.close(); });
}

// --- the stages' components ---------------------------------------------------

std::vector<MoveCandidate> StyleEngine::score_candidates(const chess::Board& board,
                                                         std::vector<MoveCandidate> candidates, double style_weight) {
    const style::CandidateScoring scoring(
        personality().scoring_components(),
        style::ScoringSettings{use_fixed_harmonics_, fix_movetype_, loaded_->fixed_harmonics_signed});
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
