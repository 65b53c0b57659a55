// An output stream for the in-process front end that collects whole lines
// and lets the test wait for them, safely across the search thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace ostrimel::uci::testing {

class LineCollector : private std::streambuf, public std::ostream {
public:
    LineCollector() : std::ostream(static_cast<std::streambuf*>(this)) {}

    // Waits until at least `count` lines have arrived; returns all lines.
    std::vector<std::string> wait_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
        return lines_;
    }
    // Waits for a line equal to or starting with `prefix` at index `from` or
    // later; returns its index or -1.
    int wait_for(const std::string& prefix, std::size_t from = 0,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count_prefix(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // Holds the writing thread (the search thread) right after it wrote a
    // line starting with `prefix`, until release(): the test then acts while
    // that thread is inside its move decision.
    void hold_after(std::string prefix) {
        std::lock_guard lock(mutex_);
        hold_ = std::move(prefix);
    }
    // Waits until a writer is held; false when none came within the limit.
    bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_.reset();
        changed_.notify_all();
    }
    // Text after the last line feed: a line written without its end.
    std::string partial() {
        std::lock_guard lock(mutex_);
        return partial_;
    }

private:
    std::streambuf::int_type overflow(std::streambuf::int_type ch) override {
        if (ch != std::streambuf::traits_type::eof()) put(static_cast<char>(ch));
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) put(s[i]);
        return n;
    }
    void put(char c) {
        std::unique_lock lock(mutex_);
        if (c == '\n') {
            lines_.push_back(partial_);
            partial_.clear();
            changed_.notify_all();
            if (hold_ && lines_.back().rfind(*hold_, 0) == 0) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !hold_; });
                held_ = false;
            }
        } else {
            partial_ += c;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_;
    std::optional<std::string> hold_;
    bool held_ = false;
};

}  // namespace ostrimel::uci::testing
