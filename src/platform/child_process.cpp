#include "platform/child_process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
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

// What the forked child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed, and nothing may allocate.
struct ChildSetup {
    const char* path;
    char* const* argv;
    int stdio[3];  // the child's ends of its standard input, output and error
};

struct SpawnResult {
    pid_t pid = -1;
    int error = 0;  // errno of a failed start
};

// In the forked child: standard streams, then the program. A failed exec
// reports its errno through `report` (closed on exec when it succeeds).
[[noreturn]] void fail_child(int report) {
    const int err = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &err, sizeof err);
    ::_exit(127);
}

[[noreturn]] void become_child(const ChildSetup& setup, pid_t parent, int report) {
    // Killed with the thread that forked it (see Spawner); a parent that
    // ended before the request took hold is caught by its pid.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    for (int target = 0; target < 3; ++target) {
        const int fd = setup.stdio[target];
        // dup2 onto itself keeps close-on-exec set, which would close it.
        const int done = fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
        if (done < 0) fail_child(report);
    }
    ::execve(setup.path, setup.argv, environ);
    fail_child(report);
}

SpawnResult fork_child(const ChildSetup& setup) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become_child(setup, parent, report[1]);
    const int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return {-1, fork_error};
    }
    int exec_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got <= 0) return {pid, 0};
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, exec_error != 0 ? exec_error : ECHILD};
}

// Children are forked on one thread that lives as long as the process.
// PR_SET_PDEATHSIG fires when the forking thread ends, not the process, and
// the engine's conversations run on threads that end after each search; a
// thread of the process's whole life turns it into "when this process
// ends", by SIGKILL too, when no destructor of ours runs. Without it a hung
// analysis engine, which does not end at the end of its input, outlives us.
class Spawner {
public:
    // Never destroyed: its thread may still wait when statics are torn down.
    static Spawner& instance() {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    SpawnResult run(const ChildSetup& setup) {
        std::packaged_task<SpawnResult()> task([&setup] { return fork_child(setup); });
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] { serve(); }).detach();
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<SpawnResult()>> tasks_;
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
        if (r == pid)
            status = decode(raw);
        else if (r < 0 && errno == ECHILD)
            status = -1;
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

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const ChildSetup setup{path.c_str(), argv.data(), {in_pipe[0], out_pipe[1], err_pipe[1]}};
    const SpawnResult started = Spawner::instance().run(setup);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (started.error != 0) {
        ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(err_pipe[0]);
        throw_errno(started.error, "cannot start " + path);
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = started.pid;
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
