/*
 * Drives Connection, the client side of a UCI engine process, from its handshake through waits,
 * time budgets and restarts to shutdown. Most tests give FakeEngine a short script, start a
 * Connection on its path, then send a command and wait for the reply. The outcome is judged by the
 * returned lines and WaitEnd, by the commands the fake recorded, and by the messages LogCapture
 * caught, so the exact log texts are part of what is tested. The last group makes the same calls
 * to an installed Stockfish and is skipped without one.
 */
#include "uci_client/connection.h"
#include "uci_client/info_line.h"

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::uci_client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::HANDSHAKE;
using ::testing::HasSubstr;
using testing::LogCapture;
using Level = log::Level;

// What the style engine's analysis engine is greeted with by default.
const Greeting ANALYSIS = Greeting::for_analysis(DEFAULT_THREADS, DEFAULT_HASH_MB, 10);

// Measured on the steady clock, so a change of the system time during a test cannot bend the
// limits checked with it.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- Start and handshake -----------------------------------------------------

TEST(AnalysisClientStart, HandshakeSendsOptionsAndKeepsWholeName) {
    // The name has spaces at both ends and two in the middle: the outer ones must go and the inner
    // pair must stay, so the name cannot be rebuilt from split words.
    FakeEngine fake("on uci\nsay id name   Deep  Thought Mk II  \nsay uciok\non isready\nsay readyok\n");
    LogCapture log;
    Connection client(fake.path());
    client.start(Greeting::for_analysis(3, 128, 10));

    EXPECT_TRUE(client.ready());
    EXPECT_EQ(client.name(), "Deep  Thought Mk II");
    EXPECT_TRUE(client.greeted());
    // The whole list is compared in order: the three options follow "uci" and come before
    // "isready", so "readyok" also tells that the engine has read them.
    EXPECT_THAT(fake.commands(), ElementsAre("uci", "setoption name Threads value 3", "setoption name Hash value 128",
                                             "setoption name MultiPV value 10", "isready"));
    EXPECT_EQ(log.count(Level::Info, "Starting analysis engine: " + fake.path().string()), 1);
    EXPECT_EQ(log.count(Level::Info, "Analysis engine started: Deep  Thought Mk II (" + fake.path().string() + ")"), 1);

    // A second start only records the greeting (a restart uses 1 / 64).
    client.start(ANALYSIS);
    EXPECT_EQ(client.greeting().options, ANALYSIS.options);
    // Still the five commands of the first handshake: the second start sent neither "uci" nor
    // options to the running engine.
    EXPECT_EQ(fake.commands().size(), 5u);
}

// A file that does not exist is reported with its own message, "not found", unlike one that exists
// but cannot be run.
TEST(AnalysisClientStart, MissingExecutableLeavesEngineNotReady) {
    testing::TempDir dir;
    LogCapture log;
    Connection client(dir.path() / "corvath.exe");
    client.start(ANALYSIS);
    EXPECT_FALSE(client.ready());
    EXPECT_FALSE(client.has_process());
    // No engine has sent an "id name", so this is the name held before any handshake.
    EXPECT_EQ(client.name(), "Corvath");
    EXPECT_EQ(log.count(Level::Error, "Analysis engine not found: " + (dir.path() / "corvath.exe").string()), 1);
}

