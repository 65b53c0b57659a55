/*
 * Checks the functions that open a personality database and look things up in it, each against a
 * small SQLite file built in a temporary directory. A test writes schema and rows through one
 * connection, reopens the file with open_personality_database, and passes the resulting Database
 * to the lookups. Much of the checking concerns telling apart kinds of absence: a missing table, a
 * missing row, a NULL and an unreadable text have different outcomes depending on the function.
 * The opening tests also cover locks held by other connections and that the file on disk stays as
 * it was.
 */
#include "knowledge/personality_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.h"
#include "support/test_support.h"

namespace ostrimel::knowledge {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// The metadata value column has no declared type, so SQLite stores each value in the class it was
// given: 40 stays an integer and '24' stays text. The ply limit test depends on this; a TEXT
// column would turn its numbers into text before they were read.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT);
CREATE TABLE metadata (key TEXT PRIMARY KEY, value);
CREATE TABLE opening_book (fen TEXT PRIMARY KEY, moves_json TEXT);
CREATE TABLE player_moves (fen_hash TEXT PRIMARY KEY, moves_json TEXT);
CREATE TABLE strategic_plans (id INTEGER PRIMARY KEY, structure_hash TEXT, pawn_hash TEXT,
                              pawn_structure TEXT, plan_json TEXT);
)sql";

// A personality database built with plain SQL, then reopened the way the
// engine opens it.
std::filesystem::path make_db(const TempDir& dir, std::string_view rows = "", std::string_view schema = SCHEMA) {
    // The writing connection is local and is gone once the path is returned, so it cannot hold a
    // lock when the test reopens the file. The file lives in the caller's TempDir, which has to
    // outlast every use of the path.
    const auto path = dir.path() / "ostrimel.db";
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(schema);
    db.execute(rows);
    return path;
}

// Collects log messages as "LEVEL text" for as long as it lives. The sink keeps a pointer to this
// object, so it must not be copied or moved, and it has to be created before the action whose
// messages are wanted.
struct CapturedLog {
    CapturedLog() {
        log::set_test_sink([this](log::Level level, std::string_view message) {
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(message));
        });
    }
    // The destructor body runs before the members are destroyed, so the sink is gone before the
    // lines it writes to. It clears the sink altogether rather than restoring an earlier one, so
    // captures should not be nested.
    ~CapturedLog() { log::set_test_sink(nullptr); }
    std::vector<std::string> lines;
};

// A directory iterator gives names in no fixed order; sorting makes the result comparable with a
// fixed list.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// SQLite reports the journal mode "memory" for an in-memory database, which shows that the queries
// run on a copy and not on the file. The directory is listed while the database is still open,
// when side files would be present.
TEST(PersonalityDb, ReadsTheFileIntoMemoryAndLogsThePath) {
    TempDir dir;
    const auto path = make_db(dir, "INSERT INTO config VALUES ('patterns', '{\"a\": 1}');");
    CapturedLog log;
    const Database db = open_personality_database(path);
    EXPECT_EQ(db.query_text("PRAGMA journal_mode"), "memory");
    EXPECT_EQ(load_config(db, "patterns"), Json::parse(R"({"a": 1})"));
    EXPECT_THAT(log.lines, ::testing::ElementsAre("INFO Database opened: " + path.string()));
    EXPECT_THAT(files_in(dir.path()), ::testing::ElementsAre("ostrimel.db")) << "no journal, WAL or shm file";
}

