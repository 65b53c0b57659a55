// Capturing the log in tests: every record while the capture lives.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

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

}  // namespace ostrimel::testing