TEST(AnalysisClientStart, RelativePathIsTakenAgainstWorkingDirectory) {
    FakeEngine fake(HANDSHAKE);
    // The working directory belongs to the whole process, so it is saved here and put back for the
    // tests that follow. The check in between is an EXPECT, which does not return early and skip
    // that step.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(fake.dir());
    LogCapture log;
    {
        // The directory "sub" is created only after the constructor has run, so constructing a
        // client must not depend on it. The message checked at the end shows the path without the
        // "./sub/.." detour.
        Connection client("./sub/../corvath.exe");
        std::filesystem::create_directory(fake.dir() / "sub");
        client.start(ANALYSIS);
        EXPECT_TRUE(client.ready());
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(log.count(Level::Info, "Starting analysis engine: " + fake.path().string()), 1);
}

TEST(AnalysisClientStart, RestartFindsTheEngineAfterTheWorkingDirectoryChanged) {
    FakeEngine fake(HANDSHAKE);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(fake.dir());
    // The bare name is only right while the working directory is the fake's. The client must turn
    // it into a full path before the directory changes back, or restart() would look in the wrong
    // place.
    Connection client("corvath.exe");
    client.start(ANALYSIS);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(client.program(), fake.path());
    client.restart();
    EXPECT_TRUE(client.ready());
}

TEST(AnalysisClientStart, EngineThatDiesAtOnceFailsTheStartWithoutRestartLoop) {
    // The process ends before it reads "uci", so the handshake has nobody to talk to.
    FakeEngine fake("exit 1\n");
    LogCapture log;
    Connection client(fake.path());
    client.start(ANALYSIS);
    EXPECT_FALSE(client.ready());
    EXPECT_FALSE(client.has_process());
    EXPECT_EQ(log.count_prefix(Level::Error, "Could not start analysis engine at " + fake.path().string() + ": "), 1);

    // A command without an engine tries one start and is then dropped.
    client.send("isready");
    EXPECT_EQ(log.count(Level::Warning, "Engine not running, attempting restart..."), 1);
    // One failure from start() and one from the single attempt made by send(). A third would mean
    // that a failed restart had set off another.
    EXPECT_EQ(log.count_prefix(Level::Error, "Could not start analysis engine at "), 2);
    EXPECT_FALSE(client.ready());
}

TEST(AnalysisClientStart, ExecutableThatCannotRunIsAFailedStart) {
    testing::TempDir dir;
    const auto path = dir.path() / "corvath.exe";
    testing::write_file(path, "not a program\n");
    // The permissions are replaced, not added to, which leaves no execute bit. The file is
    // therefore found, and the failure comes from trying to run it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    LogCapture log;
    Connection client(path);
    client.start(ANALYSIS);
    EXPECT_FALSE(client.ready());
    EXPECT_FALSE(client.has_process());
    EXPECT_EQ(log.count_prefix(Level::Error, "Could not start analysis engine at " + path.string() + ": "), 1);
}

// The owner's hook runs in every handshake, the restarts' included, after
// the options and before "isready", and sends nothing of its own.
TEST(AnalysisClientStart, HookRunsBeforeIsreadyAtEveryStart) {
    FakeEngine fake(HANDSHAKE);
    Connection client(fake.path());
    std::vector<std::size_t> commands_seen;
    Greeting greeting = ANALYSIS;
    // The recorded sizes are not compared; it is the number of entries that matters, one for each
    // handshake.
    greeting.before_ready = [&] { commands_seen.push_back(fake.commands().size()); };
    client.start(greeting);
    client.restart();
    EXPECT_TRUE(client.ready());
    ASSERT_EQ(commands_seen.size(), 2u);
    const auto commands = fake.commands();
    // Two handshakes of five commands each: "uci", three options and "isready". The last of each
    // sits at index 4 and 9, and anything sent by the hook would shift them.
    ASSERT_EQ(commands.size(), 10u);
    for (std::size_t at : {std::size_t{4}, std::size_t{9}}) EXPECT_EQ(commands[at], "isready");
}

// Waits ten seconds for the missing "uciok": run once.
TEST(AnalysisClientStart, NoUciokDelaysTheStartButEndsReady) {
    FakeEngine fake("on uci\nsay id name Mute\non isready\nsay readyok\n");
    LogCapture log;
    Connection client(fake.path());
    const auto start = std::chrono::steady_clock::now();
    client.start(ANALYSIS);
    // The bound lies a little under the ten seconds of the wait, so rounding of the timer does not
    // fail the test.
    EXPECT_GE(seconds_since(start), 9.5);
    EXPECT_TRUE(client.ready());
    // ready() and greeted() part ways here: the engine can take commands, yet its "uciok" never
    // came.
    EXPECT_FALSE(client.greeted());
    EXPECT_EQ(client.name(), "Mute");
    EXPECT_EQ(log.count(Level::Warning, "Engine timeout waiting for 'uciok' after 10.0s"), 1);
}

// --- Waiting for replies -----------------------------------------------------

TEST(AnalysisClientWait, CollectsStrippedLinesAndRelaysOnlyFirstLineProgress) {
    FakeEngine fake(HANDSHAKE +
                    "on go\n"
                    "say   \n"
                    "say \\tinfo depth 5 multipv 1 score cp 20 pv e2e4 \\r\n"
                    "say info depth 5 multipv 10 score cp 2 pv a2a3\n"
                    "say info depth 6 score cp 25 pv e2e4\n"
                    "say info nodes 100 nps 2000\n"
                    "say infodepth 3\n"
                    "say bestmove e2e4\n"
                    "say info depth 9 after the end\n");
    Connection client(fake.path());
    client.start(ANALYSIS);
    client.send("go depth 6");
    std::vector<std::string> relayed;
    const Reply reply = client.wait_for("bestmove", 10.0, [&](const std::string& l) { relayed.push_back(l); });
    EXPECT_EQ(reply.end, WaitEnd::Found);
    const auto& lines = reply.lines;
    // Six of the eight lines said: the blank one is dropped and the one after "bestmove" is left
    // unread. Tab, spaces and carriage return are gone from the ends of the first.
    EXPECT_THAT(lines, ElementsAre("info depth 5 multipv 1 score cp 20 pv e2e4",
                                   "info depth 5 multipv 10 score cp 2 pv a2a3", "info depth 6 score cp 25 pv e2e4",
                                   "info nodes 100 nps 2000", "infodepth 3", "bestmove e2e4"));
    // Only two lines pass: "multipv 10" is not the first variation, "info nodes" has no depth, and
    // "infodepth" is not an info line.
    EXPECT_THAT(relayed, ElementsAre("info depth 5 multipv 1 score cp 20 pv e2e4", "info depth 6 score cp 25 pv e2e4"));
    // What came after the expected line is read by the next wait.
    client.send("isready");
    EXPECT_THAT(client.wait_for("readyok", 5.0).lines, ElementsAre("info depth 9 after the end", "readyok"));
}

TEST(AnalysisClientWait, RelayRuleTable) {
    struct Case {
        const char* line;
        bool relayed;
    };
    // Near misses sit side by side. "multipv 10" must not pass for "multipv 1", a line without
    // multipv counts as the first variation, and "info string" is refused even when its text holds
    // the words looked for.
    for (const Case& c :
         {Case{"info depth 1 multipv 1 score cp 3 pv e2e4", true},
          Case{"info depth 1 multipv 10 score cp 3 pv e2e4", false},
          Case{"info depth 1 multipv 2 score cp 3 pv e2e4", false}, Case{"info depth 1 score cp 3 pv e2e4", true},
          Case{"info seldepth 4 nodes 10", true}, Case{"info nodes 10 nps 10", false},
          Case{"info string depth multipv 1", false}, Case{"information depth 1", false}, Case{"bestmove e2e4", false}})
        EXPECT_EQ(should_relay_info(c.line), c.relayed) << c.line;
}

// A wait for anything but a search's answer simply ends at its limit. A
// search is told to stop at its limit, or at a request from another thread;
// an engine that answers stop keeps running, one that does not is hung and
// killed a grace later, and the next command starts a new one.
TEST(AnalysisClientWait, SilentEngineEndsWaitAtTheLimit) {
    struct Case {
        const char* name;
        std::string script;
        const char* command;  // sent before the wait; "" for none
        const char* expected;
        bool request_stop;
        WaitEnd end;
        bool killed;
    };
    // The script falls asleep on "go", so a "stop" sent afterwards stays unread in the pipe.
    const std::string hung = HANDSHAKE + "on go\nsleep 100000000\n";
    // "go" has no answer in this script. A "bestmove" can only come from the stop that the client
    // sends at the limit.
    const std::string stoppable = HANDSHAKE + "on stop\nsay bestmove e2e4\n";
    const Case cases[] = {
        {"no readyok", HANDSHAKE, "", "readyok", false, WaitEnd::TimedOut, false},
        {"search past its limit, answers stop", stoppable, "go infinite", "bestmove", false, WaitEnd::Found, false},
        {"search past its limit, hung", hung, "go infinite", "bestmove", false, WaitEnd::TimedOut, true},
        {"stop requested, hung", hung, "go infinite", "bestmove", true, WaitEnd::TimedOut, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake(c.script);
        LogCapture log;
        Connection client(fake.path());
        client.start(ANALYSIS);
        const auto first = client.pid();
        if (*c.command) client.send(c.command);
        // With a stop request the limit is far off at 30 s, so only the request made after 0.1 s
        // can end the wait in time.
        const double limit = c.request_stop ? 30.0 : 0.3;
        std::thread stopper;
        if (c.request_stop)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                client.request_stop();
            });
        const auto start = std::chrono::steady_clock::now();
        const Reply reply = client.wait_for(c.expected, limit);
        const double waited = seconds_since(start);
        // Joined before the pass of the loop ends: destroying a joinable thread ends the program,
        // and the thread still refers to this pass's client.
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(reply.end, c.end);
        // At most the limit (or the request) and the grace, with room for a loaded machine.
        EXPECT_LT(waited, 0.3 + std::chrono::duration<double>(STOP_GRACE).count() + 1.0);
        EXPECT_EQ(client.ready(), !c.killed);
        // Only the wait for "readyok" logs a timeout; a search that reaches its limit is sent a
        // stop instead.
        EXPECT_EQ(log.count(Level::Warning, "Engine timeout waiting for 'readyok' after 0.3s"),
                  std::string(c.expected) == "readyok" ? 1 : 0);
        EXPECT_EQ(log.count(Level::Error,
                            "Analysis engine did not answer stop within 600 ms: ending it, a new one "
                            "starts for the next command"),
                  c.killed ? 1 : 0);
        // After a kill this command has to bring up a new process, seen by the changed pid. In the
        // other cases the same process must still answer.
        client.send("isready");
        EXPECT_EQ(client.wait_for("readyok", 5.0).end, WaitEnd::Found);
        EXPECT_EQ(client.pid() != first, c.killed);
    }
}

