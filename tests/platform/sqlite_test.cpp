/*
 * Exercises the Database and Statement wrappers on files in temporary directories. Most tests
 * start from one small fixture, prepare a statement, bind its parameters, step to a row and then
 * read columns. Parameters are numbered from 1 and columns from 0. The remaining tests cover files
 * that are missing or are no database, and faults must surface as DatabaseError.
 */
#include "platform/sqlite.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ostrimel {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Returns the connection still open, so a test can go on using it without opening the file again.
Database make_fixture(const std::filesystem::path& path) {
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(
        "CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT);"
        "CREATE TABLE mixed (i INTEGER, r REAL, t TEXT, n TEXT);"
        "INSERT INTO mixed VALUES (7, 2.5, 'seven', NULL);");
    Statement insert = db.prepare("INSERT INTO config (key, value_json) VALUES (?, ?)");
    insert.bind_text(1, "it's'; DROP TABLE config; --").bind_text(2, "{\"a\": 1}");
    // step() returns true only when there is a row to read. An insert yields none, but it still
    // has to be stepped to run.
    EXPECT_FALSE(insert.step());
    return db;
}

TEST(Sqlite, BoundTextIsDataNeverSql) {
    TempDir dir;
    const Database db = make_fixture(dir.path() / "p.db");
    Statement select = db.prepare("SELECT value_json FROM config WHERE key = ?");
    select.bind_text(1, "it's'; DROP TABLE config; --");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_text(0), "{\"a\": 1}");
    // The key is unique, so a second step finds no row. The statement must then be reset before it
    // can run again from the start.
    EXPECT_FALSE(select.step());
    select.reset();
    ASSERT_TRUE(select.step()) << "reset keeps the binding";
    // The count of one shows that the table outlived the key text that reads like a DROP
    // statement.
    EXPECT_EQ(db.query_text("SELECT COUNT(*) FROM config"), "1");
}

TEST(Sqlite, ColumnsReportTheirStorageClass) {
    TempDir dir;
    const Database db = make_fixture(dir.path() / "p.db");
    Statement stmt = db.prepare("SELECT i, r, t, n FROM mixed");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.column_count(), 4);
    EXPECT_EQ(stmt.column_type(0), ColumnType::Integer);
    EXPECT_EQ(stmt.column_int(0), 7);
    EXPECT_EQ(stmt.column_type(1), ColumnType::Real);
    EXPECT_DOUBLE_EQ(stmt.column_double(1), 2.5);
    EXPECT_EQ(stmt.column_text(2), "seven");
    EXPECT_TRUE(stmt.column_is_null(3));
    // Four columns are numbered 0 to 3, so 4 is the first index out of range.
    EXPECT_THROW(static_cast<void>(stmt.column_text(4)), DatabaseError);
}

TEST(Sqlite, FaultsCarrySqlitesMessage) {
    TempDir dir;
    const Database db = make_fixture(dir.path() / "p.db");
    try {
        // Names are resolved when a statement is prepared, so the fault shows without a step.
        static_cast<void>(db.prepare("SELECT value FROM metadata WHERE key = 'x'"));
        FAIL() << "missing table accepted";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such table: metadata"));
    }
    try {
        static_cast<void>(db.prepare("SELECT nope FROM config"));
        FAIL() << "missing column accepted";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such column: nope"));
    }
}

TEST(Sqlite, AFileThatIsNoDatabaseFailsAtItsFirstStatement) {
    TempDir dir;
    const auto path = dir.path() / "corrupt.db";
    testing::write_file(path, std::string(4096, 'x'));
    // SQLite reads the file header lazily, so opening succeeds and the first query reports the
    // fault.
    const Database db(path);
    try {
        static_cast<void>(db.query_text("SELECT COUNT(*) FROM config"));
        FAIL() << "corrupt file accepted";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("file is not a database"));
    }
}

TEST(Sqlite, OpeningAMissingFileFailsAndCreatesNothing) {
    TempDir dir;
    const auto path = dir.path() / "absent.db";
    EXPECT_THROW(Database db(path), DatabaseError);
    // Neither the default mode nor read-only may create the file, which the check below confirms.
    EXPECT_THROW(Database db(path, Database::Mode::ReadOnly), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Sqlite, AConnectionOpenedOnOneThreadServesAnother) {
    TempDir dir;
    const Database db = make_fixture(dir.path() / "p.db");
    std::optional<std::string> seen;
    std::thread worker([&] { seen = db.query_text("SELECT t FROM mixed"); });
    // Joining before the comparison makes the worker's write to seen visible here.
    worker.join();
    EXPECT_EQ(seen, "seven");
}

TEST(Sqlite, AClosedDatabaseRefusesStatements) {
    TempDir dir;
    Database db = make_fixture(dir.path() / "p.db");
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_THROW(static_cast<void>(db.prepare("SELECT 1")), DatabaseError);
}

}  // namespace
}  // namespace ostrimel
