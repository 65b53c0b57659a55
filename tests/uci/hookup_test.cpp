// The front end in-process with a fake style engine behind its seam: when
// the style engine is created and what it is handed, how searches reach it,
// and that every `go` is answered once, whatever the engine does.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/test_support.h"
#include "uci/fake_style_engine.h"
#include "uci/line_collector.h"
#include "uci/uci.h"

namespace ostrimel::uci::testing {
namespace {

using namespace std::chrono_literals;

// Runs the front end on the test's thread, one command at a time, while its searches run on
// another and meet a scripted engine. A test sets the script's behaviour first, sends commands,
// waits for the output lines or for the search to end, and then locks the script's mutex to read
// what the engine was asked. That lock must be gone before the next command that reaches the
// engine, because the fake takes the same mutex in its calls. Log messages are captured beside the
// output, so a failure can be checked in both places. The last two tests leave the engine factory
// out and let the front end read its commands from a stream.
class RecordedLog {
public:
    RecordedLog() {
        // The sink is set through a free function and keeps a pointer to this object, which is why
        // the class cannot be copied and the destructor has to take the sink out again.
        log::set_test_sink([this](log::Level level, std::string_view message) {
            std::lock_guard lock(mutex_);
            // The message arrives as a view, so it is copied into a string that outlives the call.
            records_.emplace_back(level, std::string(message));
        });
    }
    // An empty function replaces the sink; otherwise a later log call would write into a destroyed
    // object.
    ~RecordedLog() { log::set_test_sink({}); }
    RecordedLog(const RecordedLog&) = delete;
    RecordedLog& operator=(const RecordedLog&) = delete;

    // Compares the whole message, not a part of it, so a record of several lines must be given
    // with its line breaks.
    bool has(log::Level level, const std::string& message) {
        std::lock_guard lock(mutex_);
        for (const auto& [l, m] : records_) {
            if (l == level && m == message) return true;
        }
        return false;
    }
    std::vector<std::string> starting_with(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& record : records_) {
            if (record.second.rfind(prefix, 0) == 0) found.push_back(record.second);
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<log::Level, std::string>> records_;
};

// Member order matters here: the front end is declared after the script, log, directory and
// streams it works with, so it is built after them and destroyed before them. The log sink is
// therefore in place while the front end is constructed and while it shuts down.
class Hookup : public ::testing::Test {
protected:
    // Shared with the factory and with the fake engines it makes, so the observations can still be
    // read after an engine is gone.
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    RecordedLog log;
    ostrimel::testing::TempDir dir;
    // Stays empty: the fixture's tests hand their lines to handle_line and do not call run().
    std::istringstream no_input;
    LineCollector out;
    std::unique_ptr<FrontEnd> uci =
        std::make_unique<FrontEnd>(no_input, out, Paths::at(dir.path()), fake_factory(script));

