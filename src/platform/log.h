// The one diagnostic log of the program. Records are "HH:MM:SS LEVEL message"
// in local time; the minimum level is INFO, so debug records are dropped
// before they are formatted. Thread safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ostrimel::log {

enum class Level { Debug, Info, Warning, Error };

// Appends to the file (created when missing). Until this is called records
// go nowhere (but to a test sink, when one is set).
void open_file(const std::filesystem::path& path);
void close_file();

// Command-line tools: records at `minimum` or above also go to standard
// error as "LEVEL message" (no timestamp: the terminal's user sees them live).
void copy_to_stderr(Level minimum);

// Tests: receive every record that passes the level, formatted message only.
using Sink = std::function<void(Level, std::string_view)>;
void set_test_sink(Sink sink);

bool enabled(Level level);
void write(Level level, std::string_view message);
// An error record followed by the lines of a trace.
void write_with_trace(Level level, std::string_view message, std::string_view trace);

std::string_view level_name(Level level);

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Debug)) write(Level::Debug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warning, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace ostrimel::log