// A writer committing holds the lock for a moment: the copy waits for it.
// One that keeps the lock (a shell left inside a transaction) does not stop
// the engine: the file is then read without locking, and no later lookup
// waits for it either.
TEST(PersonalityDb, AnotherConnectionsLockIsWaitedForOrReadAround) {
    for (const auto hold : {std::chrono::milliseconds(200), std::chrono::milliseconds(2500)}) {
        SCOPED_TRACE(hold.count());
        TempDir dir;
        const auto path = make_db(dir,
                                  "INSERT INTO config VALUES ('patterns', '{\"a\": 1}');"
                                  "INSERT INTO player_moves VALUES ('k_w_-_-', '[]');");
        // The exclusive transaction keeps other connections from reading the file in the normal
        // way until the COMMIT on the other thread.
        Database holder(path);
        holder.execute("BEGIN EXCLUSIVE");
        // The thread is declared after the connection it uses, so at the end of each round it is
        // joined first and the COMMIT is done before the connection closes. The main thread leaves
        // the holder alone once the thread has started.
        std::jthread release([&holder, hold] {
            std::this_thread::sleep_for(hold);
            holder.execute("COMMIT");
        });
        CapturedLog log;
        const auto started = std::chrono::steady_clock::now();
        const Database db = open_personality_database(path);
        EXPECT_EQ(load_config(db, "patterns"), Json::parse(R"({"a": 1})"));
        EXPECT_EQ(lookup_player_moves(db, "k_w_-_-"), "[]");
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Which outcome to expect is derived from the wait constant and not fixed per case, so the
        // checks follow if the constant changes, as long as the two hold times still lie on either
        // side of it.
        const bool kept = hold > std::chrono::milliseconds(Database::COPY_LOCK_WAIT_MS);
        if (kept) {
            // Finishing in less than the hold time means that opening and both lookups were done
            // before the lock was released.
            EXPECT_LT(elapsed, hold) << "read while the other connection still held its lock";
        }
        // The normal line about opening is logged either way; reading without locking puts one
        // warning ahead of it.
        EXPECT_EQ(log.lines.size(), kept ? 2u : 1u);
        if (kept) {
            EXPECT_THAT(log.lines[0], ::testing::StartsWith("WARNING Personality database read without locking: "));
        }
    }
}

TEST(PersonalityDb, AFileThatIsNoDatabaseOrIsMissingFailsToOpen) {
    TempDir dir;
    // The padding makes the file longer than SQLite's 100-byte header and its smallest page of 512
    // bytes, so it is refused for its content and not for being short.
    testing::write_file(dir.path() / "bad.db", "this is not an SQLite file, just some text" + std::string(600, '.'));
    EXPECT_THROW(open_personality_database(dir.path() / "bad.db"), DatabaseError);
    EXPECT_THROW(open_personality_database(dir.path() / "absent.db"), DatabaseError);
    // SQLite can create a missing file on opening; a wrong path must give an error and not leave
    // an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.db"));
}