    // Drops handle_line's result; the tests of quit call handle_line themselves because they need
    // it.
    void send(const std::string& line) { uci->handle_line(line); }
    // The next `n` lines after those already seen.
    std::vector<std::string> next_lines(std::size_t n) {
        // The collector counts from the start of the output, so with 2 lines already seen and n =
        // 1 this waits for 3 in total.
        auto all = out.wait_lines(seen_ + n);
        // Returns everything that is new, even beyond n, so a surplus line makes the caller's
        // comparison fail. The min keeps the start iterator inside the vector should fewer lines
        // come back than were seen before.
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }
    // Asks the move generator instead of naming a move, so the expected fallback follows the
    // generator's own order.
    std::string first_legal(const std::string& fen) {
        return chess::Board::from_fen_or_throw(fen).legal_moves()[0].uci();
    }

private:
    std::size_t seen_ = 0;
};

TEST_F(Hookup, IsreadyCreatesTheEngineOnceWithThePathsAndTheOptionsSetBefore) {
    script->answer = chess::Move(chess::Square::G1, chess::Square::F3);
    send("setoption name Skill Level value 1500");
    send("setoption name Style Weight value 35");
    send("setoption name Hash value 128");
    send("setoption name Threads value 3");
    send("setoption name SyzygyPath value /tables/syzygy");
    send("isready");
    // The second isready must find the engine in place: it gets its readyok, and the construction
    // count below stays at 1.
    send("isready");
    send("go movetime 100");
    EXPECT_EQ(next_lines(3), (std::vector<std::string>{"readyok", "readyok", "bestmove g1f3"}));
    // The search must be over before the options change, so that the two recorded searches show
    // the settings before and after.
    uci->wait_for_search();
    send("setoption name Hash value 256");  // too late for the analysis engine
    send("setoption name Skill Level value 2100");
    send("setoption name Style Weight value 80");
    send("go movetime 100");
    EXPECT_EQ(next_lines(1), (std::vector<std::string>{"bestmove g1f3"}));
    uci->wait_for_search();

    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->constructions, 1);
    EXPECT_EQ(script->args.at(0).database, dir.path() / "data" / "ostrimel.db");
    EXPECT_EQ(script->args.at(0).analysis_engine, dir.path() / "corvath.exe");
    EXPECT_FALSE(script->args.at(0).player_name);
    // Skill Level and Style Weight reach each decision as it starts.
    ASSERT_EQ(script->searches.size(), 2U);
    EXPECT_EQ(script->searches[0].settings.elo, 1500);
    // The option is a percentage and the setting a fraction: 35 becomes 0.35, and 80 becomes 0.8
    // in the second search.
    EXPECT_EQ(script->searches[0].settings.style_weight, 0.35);
    EXPECT_EQ(script->searches[1].settings.elo, 2100);
    EXPECT_EQ(script->searches[1].settings.style_weight, 0.8);
    ASSERT_EQ(script->starts.size(), 1U);
    EXPECT_EQ(script->starts[0].threads, 3);
    // Still the value from before isready; the later 256 causes no second start, as the single
    // entry in starts shows.
    EXPECT_EQ(script->starts[0].hash_mb, 128);
    EXPECT_EQ(script->starts[0].syzygy, "/tables/syzygy");
    EXPECT_TRUE(log.has(log::Level::Info, "Style engine initialized"));
}

// The Personality option: the default first, then the folders under
// personalities/ (one made after `uci` too); a change loads at the next
// isready without a new analysis engine; an unknown or broken one is
// reported and the one in use kept; the Style Weight follows the fitted
// personality until the user sets it.
TEST_F(Hookup, PersonalityIsChosenFromTheFoldersBesideTheEngine) {
    namespace fs = std::filesystem;
    script->answer = chess::Move(chess::Square::G1, chess::Square::F3);
    // Makes a personality folder with a database in it and returns the database's path. Without a
    // source the file is empty, which is enough here because the fake engine records the path and
    // does not open the file.
    const auto add = [&](const std::string& name, const std::optional<fs::path>& from = std::nullopt) {
        fs::create_directories(dir.path() / "personalities" / name);
        const fs::path db = dir.path() / "personalities" / name / "ostrimel.db";
        if (from) {
            fs::copy_file(*from, db);
        } else {
            ostrimel::testing::write_file(db, "");
        }
        return db;
    };
    const fs::path tal = add("tal");
    add("petrosian");
    add("my player");  // a combo value cannot hold blanks
    // Has no ostrimel.db inside, and so must be missing from the combo line expected below.
    fs::create_directories(dir.path() / "personalities" / "empty");
    send("uci");
    const auto lines = out.wait_lines(1);
    // Searches for one line among the replies to uci. The names come sorted after default:
    // petrosian stands before tal although tal was created first.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "option name Personality type combo default default var default var petrosian var tal"),
              lines.end());
    EXPECT_TRUE(
        log.has(log::Level::Warning, "Personality folder 'my player' left out: a name with blanks cannot be offered"));

