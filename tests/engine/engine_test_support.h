// Helpers for the analysis engine tests: capturing log records, and the
// scripted stand-in engine laid out as "corvath.exe" in a temporary folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "support/test_support.h"

namespace ostrimel::testing {

// Collects every log record while alive (the draining thread logs too).
class LogCapture {
public:
    struct Record {
        log::Level level;
        std::string message;
    };

    LogCapture() {
        log::set_test_sink([this](log::Level level, std::string_view message) {
            std::lock_guard lock(mutex_);
            records_.push_back({level, std::string(message)});
        });
    }
    ~LogCapture() { log::set_test_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    int count(log::Level level, const std::string& message) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
            return r.level == level && r.message == message;
        }));
    }
    // Records whose message starts with the prefix.
    int count_prefix(log::Level level, const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
            return r.level == level && r.message.starts_with(prefix);
        }));
    }
    // Waits (up to the limit) for a record from another thread.
    bool wait_for(log::Level level, const std::string& message, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (count(level, message) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count(level, message) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// The stand-in engine as <dir>/corvath.exe with its script beside it; the
// stand-in records every command it receives in <dir>/commands.txt. "{dir}"
// in the script stands for that folder.
class FakeEngine {
public:
    explicit FakeEngine(std::string script) {
        const auto helper = build_dir() / "tests" / "helper_fake_engine";
        std::filesystem::create_symlink(helper, path());
        for (std::size_t pos; (pos = script.find("{dir}")) != std::string::npos;)
            script.replace(pos, 5, dir_.path().string());
        write_file(dir_.path() / "corvath.exe.script", "record " + commands_path().string() + "\n" + script);
    }
    std::filesystem::path path() const { return dir_.path() / "corvath.exe"; }
    std::filesystem::path commands_path() const { return dir_.path() / "commands.txt"; }
    std::filesystem::path dir() const { return dir_.path(); }

    // Commands received so far, by all processes started from this script.
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::string text = read_file(commands_path());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    TempDir dir_;
};

// A well-behaved handshake for stand-in scripts.
inline const std::string HANDSHAKE =
    "on uci\nsay id name Fake\nsay uciok\non isready\nsay readyok\non quit\nexit 0\n";

}  // namespace ostrimel::testing
