#include "platform/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace ostrimel::log {
namespace {

struct LogState {
    std::mutex mutex;
    int fd = -1;
    std::filesystem::path path;
    std::uintmax_t rotate_bytes = DEFAULT_ROTATE_BYTES;
    std::uintmax_t size = 0;  // of the file as this process knows it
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

// Where the log goes is the one thing the log cannot log: a refused file is
// said on standard error, once.
void note_refused(const std::filesystem::path& path, std::string_view reason) {
    std::fprintf(stderr, "log file %s not written (%.*s); logging nowhere\n", path.c_str(),
                 static_cast<int>(reason.size()), reason.data());
}

// Opens the path for appending when it is a regular file or absent. Never
// follows a link (lines appended to whatever it points at) and never waits
// (a FIFO without a reader would block the engine before it answers uci).
void open_locked(LogState& s) {
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        note_refused(s.path, error == ELOOP   ? "it is a symbolic link"
                             : error == ENXIO ? "it is a FIFO"
                                              : std::strerror(error));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        note_refused(s.path, "it is not a regular file");
        return;
    }
    s.fd = fd;
    s.size = static_cast<std::uintmax_t>(st.st_size);
}

void close_locked(LogState& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

// The previous file is kept as "<name>.1"; the one before it is dropped.
// Another engine writing the same log rotates it too when it sees it full:
// had both renamed, the second would have put the first's new, near-empty
// file over the full one. So the rename is made only while the file at the
// name is still the one this process wrote, and under a lock on that file
// that every process writing it takes; a file already rotated is reopened.
void rotate_locked(LogState& s) {
    // Without locks (some network file systems) the check alone still
    // narrows the race to a moment.
    ::flock(s.fd, LOCK_EX);
    struct stat mine {};
    struct stat named {};
    if (::fstat(s.fd, &mine) == 0 && ::lstat(s.path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
        std::error_code ec;
        std::filesystem::rename(s.path, std::filesystem::path(s.path.string() + ".1"), ec);
        if (ec) {
            close_locked(s);  // also releases the lock
            note_refused(s.path, "it cannot be rotated: " + ec.message());
            return;
        }
    }
    close_locked(s);
    open_locked(s);
}

void append_locked(LogState& s, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(s.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk: the record is lost, the engine goes on
        done += static_cast<std::size_t>(n);
    }
    s.size += done;
}

// Each line of the message at most MAX_LINE_BYTES long, cut at a character
// boundary of UTF-8 text.
void append_cut(std::string& out, std::string_view message) {
    while (true) {
        const std::size_t end = std::min(message.find('\n'), message.size());
        std::string_view line = message.substr(0, end);
        if (line.size() > MAX_LINE_BYTES) {
            std::size_t keep = MAX_LINE_BYTES;
            while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
            out.append(line.substr(0, keep));
            out += fmt::format("[... {} more bytes]", line.size() - keep);
        } else {
            out.append(line);
        }
        if (end == message.size()) return;
        out += '\n';
        message.remove_prefix(end + 1);
    }
}

}  // namespace

void open_file(const std::filesystem::path& path, std::uintmax_t rotate_bytes) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    close_locked(s);
    s.path = path;
    s.rotate_bytes = rotate_bytes;
    open_locked(s);
}

void close_file() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    close_locked(s);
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
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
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
    if (s.fd >= 0) {
        std::string record = timestamp();
        record += ' ';
        record += level_name(level);
        record += ' ';
        append_cut(record, message);
        record += '\n';
        append_locked(s, record);
        if (s.size >= s.rotate_bytes) rotate_locked(s);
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
