#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrimel {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writing to a pipe whose reader has gone must fail with EPIPE, not end the
// whole program with SIGPIPE.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Buffered line reader over a non-blocking pipe.
struct LineReader {
    int fd = -1;
    std::string buffer;
    bool eof = false;
    std::mutex mutex;

    ChildProcess::ReadResult take_line(std::size_t pos) {
        ChildProcess::ReadResult r{ChildProcess::ReadStatus::Line, buffer.substr(0, pos)};
        buffer.erase(0, pos + 1);
        if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
        return r;
    }

    ChildProcess::ReadResult read(std::chrono::milliseconds timeout) {
        std::lock_guard lock(mutex);
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (const auto pos = buffer.find('\n'); pos != std::string::npos) return take_line(pos);
            if (eof || fd < 0) {
                if (!buffer.empty()) {
                    ChildProcess::ReadResult r{ChildProcess::ReadStatus::Line, std::move(buffer)};
                    buffer.clear();
                    return r;
                }
                return {ChildProcess::ReadStatus::Eof, {}};
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return {ChildProcess::ReadStatus::Timeout, {}};
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0) {
                if (errno == EINTR) continue;
                eof = true;
                continue;
            }
            if (n == 0) continue;  // deadline check above ends the loop
            char chunk[4096];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                buffer.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                eof = true;
            }
        }
    }
};

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    int stdin_fd = -1;
    LineReader out;
    LineReader err;
    std::mutex write_mutex;
    std::mutex status_mutex;
    std::optional<int> status;

    ~Impl() {
        if (pid > 0 && !poll_status()) {
            ::kill(pid, SIGKILL);
            reap_blocking();
        }
        close_fd(stdin_fd);
        close_fd(out.fd);
        close_fd(err.fd);
    }

    static int decode(int raw) {
        if (WIFEXITED(raw)) return WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
        return -1;
    }

    // True once the child has ended (and records its status).
    bool poll_status() {
        std::lock_guard lock(status_mutex);
        if (status) return true;
        int raw = 0;
        const pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == pid) status = decode(raw);
        else if (r < 0 && errno == ECHILD) status = -1;
        return status.has_value();
    }

    void reap_blocking() {
        std::lock_guard lock(status_mutex);
        if (status) return;
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        status = decode(raw);
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

ChildProcess ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    ignore_sigpipe_once();
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in_pipe[0]), ::close(in_pipe[1]);
        throw_errno(e, "pipe");
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in_pipe[0]), ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(out_pipe[1]);
        throw_errno(e, "pipe");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(err_pipe[0]);
        throw_errno(rc, "cannot start " + path);
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->stdin_fd = in_pipe[1];
    impl->out.fd = out_pipe[0];
    impl->err.fd = err_pipe[0];
    ::fcntl(impl->out.fd, F_SETFL, O_NONBLOCK);
    ::fcntl(impl->err.fd, F_SETFL, O_NONBLOCK);
    return ChildProcess(std::move(impl));
}

void ChildProcess::write_line(std::string_view text) {
    std::lock_guard lock(impl_->write_mutex);
    if (impl_->stdin_fd < 0) throw_errno(EPIPE, "write to engine");
    std::string data(text);
    data += '\n';
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(impl_->stdin_fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "write to engine");
        }
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::close_stdin() {
    std::lock_guard lock(impl_->write_mutex);
    close_fd(impl_->stdin_fd);
}

ChildProcess::ReadResult ChildProcess::read_line(std::chrono::milliseconds timeout) { return impl_->out.read(timeout); }

ChildProcess::ReadResult ChildProcess::read_error_line(std::chrono::milliseconds timeout) {
    return impl_->err.read(timeout);
}

bool ChildProcess::running() { return !impl_->poll_status(); }

std::optional<int> ChildProcess::exit_code() {
    impl_->poll_status();
    std::lock_guard lock(impl_->status_mutex);
    return impl_->status;
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!impl_->poll_status()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ChildProcess::kill() {
    if (!impl_->poll_status()) ::kill(impl_->pid, SIGKILL);
}

int ChildProcess::pid() const { return impl_->pid; }

}  // namespace ostrimel
