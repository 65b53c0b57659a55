// Personality databases built by the matcher tests: the five tables, with
// rows added as plain SQL, in a temporary directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "knowledge/personality_db.h"
#include "platform/log.h"
#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::knowledge::fixture {

inline constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT);
CREATE TABLE metadata (key TEXT PRIMARY KEY, value);
CREATE TABLE opening_book (fen TEXT PRIMARY KEY, moves_json TEXT);
CREATE TABLE player_moves (fen_hash TEXT PRIMARY KEY, moves_json TEXT);
CREATE TABLE strategic_plans (id INTEGER PRIMARY KEY, structure_hash TEXT, pawn_hash TEXT,
                              pawn_structure TEXT, plan_json TEXT);
)sql";

// A text as an SQL literal.
inline std::string quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// A fresh database file with the schema, open for the test to fill and read.
class TestDb {
public:
    TestDb() : db_(dir_.path() / "ostrimel.db", Database::Mode::ReadWriteCreate) {
        db_.execute("PRAGMA synchronous=OFF");  // throwaway files: no need to wait for the disk
        db_.execute(SCHEMA);
    }

    const Database& db() const { return db_; }

    TestDb& config(std::string_view key, std::string_view text) {
        return run("INSERT INTO config VALUES (" + quoted(key) + ", " + quoted(text) + ")");
    }
    TestDb& metadata(std::string_view key, std::string_view sql_value) {
        return run("INSERT INTO metadata VALUES (" + quoted(key) + ", " + std::string(sql_value) + ")");
    }
    TestDb& book(std::string_view fen_key, std::string_view moves_json) {
        return run("INSERT INTO opening_book VALUES (" + quoted(fen_key) + ", " + quoted(moves_json) + ")");
    }
    TestDb& player_moves(std::string_view fen_hash, std::string_view moves_json) {
        return run("INSERT INTO player_moves VALUES (" + quoted(fen_hash) + ", " + quoted(moves_json) + ")");
    }
    TestDb& plan(std::string_view structure_hash, std::string_view pawn_hash, std::string_view pawn_structure,
                 std::string_view plan_json) {
        return run("INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES (" +
                   quoted(structure_hash) + ", " + quoted(pawn_hash) + ", " + quoted(pawn_structure) + ", " +
                   quoted(plan_json) + ")");
    }
    TestDb& run(const std::string& sql) {
        db_.execute(sql);
        return *this;
    }

private:
    testing::TempDir dir_;
    Database db_;
};

// Every log record written while it lives, as "LEVEL message".
struct CapturedLog {
    CapturedLog() {
        log::set_test_sink([this](log::Level level, std::string_view message) {
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(message));
        });
    }
    ~CapturedLog() { log::set_test_sink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    std::vector<std::string> lines;
};

}  // namespace ostrimel::knowledge::fixture
