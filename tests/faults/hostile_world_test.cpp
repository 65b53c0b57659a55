// Fault injection: the built engine, as a GUI drives it, facing a hostile
// world: an analysis engine that hangs, positions it cannot read, damaged
// data files and tablebases. Each case checks the answer (exactly one legal
// bestmove, or 0000 where no position is known), the time it took where a
// protocol promise is at stake, and that the process neither crashes nor
// leaves a child behind.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chess/board.h"
#include "engine/personality_fixture.h"
#include "support/fake_engine.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::uci::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Out of the fixture's book, with many legal moves.
const std::string MIDDLEGAME = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 30";

// Answers the handshake, then never answers a search: it stops reading its
// input at the first "go" (as an engine stuck in its search would).
const std::string HUNG_AT_GO = ostrimel::testing::HANDSHAKE + "on go\nsleep 100000000\n";

std::vector<int> children_of(int pid) {
    std::vector<int> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream in(task.path() / "children");
        for (int child; in >> child;) children.push_back(child);
    }
    return children;
}

bool process_alive(int pid) {
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state_at = line.rfind(')');
    return state_at != std::string::npos && line.size() > state_at + 2 && line[state_at + 2] != 'Z';
}

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Answer {
    std::string move;  // empty when none came
    long long ms = 0;  // from the reference point to the bestmove
    std::vector<std::string> lines;
};

// Reads up to the next bestmove (at most `limit`), timing from `since`.
Answer read_bestmove(EngineSession& engine, Clock::time_point since, std::chrono::milliseconds limit = 20s) {
    Answer answer;
    while (auto line = engine.next(limit)) {
        if (line->rfind("bestmove ", 0) == 0) {
            answer.move = line->substr(9);
            break;
        }
        answer.lines.push_back(*line);
    }
    answer.ms = ms_since(since);
    return answer;
}

// An engine folder with the fixture personality and the given analysis engine.
void lay_out(const EngineDir& dir, const fs::path& analysis_engine) {
    engine::fixture::write_personality(dir.path());
    fs::create_symlink(analysis_engine, dir.path() / "corvath.exe");
}

// The same with the stand-in engine, which finds its script beside the name
// it was started by.
void lay_out(const EngineDir& dir, const ostrimel::testing::FakeEngine& analysis) {
    lay_out(dir, analysis.path());
    fs::create_symlink(analysis.dir() / "corvath.exe.script", dir.path() / "corvath.exe.script");
}

int count_logged(const EngineDir& dir, const std::string& prefix) {
    int count = 0;
    for (const auto& m : dir.log_messages()) count += m.rfind(prefix, 0) == 0;
    return count;
}

