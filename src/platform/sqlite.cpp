/*
 * Opens SQLite databases in place or as a copy in memory, and turns SQLite's result codes into
 * DatabaseError. Each way of opening first checks the path with require_database_file(), then
 * gives the raw handle to an owner before looking at the result, so a failed open is closed too.
 * Statements come from prepare() and borrow the connection for their error messages. Column values
 * can be read only after step() has returned true.
 */
#include "platform/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cctype>

#include "platform/input_file.h"

namespace ostrimel {

namespace {

// Must run before another call on the same connection, which would replace the message and code
// read here. The mask reduces an extended code to its primary one: 517 (SQLITE_BUSY_SNAPSHOT) &
// 0xff is 5, SQLITE_BUSY.
[[noreturn]] void fail(sqlite3* db, std::string_view context) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    if (context.empty()) throw DatabaseError(message, code);
    throw DatabaseError(fmt::format("{}: {}", context, message), code);
}

// A file: URI of the path; every byte but the unreserved ones and '/' is
// percent-encoded, so no file name can add or change a query parameter.
std::string file_uri(const std::filesystem::path& path, std::string_view query) {
    std::string uri = "file:";
    for (const char c : path.string()) {
        // isalnum() is undefined for negative values, which a plain char can hold for bytes above
        // 127. The unsigned value also prints as two hex digits: '?' becomes %3F.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri += c;
        else
            uri += fmt::format("%{:02X}", byte);
    }
    uri += '?';
    uri += query;
    return uri;
}

struct BackupFinisher {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// SQLite opens a file blocking: a FIFO in its place would hang the caller
// for good. A missing file is SQLite's to report (or, when it may, create).
void require_database_file(const std::filesystem::path& path) {
    if (path.empty() || path == ":memory:") return;
    try {
        require_regular_file(path);
    } catch (const InputFileError& e) {
        if (!e.missing()) throw DatabaseError(e.what(), SQLITE_CANTOPEN);
    }
}

int open_flags(Database::Mode mode) {
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
        case Database::Mode::ReadWrite:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case Database::Mode::ReadWriteCreate:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
        case Database::Mode::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
    }
    return flags;
}

}  // namespace

// Comparing with primary codes is enough because the throws in this code mask SQLite's result with
// 0xff.
bool DatabaseError::is_lock_fault() const {
    return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED || code_ == SQLITE_CANTOPEN || code_ == SQLITE_READONLY;
}

bool is_wal_file(const std::filesystem::path& path) {
    // Bytes 18 and 19 of the header: the write and read format versions,
    // 1 for a rollback journal and 2 for WAL.
    try {
        InputFile file = InputFile::open(path);
        char header[20] = {};
        // A file shorter than 20 bytes, such as an empty one, has no complete version fields and
        // counts as not WAL.
        if (!file.stream().read(header, sizeof header)) return false;
        return header[18] == 2 && header[19] == 2;
    } catch (const InputFileError&) {
        return false;  // the open that follows says why
    }
}

// --- Statement ---------------------------------------------------------------

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Statement& Statement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before step().
    const int rc = sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db_, fmt::format("cannot bind parameter {}", index));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "");
}

void Statement::reset() { sqlite3_reset(stmt_.get()); }

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

void Statement::check_column(int column) const {
    // The data count is 0 when no row is current, so before the first step() and after the last
    // row every index is refused. SQLite itself leaves such reads undefined.
    if (column < 0 || column >= sqlite3_data_count(stmt_.get()))
        throw DatabaseError(fmt::format("column {} is not in the current row", column));
}

