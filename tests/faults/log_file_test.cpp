// The engine's log file (ostrimel_uci.log beside the executable) replaced by
// something that is no regular file: the engine must neither write through
// it nor wait on it, and must say so once on its error output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/child_process.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::uci::testing {
namespace {

namespace fs = std::filesystem;

TEST(LogFile, ALinkAFifoOrAFolderInItsPlaceIsRefusedWithANote) {
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ needs that; a failed assertion leaves only the lambda,
        // and the test goes on.
        std::function<void(const fs::path& log, const fs::path& victim)> place;
        // The text expected in the note's parentheses; for the folder it is the system's message
        // for EISDIR.
        const char* reason;
    };
    const Case cases[] = {
        {"link to another file", [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); },
         "it is a symbolic link"},
        {"FIFO without a reader", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); },
         "it is a FIFO"},
        {"folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineDir dir;
        const fs::path victim = dir.path() / "victim.txt";
        ostrimel::testing::write_file(victim, "untouched\n");
        c.place(dir.log_file(), victim);
        auto engine = ChildProcess::spawn(dir.exe());
        engine.write_line("uci");
        std::string last;
        // The 5 s limit applies to each line. An engine blocked on opening the FIFO sends no
        // uciok, so the loop ends with another value in last and the check below fails.
        for (auto r = engine.read_line(5s); r.status == ChildProcess::ReadStatus::Line; r = engine.read_line(5s)) {
            last = r.line;
            if (last == "uciok") break;
        }
        EXPECT_EQ(last, "uciok");
        engine.write_line("quit");
        ASSERT_TRUE(engine.wait_for(10s));
        EXPECT_EQ(engine.exit_code(), 0);
        const auto note = engine.read_error_line(1s);
        ASSERT_EQ(note.status, ChildProcess::ReadStatus::Line);
        EXPECT_EQ(note.line,
                  "log file " + dir.log_file().string() + " not written (" + c.reason + "); logging nowhere");
        // Only the link leads to the victim, so this catches a write through it; the FIFO and
        // folder cases never touch that file.
        EXPECT_EQ(ostrimel::testing::read_file(victim), "untouched\n");
    }
}

TEST(LogFile, AMegabyteLineAddsAKilobyte) {
    EngineDir dir;
    {
        EngineSession engine(dir);
        engine.send(std::string(1'000'000, 'x'));
        engine.sync();
        engine.send("quit");
        // The engine has exited before the size is taken, so no log write can still be pending.
        EXPECT_EQ(engine.exit_status(), 0);
    }
    // The bound covers the whole session's log, not just this line; the line logged in full would
    // exceed it 250 times over.
    EXPECT_LT(fs::file_size(dir.log_file()), 4000u);
}

}  // namespace
}  // namespace ostrimel::uci::testing