    // Sends a go and reads the style weight its decision was given. The go also loads a
    // personality chosen since the last isready, so callers need not send one.
    const auto style_weight_of_next_search = [&] {
        send("go nodes 100");
        // The search has to finish before searches.back() is read, or the entry could still be
        // that of the previous go.
        uci->wait_for_search();
        std::lock_guard lock(script->mutex);
        return script->searches.back().settings.style_weight;
    };
    send("isready");
    // Written in capitals on purpose: the name is matched without regard to case, and the folder's
    // own spelling, tal, appears in the path and the log.
    send("setoption name Personality value TAL");
    send("isready");
    const fs::path fitted = add("capablanca", ostrimel::testing::source_dir() / "data" / "ostrimel.db");
    send("setoption name Personality value capablanca");
    EXPECT_EQ(style_weight_of_next_search(), std::nullopt) << "the personality's own weight, exactly as fitted";
    // The fake throws before it records the switch, so petrosian does not show up in the list of
    // switches checked at the end.
    script->fail_switch = "file is not a database";
    send("setoption name Personality value petrosian");
    send("isready");
    // There is no such folder, so the name is refused without a call to the engine, and capablanca
    // stays in use.
    send("setoption name Personality value fischer");
    send("isready");
    send("setoption name Style Weight value 50");
    // Cleared so that the change back to default can succeed at the next go.
    script->fail_switch.reset();
    send("setoption name Personality value default");
    EXPECT_EQ(style_weight_of_next_search(), 0.5) << "the user's, kept";

    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->constructions, 1);
    EXPECT_EQ(script->starts.size(), 1U);
    // The default personality used at the first isready is not in this list, because it was handed
    // over at construction. Its entry at the end comes from the later change back to it.
    EXPECT_EQ(script->switches, (std::vector<fs::path>{tal, fitted, dir.path() / "data" / "ostrimel.db"}));
    EXPECT_TRUE(log.has(log::Level::Info, "Personality: tal (" + tal.string() + ")"));
    const auto said = out.wait_lines(1);
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "info string personality petrosian not loaded: file is not a database; playing capablanca"),
              said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), "info string unknown personality fischer; playing capablanca"),
              said.end());
}

// A style engine that cannot be built at all, even without its
// personality, is tried again at every go, which answers the first legal move.
TEST_F(Hookup, FailedConstructionIsRetriedAtEveryGoAndSearchesFallBack) {
    script->fail_construction = true;
    // One report for each failed construction: first with the personality, then without it.
    const std::vector<std::string> reports = {
        "info string personality default not loaded: cannot open the personality database; playing the analysis "
        "engine's own moves",
        "info string init error: cannot open the personality database"};
    send("isready");
    EXPECT_EQ(next_lines(3), (std::vector<std::string>{reports[0], reports[1], "readyok"}));
    EXPECT_TRUE(log.has(log::Level::Error, "Failed to initialize: cannot open the personality database"));
    // The engine is still missing at each go, so both attempts are made again and reported before
    // readyok, and the fallback move follows.
    for (int i = 0; i < 2; ++i) {
        send("go movetime 100");
        EXPECT_EQ(next_lines(4),
                  (std::vector<std::string>{reports[0], reports[1], "readyok",
                                            "bestmove " + first_legal(std::string(chess::STARTING_FEN))}));
    }
    std::lock_guard lock(script->mutex);
    // Three rounds, the isready and two go commands, with two attempts each: 3 x 2 = 6. The fake
    // counts an attempt before it throws.
    EXPECT_EQ(script->constructions, 6);
}

// A personality that cannot be loaded leaves an engine without it, which
// decides every go from then on (the analysis engine's own moves).
TEST_F(Hookup, AFailedPersonalityLeavesAnEngineWithoutIt) {
    // The fake refuses a construction only when it is given a database path, so the second
    // attempt, with an empty path, succeeds.
    script->fail_personality = true;
    script->answer = chess::Move(chess::Square::G1, chess::Square::F3);
    send("isready");
    EXPECT_EQ(next_lines(2), (std::vector<std::string>{"info string personality default not loaded: cannot open the "
                                                       "personality database; playing the analysis engine's own moves",
                                                       "readyok"}));
    EXPECT_TRUE(log.has(log::Level::Error,
                        "Personality default not loaded: cannot open the personality database; "
                        "playing the analysis engine's own moves"));
    send("go movetime 100");
    // A bestmove with no readyok or report before it shows that this go used the engine already
    // there; the construction count of 2 below confirms it.
    EXPECT_EQ(next_lines(1), std::vector<std::string>{"bestmove g1f3"});
    uci->wait_for_search();
    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->args.size(), 2U);
    EXPECT_TRUE(script->args[1].database.empty());
    EXPECT_EQ(script->constructions, 2);
}

// Here construction succeeds and start_engine throws afterwards. The error is reported once, and
// the second isready answers plain readyok without building another engine.
TEST_F(Hookup, FailedStartKeepsTheEngineThatWasBuilt) {
    script->fail_start = true;
    send("isready");
    EXPECT_EQ(next_lines(2), (std::vector<std::string>{"info string init error: engine start refused", "readyok"}));
    send("isready");
    EXPECT_EQ(next_lines(1), (std::vector<std::string>{"readyok"}));
    EXPECT_TRUE(uci->has_style_engine());
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->constructions, 1);
}