// Within a budget a hung search is stopped and killed so that the wait,
// grace included, ends by the deadline; after the hang nothing is sent and
// no engine is started until the budget ends.
TEST(AnalysisClientBudget, AHangEndsTheBudgetsConversation) {
    struct Case {
        double budget_seconds;
        double wait_seconds;  // the search's own limit
    };
    // The cases differ in what ends the wait: a budget of 0.25 s that runs out before the search's
    // 5 s, a search limit of 0.2 s inside a budget of 1 s, and no budget at all.
    for (const Case& c : {Case{0.25, 5.0}, Case{1.0, 0.2}, Case{0.0, 5.0}}) {
        SCOPED_TRACE(c.budget_seconds);
        FakeEngine fake(HANDSHAKE + "on go\nsleep 100000000\n");
        Connection client(fake.path());
        client.start(ANALYSIS);
        const int first = *client.pid();
        {
            // The budget lasts as long as this object, so the inner block marks where it ends; the
            // checks after the block run without one.
            const Connection::BudgetScope budget(client, c.budget_seconds);
            // No time at all leaves none for a search either.
            EXPECT_EQ(client.can_search(), c.budget_seconds > 0.0);
            client.send("go infinite");
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(client.wait_for("bestmove", c.wait_seconds).end, WaitEnd::TimedOut);
            // The budget's end (or the search's limit and a grace), with room for a loaded machine.
            EXPECT_LT(seconds_since(start), std::max(c.budget_seconds, 0.05) + 0.5);
            EXPECT_TRUE(client.hung_in_budget());
            EXPECT_FALSE(client.can_search());
            EXPECT_FALSE(client.ready());
            client.send("isready");
            // With no engine allowed to start, this wait has nothing to read and reports a
            // timeout. The missing process is checked next, to show that send() did not restart
            // it.
            EXPECT_EQ(client.wait_for("readyok", 5.0).end, WaitEnd::TimedOut);
            EXPECT_FALSE(client.has_process());
        }
        EXPECT_TRUE(client.can_search());
        client.send("isready");
        EXPECT_EQ(client.wait_for("readyok", 5.0).end, WaitEnd::Found);
        EXPECT_NE(*client.pid(), first);
        const auto commands = fake.commands();
        // One "uci" from the first start and one from the command after the budget. A start inside
        // the budget would make it three.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "uci"), 2);
    }
}

