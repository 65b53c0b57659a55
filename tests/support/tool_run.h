// One of the built programs run to its end, for tests that judge a tool by
// its exit status and what it wrote to its error output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace ostrimel::testing {

struct ToolRun {
    int exit_code = -1;
    std::vector<std::string> errors;  // lines of its error output

    std::string error_text() const {
        std::string text;
        for (const std::string& line : errors) text += line + "\n";
        return text;
    }
};

// Runs build/<program> to its end (killed after the limit, which fails).
inline ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
    using namespace std::chrono_literals;
    auto tool = ChildProcess::spawn(build_dir() / program, args);
    ToolRun run;
    for (auto r = tool.read_error_line(120s); r.status == ChildProcess::ReadStatus::Line;
         r = tool.read_error_line(120s))
        run.errors.push_back(r.line);
    const bool ended = tool.wait_for(30s);
    if (!ended) tool.kill();
    EXPECT_TRUE(ended) << program << " did not end";
    run.exit_code = tool.exit_code().value_or(-1);
    return run;
}

}  // namespace ostrimel::testing