TEST_F(Hookup, UcinewgameRenewsPlanMemoryOnlyOnceTheEngineExists) {
    send("position startpos moves e2e4");
    // With no engine yet, this resets the board and must not create one; the renewal counted below
    // belongs to the second ucinewgame.
    send("ucinewgame");
    EXPECT_EQ(uci->board.fen(), chess::STARTING_FEN);
    EXPECT_FALSE(uci->has_style_engine());
    send("isready");
    send("ucinewgame");
    next_lines(1);
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->constructions, 1);
    EXPECT_EQ(script->renewals, 1);
}

TEST_F(Hookup, GoBeforeIsreadyCreatesTheEngineAndSaysReadyFirst) {
    script->answer = chess::Move(chess::Square::G1, chess::Square::F3);
    // No isready came before, so this go has to build the engine itself and announces that with
    // readyok ahead of its move.
    send("go depth 3");
    EXPECT_EQ(next_lines(2), (std::vector<std::string>{"readyok", "bestmove g1f3"}));
}

// The clock value handed to the engine as its time left, and the depth override.
// The decision sees the game as the GUI sent it: the features that look back
// (a recapture, a repetition, the move model's history) need its moves.
TEST_F(Hookup, SearchGetsClockValueDepthAndThePositionWithItsMoves) {
    struct Case {
        std::string position;
        std::string go;
        long long clock_ms;
        std::optional<int> depth;
    };
    // The clock follows from the go line: movetime gives its own value even beside a depth,
    // infinite gives 300000, depth or nodes without a time give 120000, and a bare go 30000. A
    // wtime that is not a number counts as absent, and btime does not stand in for it. After e2e4
    // Black is to move, so btime's 5000 is used and the increment is not added. A depth too large
    // for an int is held at 2147483647.
    const Case cases[] = {
        {"position startpos", "go", 30000, std::nullopt},
        {"position startpos", "go movetime 1000", 1000, std::nullopt},
        {"position startpos", "go depth 8 movetime 2000", 2000, 8},
        {"position startpos", "go depth 8", 120000, 8},
        {"position startpos", "go infinite depth 4", 300000, 4},
        {"position startpos", "go wtime abc btime 5000", 30000, std::nullopt},
        {"position startpos moves e2e4", "go wtime 7000 btime 5000 winc 100 binc 100", 5000, std::nullopt},
        {"position startpos", "go depth 99999999999 nodes 5", 120000, 2147483647},
    };
    script->answer = chess::Move(chess::Square::G1, chess::Square::F3);
    send("isready");
    next_lines(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.go);
        send(c.position);
        send(c.go);
        // An infinite search answers only when it is told to stop.
        if (c.go.find("infinite") != std::string::npos) send("stop");
        next_lines(1);
        uci->wait_for_search();
        // Released at the end of each round; if it were still held at the next go, decide could
        // not record its search.
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->searches.back().time_left_ms, c.clock_ms);
        EXPECT_EQ(script->searches.back().history, c.position.ends_with("e2e4") ? 1U : 0U);
        // The board has not changed since the go, so it must equal the position the decision
        // received.
        EXPECT_EQ(script->searches.back().fen, uci->board.fen());
        EXPECT_EQ(script->searches.back().depth_override, c.depth);
    }
}