// A budget with less time left than a stop would need starts no search;
// a sound engine's answer within it is taken as always.
TEST(AnalysisClientBudget, ASpentBudgetStartsNoSearch) {
    FakeEngine fake(HANDSHAKE + "on go\nsay info depth 1 score cp 3 pv e2e4\nsay bestmove e2e4\n");
    Connection client(fake.path());
    client.start(ANALYSIS);
    const Connection::BudgetScope budget(client, 1.0);
    client.send("go depth 1");
    const Reply reply = client.wait_for("bestmove", 5.0);
    EXPECT_EQ(reply.end, WaitEnd::Found);
    // A fifth of the budget is kept for a stop's grace.
    std::this_thread::sleep_for(850ms);
    // After 850 ms at most 0.15 s of the 1 s budget remains, less than the 0.2 s kept back.
    EXPECT_FALSE(client.can_search());
    // Running out of time is not a hang: the flag stays clear and the engine is kept running.
    EXPECT_FALSE(client.hung_in_budget());
    EXPECT_TRUE(client.ready());
}

TEST(AnalysisClientWait, DeathMidSearchEndsWaitThenNextCommandRestartsOnce) {
    // Only the first process dies: the second finds the marker file.
    FakeEngine fake(
        HANDSHAKE +
        "on go\nsay info depth 1 multipv 1 score cp 5 pv e2e4\nexit_once {dir}/died 3\nsay bestmove e2e4\n");
    LogCapture log;
    Connection client(fake.path());
    client.start(ANALYSIS);
    const int first_pid = *client.pid();
    client.send("go depth 3");
    const auto start = std::chrono::steady_clock::now();
    // EngineGone and not TimedOut: the wait ends because the process died, long before its 20 s
    // limit.
    EXPECT_EQ(client.wait_for("bestmove", 20.0).end, WaitEnd::EngineGone);
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_EQ(log.count(Level::Error, "Engine process died during wait (exit code=3)"), 1);
    EXPECT_TRUE(client.ready());  // dead, not yet noticed by a write

    // This write is the first to meet the broken pipe. send() then starts a new process and gives
    // it the same command again, so the caller need not repeat it.
    client.send("go depth 3");
    EXPECT_EQ(log.count_prefix(Level::Error, "Engine pipe broken ("), 1);
    EXPECT_EQ(log.count(Level::Error, "Engine restart — previous process exit code: 3"), 1);
    EXPECT_NE(*client.pid(), first_pid);
    const auto lines = client.wait_for("bestmove", 10.0).lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bestmove e2e4");
    const auto commands = fake.commands();
    // Two handshakes show a single restart, and the last command shows that "go" was sent again
    // after the second one.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "uci"), 2);
    EXPECT_EQ(commands.back(), "go depth 3");
}

