// The built engine as a GUI sees it: a copy of build/ostrimel_uci in a
// temporary directory of its own (so the log, the base directory and the
// tablebase search are the test's), started as a child process and spoken to
// over pipes, every read with a time limit.
#pragma once

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace ostrimel::uci::testing {

using namespace std::chrono_literals;

// A directory holding a copy of the engine.
class EngineDir {
public:
    EngineDir() { std::filesystem::copy_file(ostrimel::testing::build_dir() / "ostrimel_uci", exe()); }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path exe() const { return dir_.path() / "ostrimel_uci"; }
    std::filesystem::path log_file() const { return dir_.path() / "ostrimel_uci.log"; }
    // The masters' move model as installed beside the engine (fitted
    // personalities play without it, with a WARNING, where it is missing).
    void link_masters_model() const {
        std::filesystem::create_directory_symlink(ostrimel::testing::build_dir() / "models", path() / "models");
    }
    // Creates the file (and its folders) below the directory.
    void touch(const std::string& relative) const {
        std::filesystem::create_directories((path() / relative).parent_path());
        ostrimel::testing::write_file(path() / relative, "");
    }

    struct Record {
        std::string level;
        std::string message;
    };
    // One record's first line, "HH:MM:SS LEVEL message"; no value for any
    // other line. (No std::regex: g++ 12 warns falsely inside it under the
    // sanitizers, and CI treats warnings as errors.)
    static std::optional<Record> parse_record(const std::string& line) {
        auto two_digits = [&](std::size_t at, int below) {
            if (!std::isdigit(static_cast<unsigned char>(line[at])) ||
                !std::isdigit(static_cast<unsigned char>(line[at + 1]))) {
                return false;
            }
            return (line[at] - '0') * 10 + (line[at + 1] - '0') < below;
        };
        if (line.size() < 9 || line[2] != ':' || line[5] != ':' || line[8] != ' ') return std::nullopt;
        if (!two_digits(0, 24) || !two_digits(3, 60) || !two_digits(6, 60)) return std::nullopt;
        const std::size_t blank = line.find(' ', 9);
        if (blank == std::string::npos) return std::nullopt;
        const std::string level = line.substr(9, blank - 9);
        if (level != "INFO" && level != "WARNING" && level != "ERROR") return std::nullopt;
        return Record{level, line.substr(blank + 1)};
    }
    // The log's records; a line that does not start a record continues the
    // one before it. Fails the test on a line that is neither.
    std::vector<Record> log_records() const {
        std::vector<Record> records;
        std::istringstream text(ostrimel::testing::read_file(log_file()));
        std::string line;
        while (std::getline(text, line)) {
            if (auto record = parse_record(line)) {
                records.push_back(std::move(*record));
            } else if (!records.empty()) {
                records.back().message += "\n" + line;
            } else {
                ADD_FAILURE() << "log line outside any record: " << line;
            }
        }
        return records;
    }
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        for (const auto& r : log_records()) messages.push_back(r.message);
        return messages;
    }
    // The records logged after "<< {command}" up to the next command record.
    std::vector<Record> records_of(const std::string& command) const {
        const auto all = log_records();
        std::vector<Record> found;
        bool inside = false;
        for (const auto& r : all) {
            if (r.message.rfind("<< ", 0) == 0) {
                if (inside) break;
                inside = r.message == "<< " + command;
                continue;
            }
            if (inside) found.push_back(r);
        }
        return found;
    }

private:
    ostrimel::testing::TempDir dir_;
};

class EngineSession {
public:
    explicit EngineSession(const EngineDir& dir) : process_(ChildProcess::spawn(dir.exe())) {}
    // The engine writes nothing to its error output, so anything there (a
    // sanitizer's report, say) fails the test. On failure, the conversation
    // so far, to see what went wrong.
    ~EngineSession() {
        process_.close_stdin();
        process_.wait_for(10s);
        std::string errors;
        for (auto r = process_.read_error_line(1s); r.status == ChildProcess::ReadStatus::Line;
             r = process_.read_error_line(1s)) {
            errors += r.line + "\n";
        }
        EXPECT_EQ(errors, "") << "the engine wrote to its error output";
        if (::testing::Test::HasFailure()) ADD_FAILURE() << "conversation:\n" << transcript_;
    }
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    void send(const std::string& line) {
        transcript_ += "> " + line + "\n";
        process_.write_line(line);
    }
    void close_input() { process_.close_stdin(); }

    // The next line; fails the test and returns no value when none comes in time.
    std::optional<std::string> next(std::chrono::milliseconds limit = 10s) {
        auto r = process_.read_line(limit);
        if (r.status == ChildProcess::ReadStatus::Line) {
            transcript_ += "< " + r.line + "\n";
            return r.line;
        }
        ADD_FAILURE() << (r.status == ChildProcess::ReadStatus::Timeout ? "no reply in time" : "engine output ended");
        return std::nullopt;
    }
    std::vector<std::string> next_lines(std::size_t n) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < n; ++i) {
            auto line = next();
            if (!line) break;
            lines.push_back(*line);
        }
        return lines;
    }
    // Sends isready and returns everything up to its readyok (exclusive):
    // the engine has then handled every earlier command.
    // A copy without a personality (or without an analysis engine) reports
    // it when the style engine is created; those reports are left out here.
    std::vector<std::string> sync() {
        send("isready");
        std::vector<std::string> before;
        while (auto line = next()) {
            if (*line == "readyok") return before;
            if (!is_setup_report(*line)) before.push_back(*line);
        }
        return before;
    }
    static bool is_setup_report(const std::string& line) {
        return line.starts_with("info string init error: ") ||
               (line.starts_with("info string personality ") && line.find(" not loaded: ") != std::string::npos);
    }
    // The replies to one `go`: "readyok" when it created the style engine,
    // then the bestmove; returns the bestmove's move text.
    std::string go(const std::string& go_line) {
        send(go_line);
        // An infinite search answers when told to stop, as a GUI would.
        if (go_line.find("infinite") != std::string::npos) send("stop");
        auto reply = next();
        while (reply && (is_setup_report(*reply) || *reply == "readyok")) reply = next();
        const std::string line = reply.value_or("");
        EXPECT_EQ(line.rfind("bestmove ", 0), 0U) << line;
        return line.size() > 9 ? line.substr(9) : "";
    }
    // Exit status once the engine has ended within the limit.
    std::optional<int> exit_status(std::chrono::milliseconds limit = 10s) {
        if (!process_.wait_for(limit)) return std::nullopt;
        return process_.exit_code();
    }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    std::string transcript_;
};

}  // namespace ostrimel::uci::testing