// load_config answers an empty object for a missing row, a NULL, an empty text and invalid JSON
// alike, so its callers cannot tell these apart. Valid JSON is returned as it is, including an
// array at the top level.
TEST(PersonalityDb, ConfigDocumentsFallBackToAnEmptyObject) {
    TempDir dir;
    const Database db = open_personality_database(make_db(dir, R"sql(
        INSERT INTO config VALUES ('patterns', '{"a": 1, "b": [2]}');
        INSERT INTO config VALUES ('sequences', '[1, 2]');
        INSERT INTO config VALUES ('style_rules', '{"quiet": 1.3');
        INSERT INTO config VALUES ('db_style_rules', NULL);
        INSERT INTO config VALUES ('decision_formula', '');
    )sql"));
    const std::pair<std::string, Json> cases[] = {
        {"patterns", Json::parse(R"({"a": 1, "b": [2]})")},
        {"sequences", Json::array({1, 2})},
        {"style_rules", Json::object()},          // not valid JSON
        {"db_style_rules", Json::object()},       // NULL text
        {"decision_formula", Json::object()},     // empty text
        {"comprehensive_style", Json::object()},  // no row
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(load_config(db, key), expected) << key;
    EXPECT_EQ(load_config(db, "patterns").begin().key(), "a") << "member order is kept";
}

// read_config_text hands back the stored text without parsing it, and an empty optional only when
// there is no row. A caller that must treat a damaged document differently from an absent one
// needs this function, since load_config gives an empty object for both.
TEST(PersonalityDb, FixedDocumentsTellAMissingRowFromABadText) {
    TempDir dir;
    const Database db =
        open_personality_database(make_db(dir, "INSERT INTO config VALUES ('enhanced_formula', 'not json');"));
    EXPECT_EQ(read_config_text(db, "enhanced_formula"), "not json");
    EXPECT_EQ(read_config_text(db, "causality"), std::nullopt);
}

TEST(PersonalityDb, OpeningBookMaxPlyAcceptsWholeNumbersInAnyStorageClass) {
    // The first member is an SQL literal pasted into the INSERT, so its quotes decide the storage
    // class; an empty string means no row is written, which gives the default of 32. A stored real
    // is cut to its whole part, 33.9 to 33, and zero or negative values pass through unchanged.
    const std::pair<std::string, int> cases[] = {
        {"", 32}, {"40", 40}, {"'24'", 24}, {"' 24 '", 24}, {"33.9", 33}, {"0", 0}, {"'-2'", -2},
    };
    for (const auto& [value, expected] : cases) {
        TempDir dir;
        const std::string row =
            value.empty() ? "" : "INSERT INTO metadata VALUES ('opening_book_max_ply', " + value + ");";
        const Database db = open_personality_database(make_db(dir, row));
        EXPECT_EQ(read_opening_book_max_ply(db), expected) << value;
    }
    // The default serves only when the row is missing: a row that is present but holds NULL, a
    // blob or unsuitable text is an error. Text is held to a stricter rule than a real, so '32.5'
    // fails where 33.9 is accepted.
    for (const std::string bad : {"'abc'", "'32.5'", "NULL", "X'20'"}) {
        TempDir dir;
        const Database db = open_personality_database(
            make_db(dir, "INSERT INTO metadata VALUES ('opening_book_max_ply', " + bad + ");"));
        EXPECT_THROW(read_opening_book_max_ply(db), DatabaseError) << bad;
    }
}

TEST(PersonalityDb, EmptyTablesCountZeroAndFindNothing) {
    TempDir dir;
    const Database db = open_personality_database(make_db(dir));
    for (const Table table : {Table::OpeningBook, Table::PlayerMoves, Table::StrategicPlans})
        EXPECT_EQ(count_rows(db, table), 0);
    // The two tables use different spellings of a position: the opening book key joins the fields
    // with spaces, the player moves key with underscores.
    EXPECT_EQ(lookup_opening_book(db, "8/8/8/8/8/8/8/8 w - -"), std::nullopt);
    EXPECT_EQ(lookup_player_moves(db, "8/8/8/8/8/8/8/8_w_-_-"), std::nullopt);
    EXPECT_TRUE(lookup_strategic_plans(db, PlanKey::StructureHash, "_e1").empty());
    EXPECT_EQ(read_opening_book_max_ply(db), 32);
}

TEST(PersonalityDb, LookupsMatchExactlyAndHonourTheRowLimits) {
    TempDir dir;
    std::string rows = R"sql(
        INSERT INTO opening_book VALUES ('k b KQkq -', '{"e4": 3}');
        INSERT INTO opening_book VALUES ('k b KQkq - 0 1', '{"d4": 1}');
        INSERT INTO player_moves VALUES ('k_b_KQkq_-', '[{"move_san": "Nf3"}]');
        INSERT INTO player_moves VALUES ('k_w_-_-', NULL);
    )sql";
    // All 120 rows share the same three keys, so each kind of lookup finds the full set and the
    // result size is the row limit itself: 100 for the two hash keys, 50 for the pawn structure.
    // count_rows has no such limit and reports 120.
    for (int i = 0; i < 120; ++i)
        rows +=
            "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES "
            "('a2b2_g1', 'a2b2', 'open', '{\"i\": " +
            std::to_string(i) + "}');";
    const Database db = open_personality_database(make_db(dir, rows));
    EXPECT_EQ(lookup_opening_book(db, "k b KQkq -"), R"({"e4": 3})");
    // The longer key begins with the shorter one, yet each finds its own row, so keys are compared
    // whole and not by prefix.
    EXPECT_EQ(lookup_opening_book(db, "k b KQkq - 0 1"), R"({"d4": 1})");
    EXPECT_EQ(lookup_opening_book(db, "K b KQkq -"), std::nullopt) << "keys compare case-sensitively";
    EXPECT_EQ(lookup_player_moves(db, "k_b_KQkq_-"), R"([{"move_san": "Nf3"}])");
    EXPECT_EQ(lookup_player_moves(db, "k_w_-_-"), std::nullopt) << "a NULL text is no entry";
    EXPECT_EQ(lookup_strategic_plans(db, PlanKey::StructureHash, "a2b2_g1").size(), 100u);
    EXPECT_EQ(lookup_strategic_plans(db, PlanKey::PawnHash, "a2b2").size(), 100u);
    EXPECT_EQ(lookup_strategic_plans(db, PlanKey::PawnStructure, "open").size(), 50u);
    // The quote is part of the key being compared. Were the key pasted into the statement, the
    // condition would hold for every row and the result would not be empty.
    EXPECT_TRUE(lookup_strategic_plans(db, PlanKey::PawnHash, "a2b2' OR '1'='1").empty());
    EXPECT_EQ(count_rows(db, Table::StrategicPlans), 120);
}

// A NULL plan is an error, unlike a NULL in player_moves, which counts as no entry. One such row
// fails the whole lookup.
TEST(PersonalityDb, ANullPlanFailsTheLookup) {
    TempDir dir;
    const Database db = open_personality_database(
        make_db(dir,
                "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) "
                "VALUES ('_g8', '', 'open', NULL);"));
    EXPECT_THROW(lookup_strategic_plans(db, PlanKey::StructureHash, "_g8"), DatabaseError);
}

// Opening succeeds without any of the expected tables; the error comes from the first statement
// that needs one. An absent table is therefore never mistaken for an empty one, which gives zero
// counts and empty results.
TEST(PersonalityDb, MissingTablesFailTheStatementThatTouchesThem) {
    TempDir dir;
    const Database db = open_personality_database(make_db(dir, "", "CREATE TABLE unrelated (x);"));
    EXPECT_THROW(load_config(db, "patterns"), DatabaseError);
    EXPECT_THROW(read_config_text(db, "enhanced_formula"), DatabaseError);
    EXPECT_THROW(read_opening_book_max_ply(db), DatabaseError);
    EXPECT_THROW(count_rows(db, Table::PlayerMoves), DatabaseError);
    EXPECT_THROW(lookup_opening_book(db, "x"), DatabaseError);
    EXPECT_THROW(lookup_strategic_plans(db, PlanKey::PawnStructure, "open"), DatabaseError);
}

TEST(PersonalityDb, ReadingNeverChangesTheFile) {
    TempDir dir;
    const auto path = make_db(dir,
                              "INSERT INTO config VALUES ('patterns', '{}');"
                              "INSERT INTO player_moves VALUES ('k_w_-_-', '[]');");
    const std::string before = testing::read_file(path);
    {
        const Database db = open_personality_database(path);
        static_cast<void>(load_config(db, "patterns"));
        static_cast<void>(read_opening_book_max_ply(db));
        static_cast<void>(count_rows(db, Table::OpeningBook));
        static_cast<void>(lookup_player_moves(db, "k_w_-_-"));
        static_cast<void>(lookup_strategic_plans(db, PlanKey::PawnHash, ""));
    }
    EXPECT_EQ(testing::read_file(path), before);
}

// These functions produce the position keys: both drop the two move counters, so positions that
// differ only in those share a key. Despite its name, fen_hash returns readable text, the four
// fields joined with underscores. A FEN with fewer than four fields is refused, because a
// shortened key would simply find nothing.
TEST(KeyTexts, TextFormsJoinTheFirstFourFields) {
    const std::string fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    EXPECT_EQ(four_field_fen(std::string_view(fen)), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -");
    EXPECT_EQ(fen_hash(std::string_view(fen)), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR_b_KQkq_-");
    EXPECT_THROW(four_field_fen(std::string_view("8/8/8/8/8/8/8/8 w")), std::invalid_argument);
}

}  // namespace
}  // namespace ostrimel::knowledge