TEST(AnalysisClientWait, ClosedOutputOfALivingEngineIsAFailedRead) {
    // The process lives on with its output closed, so there is no exit code to report, and waiting
    // for more lines would be useless.
    FakeEngine fake(HANDSHAKE + "on go\nsay info depth 1 score cp 3 pv e2e4\nclose_stdout\n");
    LogCapture log;
    Connection client(fake.path());
    client.start(ANALYSIS);
    client.send("go depth 1");
    const Reply reply = client.wait_for("bestmove", 10.0);
    // What was read before the failure is still handed to the caller.
    EXPECT_THAT(reply.lines, ElementsAre("info depth 1 score cp 3 pv e2e4"));
    EXPECT_EQ(reply.end, WaitEnd::EngineGone);
    EXPECT_EQ(log.count(Level::Error, "Engine stdout read failed"), 1);
    EXPECT_EQ(log.count_prefix(Level::Warning, "Engine timeout"), 0);
}

TEST(AnalysisClientWait, GarbageAndOddBytesAreCollectedNotFatal) {
    // The script sends control characters, bytes that are not valid UTF-8, a "multipv" without a
    // number and a "bestmove" without a move. The last must still end the wait.
    FakeEngine fake(HANDSHAKE + "on go\nsay \\x01\\x02garbage \\xff\\xfe\nsay info multipv\nsay bestmove\n");
    Connection client(fake.path());
    client.start(ANALYSIS);
    client.send("go depth 1");
    const auto lines = client.wait_for("bestmove", 5.0).lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "bestmove");
}