// Every go is answered within the time the interface gave, from the
// fallback, although the analysis engine never answers a search; after a
// hang the engine is killed and a new one started for the next search,
// until it has hung twice in a row: then two decisions go without it, the
// next pause twice as long.
TEST(HungAnalysisEngine, EveryGoIsAnsweredInTime) {
    struct Case {
        std::string go;
        std::optional<std::chrono::milliseconds> stop_after;  // a GUI's stop that long after go
        long long limit_ms;                                   // from go (or from stop) to bestmove
    };
    // Generous bounds for loaded machines and sanitizers; a hung search used
    // to take 8 s (clock), 5 s (movetime 0) and 300 s (infinite and stop).
    const Case cases[] = {
        {"go wtime 3000 btime 3000", std::nullopt, 2500},
        {"go wtime 0 btime 0", std::nullopt, 2000},
        {"go movetime 0", std::nullopt, 2000},
        {"go movetime 300", std::nullopt, 2500},
        {"go infinite", 300ms, 1500},
    };
    ostrimel::testing::FakeEngine analysis(HUNG_AT_GO);
    EngineDir dir;
    lay_out(dir, analysis);
    const chess::Board board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    int hung_pid = 0;
    {
        EngineSession engine(dir);
        EXPECT_TRUE(engine.sync().empty());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.go);
            engine.send("position fen " + MIDDLEGAME);
            engine.send(c.go);
            auto since = Clock::now();
            if (c.stop_after) {
                std::this_thread::sleep_for(*c.stop_after);
                since = Clock::now();
                engine.send("stop");
            }
            const Answer answer = read_bestmove(engine, since);
            EXPECT_TRUE(board.parse_uci(answer.move).move) << answer.move;
            EXPECT_LT(answer.ms, c.limit_ms);
            RecordProperty(c.go + " ms", static_cast<int>(answer.ms));
            // Exactly one bestmove: nothing more is pending.
            for (const auto& line : engine.sync()) EXPECT_NE(line.rfind("bestmove", 0), 0U) << line;
        }
    }
    // Hung at the first search and killed; no time to start another on a
    // clock of 0 or in no time at all; started again and hung at movetime
    // 300, the second hang in a row, so the infinite search goes without it.
    EXPECT_EQ(count_logged(dir, "Analysis engine started"), 2);
    EXPECT_EQ(count_logged(dir, "Analysis engine did not answer stop"), 2);
    EXPECT_EQ(count_logged(dir, "Analysis engine hung 2 decisions in a row: the next 2 decisions go without it"), 1);
    {
        // The interface goes away in the middle of a hung search.
        EngineSession engine(dir);
        EXPECT_TRUE(engine.sync().empty());
        engine.send("position fen " + MIDDLEGAME);
        engine.send("go infinite");
        std::this_thread::sleep_for(300ms);
        const auto children = children_of(engine.process().pid());
        ASSERT_EQ(children.size(), 1U);
        hung_pid = children[0];
        engine.close_input();
        EXPECT_EQ(engine.exit_status(), 0);
    }
    // The hung child is ended with us, not orphaned.
    const auto deadline = Clock::now() + 5s;
    while (process_alive(hung_pid) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(hung_pid));
}

// The shipped personality (fitted: a deep search, then ten lines, then a
// short search for the line of the move played) with the given analysis
// engine.
void lay_out_shipped(const EngineDir& dir, const ostrimel::testing::FakeEngine& analysis) {
    fs::copy(ostrimel::testing::source_dir() / "data", dir.path() / "data");
    fs::create_symlink(analysis.path(), dir.path() / "corvath.exe");
    fs::create_symlink(analysis.dir() / "corvath.exe.script", dir.path() / "corvath.exe.script");
}

int count_commands(const ostrimel::testing::FakeEngine& analysis, const std::string& prefix) {
    const auto commands = analysis.commands();
    return static_cast<int>(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// All searches of one decision share its budget: once the analysis engine
// hung, the decision starts no other search and no new engine, so a game on
// a short clock is not lost to a hung engine. The clock goes down by the
// time each move took, as a GUI keeps it.
TEST(HungAnalysisEngine, ADecisionsSearchesShareOneBudget) {
    struct Case {
        long long clock_ms;
        int moves;
    };
    const Case cases[] = {{3000, 3}, {1000, 2}, {500, 1}};
    const chess::Board board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock_ms);
        ostrimel::testing::FakeEngine analysis(HUNG_AT_GO);
        EngineDir dir;
        lay_out_shipped(dir, analysis);
        {
            EngineSession engine(dir);
            EXPECT_TRUE(engine.sync().empty());
            long long clock_ms = c.clock_ms;
            for (int move = 0; move < c.moves; ++move) {
                engine.send("position fen " + MIDDLEGAME);
                engine.send(fmt::format("go wtime {} btime {}", clock_ms, clock_ms));
                const Answer answer = read_bestmove(engine, Clock::now());
                EXPECT_TRUE(board.parse_uci(answer.move).move) << answer.move;
                // Within the clock; before, each move took about 4.2 s.
                EXPECT_LT(answer.ms, clock_ms) << "move " << move + 1;
                RecordProperty(fmt::format("clock {} move {} ms", c.clock_ms, move + 1), static_cast<int>(answer.ms));
                clock_ms -= answer.ms;
            }
            engine.send("quit");
            EXPECT_EQ(engine.exit_status(), 0);
        }
        // At most one search and one engine per decision: the one started at
        // isready, then a new one at a next decision where its start fits in
        // the move's time, never one within a decision; after two hangs in a
        // row the engine rests.
        const int searches = count_commands(analysis, "go ");
        EXPECT_GE(searches, 1);
        EXPECT_LE(searches, std::min(c.moves, 2));
        EXPECT_EQ(count_logged(dir, "Analysis engine started"), searches);
        EXPECT_EQ(count_logged(dir, "Analysis engine did not answer stop"), searches);
    }
}

