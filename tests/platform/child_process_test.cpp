/*
 * Drives ChildProcess with short shell scripts and checks what comes back through its pipes. Each
 * test spawns its own child, exchanges lines under a time limit, then waits for the end. The exit
 * code is read only after a wait has succeeded.
 */
#include "platform/child_process.h"

#include <chrono>
#include <system_error>

#include <gtest/gtest.h>

namespace ostrimel {
namespace {

using namespace std::chrono_literals;
using Status = ChildProcess::ReadStatus;

ChildProcess shell(const std::string& script) { return ChildProcess::spawn("/bin/sh", {"-c", script}); }

TEST(ChildProcess, EchoesLinesBothWays) {
    auto p = shell("while read l; do echo \"got $l\"; done");
    p.write_line("one");
    p.write_line("two");
    EXPECT_EQ(p.read_line(2s).line, "got one");
    EXPECT_EQ(p.read_line(2s).line, "got two");
    // Closing the input makes the shell's read fail, which ends its loop and so produces the end
    // of file expected next.
    p.close_stdin();
    EXPECT_EQ(p.read_line(2s).status, Status::Eof);
    EXPECT_TRUE(p.wait_for(2s));
    EXPECT_EQ(p.exit_code(), 0);
}

TEST(ChildProcess, ReadHonoursTimeLimitWhileSilent) {
    auto p = shell("sleep 5");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.read_line(200ms).status, Status::Timeout);
    // The bound lies well below the child's five seconds, so a read that waited for the child
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(p.running());
    p.kill();
    EXPECT_TRUE(p.wait_for(2s));
    // A child ended by a signal reports 128 plus its number, and SIGKILL is 9.
    EXPECT_EQ(p.exit_code(), 128 + 9);
}

TEST(ChildProcess, SeparatesErrorStreamAndKeepsLastPartialLine) {
    // The carriage return is stripped with the newline, and the unterminated "b" still arrives as
    // a line before end of file.
    auto p = shell("echo err 1>&2; printf 'a\\r\\nb'");
    EXPECT_EQ(p.read_error_line(2s).line, "err");
    EXPECT_EQ(p.read_line(2s).line, "a");
    auto last = p.read_line(2s);
    EXPECT_EQ(last.status, Status::Line);
    EXPECT_EQ(last.line, "b");
    EXPECT_EQ(p.read_line(2s).status, Status::Eof);
}

TEST(ChildProcess, MissingProgramFailsToStart) {
    EXPECT_THROW(ChildProcess::spawn("/nonexistent/engine"), std::system_error);
}

TEST(ChildProcess, WriteToEndedChildThrowsInsteadOfKillingUs) {
    auto p = shell("exit 3");
    ASSERT_TRUE(p.wait_for(2s));
    EXPECT_EQ(p.exit_code(), 3);
    // Writing to a pipe without a reader raises SIGPIPE, which by default would end the test
    // program itself.
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i) p.write_line("ping");
        },
        std::system_error);
}

}  // namespace
}  // namespace ostrimel
