// A small RAII wrapper of the SQLite C API.
//
// Contracts:
// - Every failure is a DatabaseError carrying SQLite's own message (for
//   example "no such table: config" or "file is not a database") and its
//   primary result code (SQLITE_BUSY, SQLITE_CANTOPEN, ...; 0 when the
//   failure is ours rather than SQLite's).
// - A Database is opened in serialized mode (SQLITE_OPEN_FULLMUTEX) without
//   any same-thread restriction, so a connection opened on one thread may be
//   used on another. Callers still run one statement at a time.
// - Parameters are bound as text only; nothing is ever spliced into SQL.
// - A Statement must not outlive the Database that prepared it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrimel {

class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    // SQLite's primary result code, as in sqlite3.h.
    int code() const { return code_; }
    // The file could not be read under SQLite's locking: another process
    // holds its lock, or a journal or WAL file it needs cannot be opened.
    bool is_lock_fault() const;

private:
    int code_;
};

// SQLite's storage classes of a column value.
enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Binds text to the 1-based parameter index.
    Statement& bind_text(int index, std::string_view text);
    // Advances to the next row: true while a row is available.
    bool step();
    // Back to before the first row, keeping the bindings.
    void reset();

    int column_count() const;
    ColumnType column_type(int column) const;
    bool column_is_null(int column) const { return column_type(column) == ColumnType::Null; }
    std::string column_text(int column) const;
    std::int64_t column_int(int column) const;
    double column_double(int column) const;

private:
    friend class Database;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void check_column(int column) const;

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// True when the file's header says WAL journal mode. Reading such a file
// under SQLite's locking creates -wal and -shm files beside it, which a
// reader that must change nothing cannot allow.
bool is_wal_file(const std::filesystem::path& path);

class Database {
public:
    // How long a statement waits for a lock another connection holds.
    static constexpr int BUSY_TIMEOUT_MS = 5000;
    // How long copy_to_memory waits for a lock. A writer's lock lasts
    // milliseconds; one held longer belongs to a process that keeps it (a
    // shell left inside a transaction), and waiting longer only delays the
    // GUI.
    static constexpr int COPY_LOCK_WAIT_MS = 1000;

    enum class Mode {
        ReadWrite,        // the file must exist; opening never creates one
        ReadWriteCreate,  // creates a missing file (tests and the data builder)
        ReadOnly,
    };

    explicit Database(const std::filesystem::path& path, Mode mode = Mode::ReadWrite);

    // How a file is read when it is copied into memory.
    enum class Locking {
        Shared,  // SQLite's usual shared lock: waits COPY_LOCK_WAIT_MS for a writer
        // No lock and no journal or WAL files looked at or created (SQLite's
        // "immutable" open): for a file another process keeps locked or that
        // sits in a folder this process may not write. Only sound while no
        // one changes the file during the copy.
        None,
    };
    // A new in-memory database holding every page of the file, which is
    // opened read-only, copied in one pass and closed again: later reads
    // never touch the file, never wait for its lock and never write beside
    // it. path() stays the file's, for messages.
    static Database copy_to_memory(const std::filesystem::path& path, Locking locking);
    // The file itself, read-only with Locking::None: for a glance at a few
    // rows that must neither wait nor write beside the file.
    static Database open_unlocked(const std::filesystem::path& path);
    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;

    Statement prepare(std::string_view sql) const;
    // Runs one or more statements that take no parameters and return no rows
    // that matter (pragmas, schema of fixtures).
    void execute(std::string_view sql) const;
    // First column of the first row as text, or no value when there is no
    // row or the value is NULL. Convenient for pragmas and counts.
    std::optional<std::string> query_text(std::string_view sql) const;

    const std::filesystem::path& path() const { return path_; }
    // True when SQLite opened the main file for reading only (asked for, or
    // because the file or its directory may not be written).
    bool is_read_only() const;
    bool is_open() const { return db_ != nullptr; }
    void close();

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    Database(std::filesystem::path path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    sqlite3* handle() const;

    std::filesystem::path path_;
    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace ostrimel