// Whatever the move decision does, one bestmove answers it, and only a
// position without legal moves gets "0000".
TEST_F(Hookup, EveryOutcomeOfTheDecisionIsAnsweredOnce) {
    // White is checkmated here, so the fallback to the first legal move has nothing to choose from
    // and 0000 is the answer.
    const std::string mated = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
    // White to move with many legal moves, among them e2a6, a bishop taking a bishop.
    const std::string kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    struct Case {
        std::string name;
        std::string fen;
        std::optional<chess::Move> answer;
        std::optional<std::string> throws;
        std::string expected;
    };
    const Case cases[] = {
        {"engine move", kiwipete, chess::Move(chess::Square::E2, chess::Square::A6), std::nullopt, "bestmove e2a6"},
        {"no move", kiwipete, std::nullopt, std::nullopt, "bestmove " + first_legal(kiwipete)},
        {"failure", kiwipete, std::nullopt, "analysis engine vanished", "bestmove " + first_legal(kiwipete)},
        {"mated, no move", mated, std::nullopt, std::nullopt, "bestmove 0000"},
        {"mated, failure", mated, std::nullopt, "no candidates", "bestmove 0000"},
    };
    send("isready");
    next_lines(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The braces end the lock before the commands are sent, since decide needs the same
            // mutex.
            std::lock_guard lock(script->mutex);
            script->answer = c.answer;
            // When set, this wins over the answer: the fake throws instead of returning a move.
            script->throw_message = c.throws;
        }
        send("position fen " + c.fen);
        send("go movetime 50");
        EXPECT_EQ(next_lines(1), std::vector<std::string>{c.expected});
        uci->wait_for_search();
        if (c.throws) {
            EXPECT_TRUE(
                log.has(log::Level::Error, "Search error: " + *c.throws + "\nstd::runtime_error: " + *c.throws));
        }
    }
    // A second bestmove arriving late would be among the new lines here, or in the next round of
    // the loop, and fail the comparison.
    send("isready");
    EXPECT_EQ(next_lines(1), std::vector<std::string>{"readyok"});
}

TEST_F(Hookup, StopSilencesInfoLinesAndAsksTheEngineToFinish) {
    script->hold = true;
    script->info_lines = {"info depth 1 score cp 20 pv e2e4", "info string thinking"};
    script->answer = chess::Move(chess::Square::E2, chess::Square::E4);
    send("isready");
    send("go infinite");
    // The info lines are relayed before decide begins to hold, so seeing them shows that the
    // search has started. A stop arriving just before the hold is not lost, because the fake
    // remembers it in stop_pending.
    EXPECT_EQ(next_lines(3),
              (std::vector<std::string>{"readyok", "info depth 1 score cp 20 pv e2e4", "info string thinking"}));
    send("stop");
    EXPECT_EQ(next_lines(1), std::vector<std::string>{"bestmove e2e4"});
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->stop_requests, 1);
}

// An engine that ignores the request: stop gives up waiting, info lines stay
// silent, and the bestmove follows when the search ends on its own.
TEST_F(Hookup, StopGivesUpWaitingOnAnEngineThatRunsOn) {
    script->hold = true;
    script->honour_stop = false;
    script->late_info_lines = {"info depth 30 score cp 15 pv d2d4"};
    script->answer = chess::Move(chess::Square::D2, chess::Square::D4);
    send("isready");
    send("go infinite");
    // Without this wait the stop could come before decide is entered, and the test would not meet
    // a running search.
    ASSERT_TRUE(script->wait_searches_started(1));
    const auto before = std::chrono::steady_clock::now();
    send("stop");
    // A generous bound. The point is that stop returns at all while decide is still held, as
    // release() comes later.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(out.count_prefix("bestmove"), 0U);
    script->release();
    EXPECT_GE(out.wait_for("bestmove d2d4"), 0);
    uci->wait_for_search();
    // The late info line was relayed after release() but must not appear in the output.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"readyok", "bestmove d2d4"}));
}

TEST_F(Hookup, GoDuringASearchLetsTheEarlierOneAnswerFirst) {
    script->hold = true;
    script->info_lines = {"info depth 5"};
    script->answer = chess::Move(chess::Square::B1, chess::Square::C3);
    send("isready");
    send("go infinite");
    // Waits for the info line and not merely for the search to start: the second go stops the
    // first search, which could otherwise silence the line before it was written.
    ASSERT_GE(out.wait_for("info depth 5"), 0);
    send("position startpos moves e2e4 e7e5");
    send("go movetime 500");
    // The second decide begins once the first has been stopped. Entering it clears the pending
    // stop, so it holds until release().
    ASSERT_TRUE(script->wait_searches_started(2));
    script->release();
    uci->wait_for_search();
    const auto lines = out.lines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"readyok", "info depth 5", "bestmove b1c3", "info depth 5", "bestmove b1c3"}));
    std::lock_guard lock(script->mutex);
    // Together with the order of the lines this shows that the second decision waited for the
    // first to return.
    EXPECT_EQ(script->most_searches_at_once, 1);
    EXPECT_EQ(script->stop_requests, 1);
}