// An analysis engine's lines reach the interface only as lines a GUI can
// read, at a rate it can take: a flood of a few hundred thousand lines in
// one search used to be relayed line for line, malformed numbers as they
// came.
TEST(LyingAnalysisEngine, ItsLinesReachTheInterfaceCheckedAndBounded) {
    ostrimel::testing::FakeEngine analysis(ostrimel::testing::HANDSHAKE +
                                           "on go\n"
                                           "say info depth -5 score cp 5 pv f1d3\n"
                                           "say info depth 3 score cp 99999999999999999999 pv f1d3\n"
                                           "say info depth 3 score cp NaN pv f1d3\n"
                                           "say info depth 4 score cp 20 pv\n"
                                           "say info depth 4 score cp 21 pv f1d3 a1a1\n"
                                           "flood 300000 info depth 5 multipv 1 score cp 10 nodes 5 pv f1d3\n"
                                           "say bestmove f1d3\n");
    EngineDir dir;
    lay_out(dir, analysis);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    engine.send("position fen " + MIDDLEGAME);
    engine.send("go movetime 3000");
    const Answer answer = read_bestmove(engine, Clock::now());
    EXPECT_EQ(answer.move, "f1d3");
    EXPECT_LT(answer.lines.size(), 3000U);
    RecordProperty("lines relayed", static_cast<int>(answer.lines.size()));
    const auto relayed = [&](const std::string& line) {
        return std::find(answer.lines.begin(), answer.lines.end(), line) != answer.lines.end();
    };
    EXPECT_TRUE(relayed("info depth 4 score cp 20")) << "a variation without a move is left out";
    EXPECT_TRUE(relayed("info depth 4 score cp 21 pv f1d3")) << "a variation is cut at its first illegal move";
    for (const std::string& line : answer.lines) {
        EXPECT_EQ(line.find("-5"), std::string::npos) << line;
        EXPECT_EQ(line.find("99999"), std::string::npos) << line;
        EXPECT_EQ(line.find("NaN"), std::string::npos) << line;
    }
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
}

// A whole game against an analysis engine hung for good, the engine playing
// both sides as a GUI would send them (the game's moves, both clocks going
// down by the time each move took, the increment added): it ends by the
// rules or at the ply cap, never on time. A hung engine used to lose on
// time after 11-20 moves at 3 s + 0.1 s and after 3-4 at 0.5 s.
TEST(HungAnalysisEngine, AWholeGameIsPlayedOnAShortClockWithoutLosingOnTime) {
    struct Case {
        long long clock_ms;
        long long increment_ms;
    };
    for (const Case c : {Case{3000, 100}, Case{500, 0}}) {
        SCOPED_TRACE(fmt::format("{}+{}", c.clock_ms, c.increment_ms));
        ostrimel::testing::FakeEngine analysis(HUNG_AT_GO);
        EngineDir dir;
        lay_out_shipped(dir, analysis);
        EngineSession engine(dir);
        EXPECT_TRUE(engine.sync().empty());
        chess::Board board;
        std::string moves;
        long long clocks[2] = {c.clock_ms, c.clock_ms};
        int plies = 0;
        for (; plies < 300 && !board.is_game_over() && !board.is_repetition(3) && board.halfmove_clock() < 100;
             ++plies) {
            const int side = board.turn() == chess::Color::White ? 0 : 1;
            engine.send("position startpos" + (moves.empty() ? "" : " moves" + moves));
            engine.send(fmt::format("go wtime {} btime {} winc {} binc {}", clocks[0], clocks[1], c.increment_ms,
                                    c.increment_ms));
            const Answer answer = read_bestmove(engine, Clock::now());
            const auto parsed = board.parse_uci(answer.move);
            ASSERT_TRUE(parsed.move) << "ply " << plies + 1 << ": " << answer.move;
            clocks[side] -= answer.ms;
            ASSERT_GT(clocks[side], 0) << "lost on time at ply " << plies + 1;
            clocks[side] += c.increment_ms;
            board.push(*parsed.move);
            moves += " " + answer.move;
        }
        RecordProperty(fmt::format("{}+{} plies", c.clock_ms, c.increment_ms), plies);
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
    }
}

