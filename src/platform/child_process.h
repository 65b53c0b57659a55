// A child process started without a shell, with pipes to its standard input,
// output and error. Line reads honour a time limit even while the child stays
// silent; the child can be killed and waited for with a time limit.
//
// Thread safety: write_line may be called from several threads (writes are
// serialised); read_line and read_error_line may each be used by one thread
// at a time, concurrently with each other; wait_for/running/exit_code/kill
// are safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrimel {

class ChildProcess {
public:
    enum class ReadStatus { Line, Timeout, Eof };
    struct ReadResult {
        ReadStatus status = ReadStatus::Eof;
        std::string line;  // without the line end ("\n" or "\r\n")
    };

    // Starts `program` with `args` (argv[1]...). Throws std::system_error
    // when the program cannot be started (missing, not executable, ...).
    static ChildProcess spawn(const std::filesystem::path& program, const std::vector<std::string>& args = {});

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    // Kills a child that still runs and reaps it.
    ~ChildProcess();

    // Writes the text and a line feed. Throws std::system_error on a broken
    // pipe or any other write failure.
    void write_line(std::string_view text);
    // Closes the child's standard input (it then reads end of file).
    void close_stdin();

    // One line of standard output / standard error. Timeout when no whole
    // line arrived within the limit; Eof once the stream has ended (a last
    // line without line end is returned first as a Line).
    ReadResult read_line(std::chrono::milliseconds timeout);
    ReadResult read_error_line(std::chrono::milliseconds timeout);

    bool running();
    // The exit status once the child has ended: its exit code, or 128 + the
    // signal number when a signal ended it. No value while it runs.
    std::optional<int> exit_code();
    // Waits until the child has ended or the limit has passed; true when it ended.
    bool wait_for(std::chrono::milliseconds timeout);
    // SIGKILL (no-op when it has ended already).
    void kill();
    int pid() const;

private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrimel
