/*
 * Checks the endgame table layer from three sides: the folder scan that finds the largest man
 * count, the pure ordering of move records, and probes of real four-man tables. The probe tests
 * share a fixture that opens the tables before each test body and skips when the shared data is
 * absent. A probe goes from a Board to a list of move records, and best_tb_record picks the one
 * whose move probe_syzygy should return. Log captures confirm which outcomes are reported and
 * which stay silent. The last tests cover when the tables are opened and what remains after a
 * failed open.
 */
#include "engine/tablebase.h"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/personality_fixture.h"
#include "engine/style_engine.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::engine {
namespace {

using chess::Board;
using chess::Move;
using testing::LogCapture;
using Level = log::Level;

// Dereferences the parse result without a check, so pass well-formed UCI text. No board is
// involved; the ordering tests use these moves as labels and need not have them legal anywhere.
Move mv(const char* uci) { return *Move::from_uci(uci); }

// --- Largest number of men ---------------------------------------------------

TEST(SyzygyMaxMen, CountsPieceLettersOfTableFiles) {
    testing::TempDir dir;
    // KRPvKR has three letters before the v and two after it, which gives the expected 5. The .txt
    // name has twelve piece letters and must not count, and notes.rtbw.bak ends in the wrong
    // extension.
    for (const char* name : {"KQvK.rtbw", "KRPvKR.rtbz", "KQRBNPvKQRBNP.txt", "notes.rtbw.bak", "KRRRvK.RTBW"})
        testing::write_file(dir.path() / name, "");
    EXPECT_EQ(detect_syzygy_max_men(dir.path()), 5);

    // A folder with a table extension counts like a file; deeper levels do not.
    std::filesystem::create_directory(dir.path() / "KQQQvKQ.rtbw");
    // The outer name KQQQvKQ holds 4 + 2 = 6 letters and the nested one 5 + 3 = 8. A scan that
    // went down into subfolders would report 8 instead of 6.
    testing::write_file(dir.path() / "KQQQvKQ.rtbw" / "KQQQQvKQQ.rtbz", "");
    EXPECT_EQ(detect_syzygy_max_men(dir.path()), 6);

    // A folder without tables and a path that does not exist both give 0. The second must not
    // throw, since a configured folder can be missing.
    testing::TempDir empty;
    testing::write_file(empty.path() / "README.txt", "");
    EXPECT_EQ(detect_syzygy_max_men(empty.path()), 0);
    EXPECT_EQ(detect_syzygy_max_men(empty.path() / "missing"), 0);
}

TEST(SyzygyMaxMen, SharedTablesAreFourMen) {
    // The fixture's log check and the five-man test below also depend on these tables stopping at
    // four men.
    OSTRIMEL_REQUIRE_SHARED(syzygy, "syzygy");
    EXPECT_EQ(detect_syzygy_max_men(syzygy), 4);
}

// --- Ordering ----------------------------------------------------------------

TEST(SyzygyOrdering, WinsThenDrawsThenStubbornLosses) {
    struct Case {
        const char* name;
        std::vector<TbMoveRecord> records;
        const char* best;
    };
    // The first three rows fix the size of the penalty: a repeating win in 3 loses to 6, beats 8
    // and ties with 7, so it ranks as 3 + 4 = 7. Draws take the first in list order even when a
    // later one repeats. Among losses a repeating move goes first, and within the same group the
    // larger distance is better, so -9 is chosen over -2 and also over the non-repeating -30.
    const Case cases[] = {
        {"repeating quick win costs the penalty",
         {{mv("a1a2"), 3, true}, {mv("b1b2"), 6, false}, {mv("c1c2"), 8, false}},
         "b1b2"},
        {"a repeating win still beats a slower one", {{mv("a1a2"), 8, false}, {mv("b1b2"), 3, true}}, "b1b2"},
        {"penalty ties keep generation order", {{mv("a1a2"), 7, false}, {mv("b1b2"), 3, true}}, "a1a2"},
        {"any win beats a draw", {{mv("a1a2"), 0, false}, {mv("b1b2"), 99, true}}, "b1b2"},
        {"first draw in generation order",
         {{mv("a1a2"), -5, false}, {mv("b1b2"), 0, false}, {mv("c1c2"), 0, true}},
         "b1b2"},
        {"the longest defence", {{mv("a1a2"), -3, false}, {mv("b1b2"), -20, false}, {mv("c1c2"), -7, false}}, "b1b2"},
        {"a repeating loss before any other loss",
         {{mv("a1a2"), -30, false}, {mv("b1b2"), -2, true}, {mv("c1c2"), -9, true}},
         "c1c2"},
    };
    for (const auto& c : cases) EXPECT_EQ(best_tb_record(c.records).move.uci(), c.best) << c.name;
}

// --- Probing the shared tables ----------------------------------------------

class SharedTables : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the tests can use
        // tables_ without checking it again.
        const auto path = testing::shared_data("syzygy");
        if (!path) GTEST_SKIP() << "shared data not present: ../shared/data/syzygy";
        // This capture ends with SetUp. A test that makes its own LogCapture therefore starts with
        // no opening message in it, which the test for silent missing tables needs.
        LogCapture log;
        tables_.open(path->string());
        ASSERT_TRUE(tables_.is_open());
        EXPECT_EQ(log.count(Level::Info, "Syzygy tablebases opened: " + path->string() + " (max 4 men)"), 1);
    }
    // GoogleTest builds a new fixture object per test, so a test may close these tables without
    // affecting the others.
    SyzygyTablebase tables_;
};

// Both values are seen from the side to move, as the probe's are: in the sample line below Black
// is to move and wdl is 2.
struct EpdEntry {
    std::string fen;
    int wdl = 0;
    int dtz = 0;
};

// Lines like "8/2K5/8/8/8/8/3p4/1k2N3 b - - wdl_table 2; wdl 2; dtz 1;".
std::vector<EpdEntry> read_endgame_epd(const std::filesystem::path& path) {
    std::vector<EpdEntry> entries;
    // A file that cannot be opened gives an empty list and no error here. The minimum count at the
    // end of the test is what catches that.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string placement, side, castling, ep;
        if (!(fields >> placement >> side >> castling >> ep)) continue;
        // The spaces on both sides keep the search from stopping at wdl_table, which comes earlier
        // on the line. The same five characters are skipped below, and stoi then stops at the
        // semicolon.
        const auto wdl = line.find(" wdl ");
        const auto dtz = line.find(" dtz ");
        if (wdl == std::string::npos || dtz == std::string::npos) continue;
        // EPD lines carry no move counters, so "0 1" is appended to make a full FEN with the
        // fifty-move count at zero.
        entries.push_back({placement + " " + side + " " + castling + " " + ep + " 0 1", std::stoi(line.substr(wdl + 5)),
                           std::stoi(line.substr(dtz + 5))});
    }
    return entries;
}

// Reduces a value to -1, 0 or 1. The wdl result and the dtz distance are on different scales, so
// their signs are what can be compared.
int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(SharedTables, BestMovesAgreeWithPublishedValues) {
    OSTRIMEL_REQUIRE_SHARED(epd, "suites/misc-epd/python-chess-endgame.epd");
    int probed = 0;
    for (const auto& entry : read_endgame_epd(epd)) {
        const Board board = Board::from_fen_or_throw(entry.fen);
        // Positions with more men than the tables hold are passed over before being counted, so
        // probed reflects real lookups.
        if (board.piece_count() > tables_.syzygy_max_men()) continue;
        ++probed;
        const auto root = tables_.probe_dtz(board);
        ASSERT_EQ(root.status, DtzProbe::Status::Ok) << entry.fen;
        EXPECT_EQ(root.dtz, entry.dtz) << entry.fen;

        const auto records = tables_.tb_move_records(board);
        ASSERT_TRUE(records.has_value()) << entry.fen;
        // The reference points into records, so the list has to outlive it.
        const auto& best = best_tb_record(*records);
        EXPECT_EQ(tables_.probe_syzygy(board), best.move) << entry.fen;
        // The chosen move keeps the position's result...
        EXPECT_EQ(sign(best.dtz), sign(entry.wdl)) << entry.fen << " " << best.move.uci();
        // ...and a win that needs more than one ply to zero loses one ply of it.
        if (entry.dtz > 1) {
            // With a root dtz of 5 the chosen move's record must be 4. A root dtz of 1 is left out
            // because its best move zeroes the counter or mates at once; the mate test below logs
            // dtz=1 for such a move, not 0.
            EXPECT_EQ(best.dtz, entry.dtz - 1) << entry.fen << " " << best.move.uci();
        }
    }
    // Without this floor the loop would pass with nothing compared, for example on an empty or
    // unreadable suite.
    EXPECT_GT(probed, 50);
}

TEST_F(SharedTables, MateInOneIsTheQuickestWin) {
    LogCapture log;
    const Board board = Board::from_fen_or_throw("7k/8/6K1/8/8/8/8/1Q6 w - - 0 1");
    const auto move = tables_.probe_syzygy(board);
    ASSERT_TRUE(move.has_value());
    // The move is played on a copy, since push changes the board it is called on.
    Board after = board;
    after.push(*move);
    EXPECT_TRUE(after.is_checkmate()) << move->uci();
    EXPECT_EQ(log.count(Level::Info, "Syzygy probe: Qb8# (dtz=1)"), 1);
}