// While a search runs, isready answers at once and a new game reaches the
// engine at once; option changes wait for the next decision, and position
// changes only the front end's board.
TEST_F(Hookup, CommandsDuringASearchDoNotWaitForIt) {
    script->hold = true;
    script->answer = chess::Move(chess::Square::E2, chess::Square::E4);
    send("isready");
    send("go infinite");
    ASSERT_TRUE(script->wait_searches_started(1));
    send("setoption name Skill Level value 1900");
    send("setoption name Style Weight value 10");
    send("ucinewgame");
    send("position startpos moves d2d4 d7d5");
    send("isready");
    // The first readyok belongs to the isready before the search, the second to the one sent
    // during it. No bestmove stands between them.
    EXPECT_EQ(next_lines(2), (std::vector<std::string>{"readyok", "readyok"}));
    {
        std::lock_guard lock(script->mutex);
        // The search is still held, so the second readyok cannot have waited for its end.
        EXPECT_EQ(script->searches_running, 1);
        EXPECT_EQ(script->renewals, 1);
        EXPECT_EQ(script->searches.back().fen, chess::STARTING_FEN);
    }
    send("stop");
    EXPECT_EQ(next_lines(1), std::vector<std::string>{"bestmove e2e4"});
    uci->wait_for_search();
    {
        std::lock_guard lock(script->mutex);
        // Lets the next search answer by itself; it is a movetime search that gets no stop.
        script->hold = false;
    }
    send("go movetime 100");
    EXPECT_EQ(next_lines(1), std::vector<std::string>{"bestmove e2e4"});
    uci->wait_for_search();
    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->searches.size(), 2U);
    // The first search keeps the values from before the options were sent, an Elo of 3000 and no
    // style weight of its own, although they changed while it ran.
    EXPECT_EQ(script->searches[0].settings.elo, 3000);
    EXPECT_EQ(script->searches[0].settings.style_weight, std::nullopt);
    EXPECT_EQ(script->searches[1].settings.elo, 1900);
    EXPECT_EQ(script->searches[1].settings.style_weight, 0.1);
    // The position after d2d4 d7d5, sent while the first search was running. The en passant field
    // is a dash because no white pawn can take on d6.
    EXPECT_EQ(script->searches[1].fen, "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 0 2");
}

TEST_F(Hookup, QuitClosesTheEngineWithoutWaitingForTheSearch) {
    script->hold = true;
    // The fake ignores stop requests, so a quit that waited for the search to end would hang here.
    script->honour_stop = false;
    send("isready");
    send("go infinite");
    ASSERT_TRUE(script->wait_searches_started(1));
    EXPECT_FALSE(uci->handle_line("quit"));
    EXPECT_TRUE(log.has(log::Level::Info, "Quit"));
    {
        // The lock has to end before release(), which takes the same mutex.
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->closes, 1);
        EXPECT_EQ(script->searches_running, 1);
    }
    script->release();  // the process would have ended here; the test lets the search finish
}

TEST_F(Hookup, QuitWithoutEngineClosesNothing) {
    EXPECT_FALSE(uci->handle_line("quit"));
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->constructions, 0);
}

// The program runs without a factory for now: every search gets the first
// legal move and nothing is ever created.
TEST(HookupAbsent, WithoutFactorySearchesAnswerTheFirstLegalMove) {
    ostrimel::testing::TempDir dir;
    // The second go stands after quit and must not be read, which the single bestmove below
    // confirms.
    std::istringstream input("position startpos moves e2e4\ngo\nquit\ngo\n");
    LineCollector out;
    FrontEnd uci(input, out, Paths::at(dir.path()));
    EXPECT_EQ(uci.run(), FrontEnd::LoopEnd::Quit);
    // The loop can end while the search is still running, so the output is compared only after
    // this wait.
    uci.wait_for_search();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"readyok", "bestmove a7a5"}));
    EXPECT_FALSE(uci.has_style_engine());
}

TEST(HookupAbsent, RunEndsAtTheEndOfInput) {
    ostrimel::testing::TempDir dir;
    // The blank lines and the unknown command give no output, blanks around a command are ignored,
    // and the last line counts although no line break ends it. Two readyok lines remain.
    std::istringstream input("isready\n  \n\t\nfoo bar\n  isready  ");
    LineCollector out;
    FrontEnd uci(input, out, Paths::at(dir.path()));
    EXPECT_EQ(uci.run(), FrontEnd::LoopEnd::EndOfInput);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"readyok", "readyok"}));
}

}  // namespace
}  // namespace ostrimel::uci::testing