// --- Error output, stop, restart ---------------------------------------------

TEST(AnalysisClientDrain, ErrorOutputReachesTheLog) {
    FakeEngine fake("err   first complaint  \nerr \n" + HANDSHAKE + "on go\nerr during search\n");
    LogCapture log;
    Connection client(fake.path());
    client.start(ANALYSIS);
    // Error output travels apart from the replies, so it may reach the log after start() has
    // returned; the test waits for it instead of counting at once.
    EXPECT_TRUE(log.wait_for(Level::Warning, "ENGINE STDERR: first complaint", 3s));
    client.send("go");
    EXPECT_TRUE(log.wait_for(Level::Warning, "ENGINE STDERR: during search", 3s));
    // Two messages from three "err" lines: the blank one is not logged, and the spaces around the
    // first are trimmed.
    EXPECT_EQ(log.count_prefix(Level::Warning, "ENGINE STDERR: "), 2);
}

TEST(AnalysisClientStop, QuitIsHonouredOrTheEngineIsKilled) {
    struct Case {
        std::string script;
        double at_least_seconds;
    };
    // The second script has no answer to "quit", so stop() waits about two seconds before it kills
    // the process; the bound of 1.9 s leaves room for the timer.
    for (const Case& c : {Case{HANDSHAKE, 0.0}, Case{"on uci\nsay uciok\non isready\nsay readyok\n", 1.9}}) {
        FakeEngine fake(c.script);
        Connection client(fake.path());
        client.start(ANALYSIS);
        const int pid = *client.pid();
        const auto start = std::chrono::steady_clock::now();
        client.stop();
        EXPECT_GE(seconds_since(start), c.at_least_seconds);
        EXPECT_LT(seconds_since(start), 6.0);
        EXPECT_FALSE(client.ready());
        EXPECT_FALSE(client.has_process());
        // Signal 0 only asks whether the process exists. An ended child that nobody has waited for
        // still counts as existing, so this also shows that stop() collected it.
        EXPECT_NE(::kill(pid, 0), 0) << "engine process still exists";
        EXPECT_EQ(fake.commands().back(), "quit");
        client.stop();  // nothing left to stop
    }
}

