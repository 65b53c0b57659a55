// The one diagnostic log of the program. Records are "HH:MM:SS LEVEL message"
// in local time; the minimum level is INFO, so debug records are dropped
// before they are formatted. Thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ostrimel::log {

enum class Level { Debug, Info, Warning, Error };

// Longest line of a record written to the file; the rest of a longer line
// is cut and replaced by a marker "[... N more bytes]", so that a GUI
// sending megabyte lines cannot grow the log by megabytes.
inline constexpr std::size_t MAX_LINE_BYTES = 1000;
// Size at which the file is rotated: it is renamed to "<name>.1" (replacing
// an older one) and a new file is begun, so the log never takes much more
// than twice this.
inline constexpr std::uintmax_t DEFAULT_ROTATE_BYTES = 10'000'000;

// Appends to the file (created when missing). Until this is called records
// go nowhere (but to a test sink, when one is set). The path is opened
// without following a link and without blocking, and only a regular file is
// written: a link, a FIFO, a device or a folder in its place is refused with
// one note on standard error, and records then go nowhere.
void open_file(const std::filesystem::path& path, std::uintmax_t rotate_bytes = DEFAULT_ROTATE_BYTES);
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
