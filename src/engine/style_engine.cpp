#include "engine/style_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "engine/deciders.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "platform/log.h"

namespace ostrimel::engine {

namespace fs = std::filesystem;

namespace {

namespace layout = knowledge::layout;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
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
      client_(engine_path_),
      line_client_(engine_path_, {}, "line engine"),
      loaded_(options.without_personality
                  ? without_personality()
                  : load(options.db_path.value_or(default_personality_database(base_dir_)), options.player_name)) {}

StyleEngine::~StyleEngine() { close(); }

// Everything of a personality lies in its database's folder.
std::unique_ptr<StyleEngine::LoadedPersonality> StyleEngine::load(const fs::path& db_path,
                                                                  const std::optional<std::string>& player_name) {
    const auto started = std::chrono::steady_clock::now();
    // Built in place: the decider will keep the connection's address.
    std::unique_ptr<LoadedPersonality> loaded(
        new LoadedPersonality{db_path, knowledge::open_personality_database(db_path),
                              lower_case(player_name.value_or(db_path.stem().string())), nullptr});
    loaded->decider =
        personality_decider(*loaded->conn, {db_path.parent_path(), base_dir_, loaded->player_name}, client_);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    log::info("Personality loaded in {:.0f}ms", elapsed.count());
    return loaded;
}

std::unique_ptr<StyleEngine::LoadedPersonality> StyleEngine::without_personality() {
    std::unique_ptr<LoadedPersonality> loaded(new LoadedPersonality{{}, std::nullopt, {}, nullptr});
    loaded->decider = engine_move_decider();
    return loaded;
}

void StyleEngine::switch_personality(const fs::path& db_path) {
    // Loaded aside first: a personality that fails to load leaves the one in use.
    auto next = load(db_path, std::nullopt);
    loaded_ = std::move(next);
    new_game();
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

void StyleEngine::request_stop() {
    client_.request_stop();
    line_client_.request_stop();
}

void StyleEngine::clear_stop_request() {
    client_.clear_stop_request();
    line_client_.clear_stop_request();
}

void StyleEngine::new_game() {
    loaded_->decider->new_game();
    new_game_ = true;
    ++games_;
}

void StyleEngine::close() {
    if (closed_) return;
    closed_ = true;
    ignoring_failure([&] {
        if (client_.has_process()) client_.stop();
    });
    ignoring_failure([&] {
        if (line_client_.has_process()) line_client_.stop();
    });
    ignoring_failure([&] {
        if (tablebase_.is_open()) tablebase_.close();
    });
    // Closing it under a running decision would fail that decision before
    // the process has written its last lines; the process ending frees it.
    // A decision after this finds no data and plays the engine's best line.
    if (deciding_) return;
    ignoring_failure([&] {
        if (loaded_->conn) loaded_->conn->close();
    });
}

}  // namespace ostrimel::engine