TEST(AnalysisClientStop, DestroyingTheClientEndsEngineAndDrainer) {
    FakeEngine fake(HANDSHAKE);
    // Declared outside the block so that the process can still be looked up once the client is
    // gone.
    int pid = 0;
    {
        Connection client(fake.path());
        client.start(ANALYSIS);
        pid = *client.pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(AnalysisClientStop, StopRequestAnswersASearchThatIgnoresTheClock) {
    // "go" gets no reply here, and the wait's own limit is 60 s, so an answer within the 10 s
    // allowed below must come from the stop request.
    FakeEngine fake(HANDSHAKE + "on stop\nsay bestmove a2a3\n");
    Connection client(fake.path());
    client.start(ANALYSIS);
    client.send("go infinite");
    // launch::async forces a thread of its own; a deferred call would not run until get(), and
    // wait_for on the future would not report ready.
    auto waiter = std::async(std::launch::async, [&] { return client.wait_for("bestmove", 60.0).lines; });
    // Gives the other thread time to enter its wait, so that the request arrives in the middle of
    // the search.
    std::this_thread::sleep_for(200ms);
    client.request_stop();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get().back(), "bestmove a2a3");
}

// --- Against the real analysis engine ---------------------------------------

class RealEngine : public ::testing::Test {
protected:
    // Neither a skip nor a failed ASSERT in SetUp lets the test body run, so the tests below may
    // use client_ without checking it.
    void SetUp() override {
        const auto path = testing::stockfish_path();
        if (!path) GTEST_SKIP() << "stockfish (the analysis engine) not installed";
        client_ = std::make_unique<Connection>(*path);
        client_->start(ANALYSIS);
        ASSERT_TRUE(client_->ready());
    }
    // Stays null when the test is skipped. Otherwise its destruction after each test ends that
    // test's engine process.
    std::unique_ptr<Connection> client_;
};

// Only a part is compared, because Stockfish puts its version after its name.
TEST_F(RealEngine, HandshakeNamesTheEngine) { EXPECT_THAT(client_->name(), HasSubstr("Stockfish")); }

TEST_F(RealEngine, StopRequestFromAnotherThreadEndsAnInfiniteSearch) {
    client_->send("position startpos");
    client_->send("go infinite");
    auto waiter = std::async(std::launch::async, [&] { return client_->wait_for("bestmove", 60.0).lines; });
    std::this_thread::sleep_for(300ms);
    client_->request_stop();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get().back().starts_with("bestmove "));
}

TEST_F(RealEngine, StopRequestBeforeTheGoStillEndsTheSearch) {
    // The request is remembered, not lost, when no search is running: the wait that follows finds
    // it and stops the search.
    client_->request_stop();  // the interface's stop overtook the search thread
    client_->send("position startpos");
    client_->send("go infinite");
    const auto start = std::chrono::steady_clock::now();
    const auto lines = client_->wait_for("bestmove", 60.0).lines;
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_TRUE(lines.back().starts_with("bestmove "));

    // The request stays in force until it is cleared, so without this the next search could be
    // stopped before it reached depth 3.
    client_->clear_stop_request();
    client_->send("go depth 3");
    const auto next = client_->wait_for("bestmove", 30.0).lines;
    EXPECT_TRUE(std::any_of(next.begin(), next.end(), [](const auto& l) { return l.starts_with("info depth 3"); }));
}

TEST_F(RealEngine, KilledEngineIsRestartedOnceWithItsExitStatus) {
    LogCapture log;
    const int pid = *client_->pid();
    ::kill(pid, SIGKILL);
    // Leaves time for the signal to take effect, so that the next write meets a dead process.
    std::this_thread::sleep_for(200ms);
    client_->send("isready");
    // 137 is 128 plus 9, the number of SIGKILL, as a shell reports a process ended by a signal.
    EXPECT_EQ(log.count(Level::Error, "Engine restart — previous process exit code: 137"), 1);
    EXPECT_THAT(client_->wait_for("readyok", 10.0).lines, ::testing::Contains("readyok"));
    client_->send("isready");
    client_->wait_for("readyok", 10.0);
    // The second "isready" went to the new engine, and the count is still one: a restart leaves
    // nothing behind that would cause another.
    EXPECT_EQ(log.count_prefix(Level::Error, "Engine restart"), 1);
}

}  // namespace
}  // namespace ostrimel::uci_client
