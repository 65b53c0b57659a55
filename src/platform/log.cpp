#include "platform/log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>

namespace ostrimel::log {
namespace {

struct LogState {
    std::mutex mutex;
    std::ofstream file;
    Sink sink;
    std::optional<Level> stderr_minimum;
};

LogState& state() {
    static LogState s;
    return s;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

}  // namespace

void open_file(const std::filesystem::path& path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.file.is_open()) s.file.close();
    s.file.open(path, std::ios::app);
}

void close_file() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.file.close();
}

void copy_to_stderr(Level minimum) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.stderr_minimum = minimum;
}

void set_test_sink(Sink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

bool enabled(Level level) { return level >= Level::Info; }

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

void write(Level level, std::string_view message) {
    if (!enabled(level)) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) s.sink(level, message);
    if (s.stderr_minimum && level >= *s.stderr_minimum) {
        const std::string_view name = level_name(level);
        std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                     static_cast<int>(message.size()), message.data());
    }
    if (s.file.is_open()) {
        s.file << timestamp() << ' ' << level_name(level) << ' ' << message << '\n';
        s.file.flush();
    }
}

void write_with_trace(Level level, std::string_view message, std::string_view trace) {
    if (trace.empty()) {
        write(level, message);
        return;
    }
    std::string whole(message);
    whole += '\n';
    whole += trace;
    if (!whole.empty() && whole.back() == '\n') whole.pop_back();
    write(level, whole);
}

}  // namespace ostrimel::log
