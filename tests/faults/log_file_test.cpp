// The engine's log file (ostrimel_uci.log beside the executable) replaced by
// something that is no regular file: the engine must neither write through
// it nor wait on it, and must say so once on its error output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/child_process.h"
#include "platform/log.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::uci::testing {
namespace {

namespace fs = std::filesystem;

TEST(LogFile, ALinkAFifoOrAFolderInItsPlaceIsRefusedWithANote) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& log, const fs::path& victim)> place;
        const char* reason;
    };
    const Case cases[] = {
        {"link to another file", [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); },
         "it is a symbolic link"},
        {"FIFO without a reader",
         [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, "it is a FIFO"},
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

// Two engines started on one full log (two GUI tabs, a tournament's two
// sides): each rotated it at its first record, the second renaming the
// first's new, near-empty file over the full one, which was lost. Here two
// processes both hold the full log open before either writes.
TEST(LogFile, TwoProcessesOnAFullLogRotateItOnce) {
    ostrimel::testing::TempDir dir;
    const fs::path log = dir.path() / "ostrimel_uci.log";
    const std::string previous = "the previous log\n" + std::string(2000, '.') + "\n";
    ostrimel::testing::write_file(log, previous);
    int opened[2], go_on[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(go_on), 0);
    log::open_file(log, 1000);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        log::open_file(log, 1000);
        char byte = 'o';
        if (::write(opened[1], &byte, 1) != 1 || ::read(go_on[0], &byte, 1) != 1) ::_exit(2);
        log::write(log::Level::Info, "from the second");
        log::close_file();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(opened[0], &byte, 1), 1);
    log::write(log::Level::Info, "from the first");
    ASSERT_EQ(::write(go_on[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    log::close_file();
    for (const int fd : {opened[0], opened[1], go_on[0], go_on[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string kept = ostrimel::testing::read_file(fs::path(log.string() + ".1"));
    EXPECT_EQ(kept.substr(0, previous.size()), previous) << "the full log was lost";
    EXPECT_THAT(kept, ::testing::HasSubstr("INFO from the first"));
    EXPECT_THAT(kept, ::testing::HasSubstr("INFO from the second"));
    EXPECT_TRUE(fs::exists(log));
}

}  // namespace
}  // namespace ostrimel::uci::testing