TEST_F(SharedTables, FiveMenAreNotProbedAndMissingTablesAreSilent) {
    LogCapture log;
    const Board five = Board::from_fen_or_throw("8/8/8/8/3k4/8/2RPK3/3r4 w - - 0 1");
    // Guards the premise: if larger tables were installed, the checks below would no longer be
    // about a missing table.
    EXPECT_GT(five.piece_count(), tables_.syzygy_max_men());
    EXPECT_EQ(tables_.probe_dtz(five).status, DtzProbe::Status::MissingTable);
    EXPECT_FALSE(tables_.probe_syzygy(five).has_value());
    // A capture into four men has a table, the other moves do not: still no answer.
    const Board capture = Board::from_fen_or_throw("8/8/8/8/3k4/8/3PK3/2Rr4 w - - 0 1");
    EXPECT_FALSE(tables_.probe_syzygy(capture).has_value());
    // A missing table is an ordinary outcome, so it must leave no log record at any level, unlike
    // the probe error in the next test.
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SharedTables, CastlingRightsAreAProbeError) {
    LogCapture log;
    // Just four men, so the man count is no obstacle. The castling rights are what the tables
    // cannot answer, and that is logged as one warning with an empty result.
    const Board board = Board::from_fen_or_throw("r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1");
    EXPECT_FALSE(tables_.probe_syzygy(board).has_value());
    EXPECT_EQ(log.count_prefix(Level::Warning, "Syzygy probe error: "), 1);
}

TEST_F(SharedTables, RepetitionIsMarkedFromTheBoardHistory) {
    Board board = Board::from_fen_or_throw("8/8/8/8/8/2k5/8/K6Q w - - 0 1");
    // Two rounds of the same four plies bring the board back to its start. Playing h1h2 now would
    // reach a position that already arose after plies 1 and 5, while the other moves lead to new
    // ones.
    for (int i = 0; i < 2; ++i)
        for (const char* m : {"h1h2", "c3c4", "h2h1", "c4c3"}) board.push_uci(m);
    const auto records = tables_.tb_move_records(board);
    ASSERT_TRUE(records.has_value());
    for (const auto& r : *records) EXPECT_EQ(r.repeats, r.move.uci() == "h1h2") << r.move.uci();
}

TEST_F(SharedTables, ClosedTablesAnswerNothing) {
    const Board board = Board::from_fen_or_throw("7k/8/6K1/8/8/8/8/1Q6 w - - 0 1");
    // The path has to survive close(), because the reopening below reads it back from the object.
    tables_.close();
    EXPECT_FALSE(tables_.is_open());
    EXPECT_FALSE(tables_.probe_syzygy(board).has_value());
    tables_.open(tables_.syzygy_path());  // the prober's tables are reused
    EXPECT_TRUE(tables_.probe_syzygy(board).has_value());
}

// The tables open as a step of the analysis engine's start, and only then.
TEST(SyzygyOpen, TablesOpenWhileTheAnalysisEngineStarts) {
    OSTRIMEL_REQUIRE_SHARED(syzygy, "syzygy");
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    testing::TempDir nowhere;
    for (const bool engine_present : {false, true}) {
        testing::TempDir dir;
        fixture::write_personality(dir.path());
        StyleEngineOptions options;
        options.base_dir = dir.path();
        // The path inside the empty folder makes the engine start fail. The tables must then stay
        // closed although a valid table folder is passed in both rounds.
        options.engine_path = engine_present ? stockfish : nowhere.path() / "corvath.exe";
        StyleEngine engine(options);
        engine.start_engine(1, 16, syzygy.string());
        EXPECT_EQ(engine.client().ready(), engine_present);
        EXPECT_EQ(engine.tablebase().is_open(), engine_present);
        EXPECT_EQ(engine.tablebase().syzygy_max_men(), engine_present ? 4 : 0);
        engine.close();
    }
}

TEST(SyzygyOpen, MissingDirectoryIsAWarning) {
    testing::TempDir dir;
    LogCapture log;
    SyzygyTablebase tables;
    tables.open((dir.path() / "nowhere").string());
    EXPECT_FALSE(tables.is_open());
    // The requested path is kept even though opening failed. The failure gives exactly one warning
    // and no exception, and later probes return nothing.
    EXPECT_EQ(tables.syzygy_path(), (dir.path() / "nowhere").string());
    EXPECT_EQ(log.count_prefix(Level::Warning, "Could not open Syzygy tablebases: "), 1);
    EXPECT_FALSE(tables.probe_syzygy(Board::from_fen_or_throw("7k/8/6K1/8/8/8/8/1Q6 w - - 0 1")).has_value());
}

}  // namespace
}  // namespace ostrimel::engine