// Killed outright, we run no code to end the analysis engine, and a hung
// one does not end at the end of its input: it must end with us all the same.
TEST(HungAnalysisEngine, EndsWhenWeAreKilled) {
    ostrimel::testing::FakeEngine analysis(HUNG_AT_GO);
    EngineDir dir;
    lay_out(dir, analysis);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    engine.send("position fen " + MIDDLEGAME);
    engine.send("go infinite");
    std::this_thread::sleep_for(300ms);
    const auto children = children_of(engine.process().pid());
    ASSERT_EQ(children.size(), 1U);
    ::kill(engine.process().pid(), SIGKILL);
    EXPECT_EQ(engine.exit_status(), 128 + SIGKILL);
    const auto deadline = Clock::now() + 5s;
    while (process_alive(children[0]) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(children[0]));
    if (process_alive(children[0])) ::kill(children[0], SIGKILL);  // the orphan, not left behind by the test
}

// A go while a hung search runs neither waits for it nor answers twice:
// the command loop stays free (isready at once), the earlier search answers
// first, then the new one.
TEST(HungAnalysisEngine, ANewGoDoesNotBlockTheCommandLoop) {
    ostrimel::testing::FakeEngine analysis(HUNG_AT_GO);
    EngineDir dir;
    lay_out(dir, analysis);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    engine.send("position fen " + MIDDLEGAME);
    engine.send("go infinite");
    std::this_thread::sleep_for(300ms);
    engine.send("go infinite");
    const auto asked = Clock::now();
    engine.send("isready");
    std::vector<std::string> lines;
    while (auto line = engine.next(10s)) {
        lines.push_back(*line);
        if (*line == "readyok") break;
    }
    EXPECT_LT(ms_since(asked), 300);
    EXPECT_EQ(lines.back(), "readyok");
    const auto stopped = Clock::now();
    engine.send("stop");
    int answers = 0;
    for (const auto& line : lines) answers += line.rfind("bestmove ", 0) == 0;
    while (answers < 2) {
        const Answer answer = read_bestmove(engine, stopped);
        if (answer.move.empty()) break;
        ++answers;
    }
    EXPECT_EQ(answers, 2);
    EXPECT_LT(ms_since(stopped), 3000);
    for (const auto& line : engine.sync()) EXPECT_NE(line.rfind("bestmove", 0), 0U) << line;
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
    EXPECT_EQ(count_logged(dir, "Analysis engine did not answer stop"), 2);
}

// With the real analysis engine, a zero time is no endless search.
TEST(RealAnalysisEngine, ZeroTimesAnswerAtOnce) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    EngineDir dir;
    lay_out(dir, stockfish);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    const chess::Board board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    for (const std::string go : {"go movetime 0", "go wtime 0 btime 0"}) {
        SCOPED_TRACE(go);
        engine.send("position fen " + MIDDLEGAME);
        engine.send(go);
        const Answer answer = read_bestmove(engine, Clock::now());
        EXPECT_TRUE(board.parse_uci(answer.move).move) << answer.move;
        // It used to wait 5 s for an engine that read zero as no limit.
        EXPECT_LT(answer.ms, 2000);
        RecordProperty(go + " ms", static_cast<int>(answer.ms));
    }
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
}