ColumnType Statement::column_type(int column) const {
    check_column(column);
    // Ask for the type before reading the value: column_text() may convert a number to text, after
    // which SQLite no longer defines the type.
    switch (sqlite3_column_type(stmt_.get(), column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

std::string Statement::column_text(int column) const {
    check_column(column);
    const auto* text = sqlite3_column_text(stmt_.get(), column);
    // Asked after the text call, so that it counts the bytes of the converted UTF-8 form. Using
    // the size rather than a terminator keeps zero bytes inside the value.
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// SQLite converts other types instead of failing: NULL reads as 0 and the text "12abc" as 12.
// Check column_type() where that matters.
std::int64_t Statement::column_int(int column) const {
    check_column(column);
    return sqlite3_column_int64(stmt_.get(), column);
}

double Statement::column_double(int column) const {
    check_column(column);
    return sqlite3_column_double(stmt_.get(), column);
}

// --- Database ----------------------------------------------------------------

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database::Database(const std::filesystem::path& path, Mode mode) : path_(path) {
    require_database_file(path);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, open_flags(mode), nullptr);
    db_.reset(raw);  // closed on every path, also when opening failed
    if (rc != SQLITE_OK) fail(raw, fmt::format("cannot open database {}", path.string()));
    sqlite3_extended_result_codes(raw, 1);
    // Another process may hold the file's lock for a moment (a writer
    // committing): wait for it instead of failing.
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
}

Database Database::copy_to_memory(const std::filesystem::path& path, Locking locking) {
    const std::string context = fmt::format("cannot read database {}", path.string());
    require_database_file(path);
    sqlite3* raw = nullptr;
    const std::string uri = file_uri(path, locking == Locking::None ? "mode=ro&immutable=1" : "mode=ro");
    int rc =
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Owns the source connection from here on, which lets `raw` be reused for the memory database
    // below.
    const std::unique_ptr<sqlite3, Closer> file(raw);
    if (rc != SQLITE_OK) fail(raw, context);
    sqlite3_busy_timeout(raw, COPY_LOCK_WAIT_MS);

    raw = nullptr;
    rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Database memory(path, raw);
    if (rc != SQLITE_OK) fail(raw, context);
    sqlite3_extended_result_codes(raw, 1);

    // One step over all pages reads the file under one shared lock, so the
    // copy is one consistent state of it.
    const std::unique_ptr<sqlite3_backup, BackupFinisher> backup(sqlite3_backup_init(raw, "main", file.get(), "main"));
    // sqlite3_backup_init() leaves its error in the destination connection, so the message is
    // taken from `raw`, not from the file.
    if (!backup) fail(raw, context);
    // -1 asks for all remaining pages. Only SQLITE_DONE means the copy is complete; a lock still
    // held after the busy timeout ends the copy with an error.
    rc = sqlite3_backup_step(backup.get(), -1);
    // The step's code says what failed (a lock, a page that is no database
    // page); the connections' own messages may not.
    if (rc != SQLITE_DONE) throw DatabaseError(fmt::format("{}: {}", context, sqlite3_errstr(rc)), rc & 0xff);
    // The returned object takes over the same sqlite3 handle, so the backup, destroyed on the way
    // out, still finishes on an open connection.
    return memory;
}

Database Database::open_unlocked(const std::filesystem::path& path) {
    require_database_file(path);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file_uri(path, "mode=ro&immutable=1").c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    // No busy timeout is set, since an immutable open takes no locks to wait for.
    Database db(path, raw);
    if (rc != SQLITE_OK) fail(raw, fmt::format("cannot read database {}", path.string()));
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

sqlite3* Database::handle() const {
    // Reached after close() or on a moved-from Database; a null handle must not get to SQLite.
    if (!db_) throw DatabaseError("database is closed");
    return db_.get();
}

Statement Database::prepare(std::string_view sql) const {
    sqlite3* db = handle();
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` needs no terminator. Only its first statement is compiled;
    // execute() is the one that runs several.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(db, "");
    }
    // Blank text or a lone comment compiles without error but yields no statement.
    if (stmt == nullptr) throw DatabaseError("empty statement");
    return Statement(db, stmt);
}

void Database::execute(std::string_view sql) const {
    sqlite3* db = handle();
    // sqlite3_exec() reads up to a zero byte, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // Copied before the free, because the exception must not refer to memory SQLite has taken
        // back.
        const std::string what = message != nullptr ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw DatabaseError(what, rc & 0xff);
    }
}

std::optional<std::string> Database::query_text(std::string_view sql) const {
    Statement stmt = prepare(sql);
    // The order matters: without a row, column_is_null() would throw instead of giving no value.
    if (!stmt.step() || stmt.column_is_null(0)) return std::nullopt;
    return stmt.column_text(0);
}

bool Database::is_read_only() const { return sqlite3_db_readonly(handle(), "main") == 1; }

// Harmless when repeated. With sqlite3_close_v2() the connection lingers until its remaining
// statements are finalized, while handle() refuses new work at once.
void Database::close() { db_.reset(); }

}  // namespace ostrimel