// Positions as GUIs and EPD files send them are taken; one that is really
// invalid is reported and answered with the null move, never with a move
// of the position before it.
TEST(Positions, EveryLegalFenIsTakenAndAnInvalidOneAnswersTheNullMove) {
    struct Case {
        std::string fen;
        std::string expected_fen;  // "" for a position that must be refused
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 0",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 3 1000001",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 3 1000000"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 5",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 5 1"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR x KQkq -", ""},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP w KQkq - 0 1", ""},
        {"4k3/8/8/8/8/8/8/4K2k b - - 0 1", ""},
    };
    EngineDir dir;
    EngineSession engine(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        engine.send("position startpos");
        engine.send("position fen " + c.fen);
        engine.send("go wtime 1000 btime 1000");
        std::vector<std::string> before;
        std::string move;
        while (auto line = engine.next()) {
            if (line->rfind("bestmove ", 0) == 0) {
                move = line->substr(9);
                break;
            }
            if (!EngineSession::is_setup_report(*line) && *line != "readyok") before.push_back(*line);
        }
        if (c.expected_fen.empty()) {
            EXPECT_EQ(move, "0000");
            ASSERT_EQ(before.size(), 1U);
            EXPECT_EQ(before[0].rfind("info string invalid position: ", 0), 0U) << before[0];
        } else {
            EXPECT_TRUE(before.empty());
            const chess::Board board = chess::Board::from_fen_or_throw(c.expected_fen);
            EXPECT_TRUE(board.parse_uci(move).move) << move;
            engine.send("d");
            EXPECT_EQ(engine.next_lines(9).at(8), "Fen: " + c.expected_fen);
        }
    }
    // A readable position afterwards is played again.
    engine.send("position startpos moves e2e4");
    engine.send("go wtime 1000 btime 1000");
    const Answer answer = read_bestmove(engine, Clock::now());
    EXPECT_TRUE(chess::Board::from_fen_or_throw(engine::fixture::AFTER_E4_FEN).parse_uci(answer.move).move)
        << answer.move;
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
}

// A damaged download of a tablebase (the header kept, the body random)
// used to abort or crash the engine at its first probe. Now the damaged
// file fails its checksum when the tables open, positions that need it are
// left to the analysis engine, and the other tables still answer.
TEST(DamagedFiles, ACorruptTablebaseIsNeverProbed) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    OSTRIMEL_REQUIRE_SHARED(syzygy, "syzygy");
    struct Case {
        std::string corrupt;  // the file spoiled in the copy
        std::string fen;
        bool probed;  // whether the position is still played from the tables
    };
    const Case cases[] = {
        {"KQvK.rtbw", "8/8/8/4k3/8/8/8/KQ6 w - - 0 60", false},
        {"KQvK.rtbz", "8/8/8/4k3/8/8/8/KQ6 w - - 0 60", false},
        // A capture there leads into the damaged table.
        {"KQvK.rtbw", "8/8/8/4k3/8/8/1r6/KQ6 w - - 0 60", false},
        {"KRvK.rtbw", "8/8/8/4k3/8/8/8/KQ6 w - - 0 60", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corrupt + " " + c.fen);
        ostrimel::testing::TempDir tables;
        for (const auto& entry : fs::directory_iterator(syzygy)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".rtbw" || ext == ".rtbz") fs::copy_file(entry.path(), tables.path() / entry.path().filename());
        }
        const fs::path spoiled = tables.path() / c.corrupt;
        fs::permissions(spoiled, fs::perms::owner_write, fs::perm_options::add);
        std::string bytes = ostrimel::testing::read_file(spoiled);
        std::uint32_t noise = 12345;
        for (std::size_t i = 16; i < bytes.size(); ++i) {
            noise = noise * 1103515245U + 12345U;
            bytes[i] = static_cast<char>(noise >> 16);
        }
        ostrimel::testing::write_file(spoiled, bytes);

        EngineDir dir;
        lay_out(dir, stockfish);
        EngineSession engine(dir);
        engine.send("setoption name SyzygyPath value " + tables.path().string());
        EXPECT_TRUE(engine.sync().empty());
        engine.send("position fen " + c.fen);
        // A node count, not a time: given the time on a fast machine the
        // search finds the mate or a won score, whose shortcuts come before
        // the tables, and the count below would depend on the machine.
        engine.send("go nodes 20000");
        const Answer answer = read_bestmove(engine, Clock::now());
        EXPECT_TRUE(chess::Board::from_fen_or_throw(c.fen).parse_uci(answer.move).move) << answer.move;
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
        EXPECT_EQ(count_logged(dir, "Syzygy table " + spoiled.string() + " fails its checksum"), 1);
        EXPECT_EQ(count_logged(dir, "TABLEBASE ("), c.probed ? 1 : 0);
    }
}

// Damaged personality documents: each is refused with a warning that names
// it, and the engine starts and plays all the same.
TEST(DamagedFiles, GarbageInAnyConfigDocumentIsReported) {
    const std::string documents[] = {"enhanced_formula",    "causality",       "patterns",
                                     "sequences",           "style_rules",     "db_style_rules",
                                     "comprehensive_style", "decision_formula"};
    // Nesting 100,000 deep inside a member used to crash the engine at isready.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string garbages[] = {"{\"unclosed\": [1, 2",
                                    "{\"piece_squares\": " + deep + ", \"harmonics_weights\": " + deep + "}"};
    for (const auto& garbage : garbages) {
        EngineDir dir;
        engine::fixture::Personality personality;
        personality.enhanced_formula = false;
        for (const auto& key : documents) personality.config.emplace_back(key, garbage);
        engine::fixture::write_personality(dir.path(), personality);
        EngineSession engine(dir);
        EXPECT_TRUE(engine.sync().empty());
        engine.send("position startpos moves e2e4");
        engine.send("go movetime 100");
        const Answer answer = read_bestmove(engine, Clock::now());
        EXPECT_TRUE(chess::Board::from_fen_or_throw(engine::fixture::AFTER_E4_FEN).parse_uci(answer.move).move);
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
        const auto records = dir.log_records();
        for (const auto& key : documents) {
            SCOPED_TRACE(key);
            const bool reported = std::any_of(records.begin(), records.end(), [&](const EngineDir::Record& r) {
                return r.level != "INFO" && r.message.find(key) != std::string::npos;
            });
            EXPECT_TRUE(reported);
        }
        EXPECT_EQ(count_logged(dir, "Style engine initialized"), 1);
    }
}

// An empty or random opening book is left out with a warning.
TEST(DamagedFiles, EmptyOrRandomBooksAreReported) {
    std::string random(16 * 64, '\0');
    std::uint32_t noise = 777;
    for (auto& byte : random) {
        noise = noise * 1103515245U + 12345U;
        byte = static_cast<char>(noise >> 16);
    }
    for (const std::string& content : {std::string(), random}) {
        EngineDir dir;
        engine::fixture::write_personality(dir.path());
        ostrimel::testing::write_file(dir.path() / "data" / "ostrimel_opening.bin", content);
        EngineSession engine(dir);
        EXPECT_TRUE(engine.sync().empty());
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
        const std::string book = (dir.path() / "data" / "ostrimel_opening.bin").string();
        EXPECT_EQ(count_logged(dir, "Polyglot book " + book + " left out: "), 1) << content.size();
        EXPECT_EQ(count_logged(dir, "Polyglot opening book loaded"), 0);
    }
}

}  // namespace
}  // namespace ostrimel::uci::testing
