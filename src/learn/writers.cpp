/*
 * Writes the learned content to disk: a SQLite database, a book of 16-byte records, a ZIP archive
 * of arrays and JSON text. The database and the archive delete the old file first, while the book
 * and the JSON go through write_bytes(), which truncates it. The writers share no state and can
 * run in any order.
 */
#include "learn/writers.h"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <zip.h>

#include "knowledge/personality_layout.h"
#include "platform/npz.h"
#include "platform/sqlite.h"

namespace ostrimel::learn {

namespace {

void insert_pairs(const Database& db, std::string_view sql, const std::map<std::string, std::string>& rows) {
    Statement insert = db.prepare(sql);
    for (const auto& [key, value] : rows) {
        insert.bind_text(1, key).bind_text(2, value);
        insert.step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
    }
}

// A file that does not exist is no error here: remove() then leaves `ec` clear.
void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
}

// Most significant byte first: the value 0x1234 in 2 bytes appends 0x12, then 0x34.
void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// libzip stamps members with the current time; 1980-01-01 00:00, the first
// time a ZIP can hold, keeps the archive the same from run to run.
void clear_member_times(const std::filesystem::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &error);
    if (archive == nullptr) throw std::runtime_error(fmt::format("cannot reopen {}", path.string()));
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // A DOS date holds the day in its low five bits and the month above them, so this is month
        // 1, day 1, with years since 1980 left at 0.
        if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(i), 0, (1 << 5) | 1, 0) != 0) {
            // Copied before the discard, which frees the archive and its error text.
            const std::string message = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error(fmt::format("cannot set member time in {}: {}", path.string(), message));
        }
    }
    // libzip writes the changes only on close; if that fails the archive is still open and has to
    // be discarded.
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(fmt::format("cannot write {}: {}", path.string(), message));
    }
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check after it also catches a write that fails only then.
    out.close();
    if (!out) throw std::runtime_error(fmt::format("cannot write {}", path.string()));
}

}  // namespace

void write_database(const std::filesystem::path& path, const DatabaseContent& content) {
    remove_file(path);
    // SQLite could take a journal left by an earlier file for this one's and roll it back into the
    // new database.
    remove_file(path.string() + "-journal");
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute("PRAGMA journal_mode=DELETE");
    db.execute("BEGIN");
    db.execute(knowledge::layout::SCHEMA);
    insert_pairs(db, "INSERT INTO config (key, value_json) VALUES (?1, ?2)", content.config);
    // insert_pairs() binds text, so the cast turns the ply back into an integer.
    insert_pairs(
        db, "INSERT INTO metadata (key, value) VALUES (?1, CAST(?2 AS INTEGER))",
        {{std::string(knowledge::layout::OPENING_BOOK_MAX_PLY), std::to_string(content.opening_book_max_ply)}});
    if (!content.player.empty())
        insert_pairs(db, "INSERT INTO metadata (key, value) VALUES (?1, ?2)",
                     {{std::string(knowledge::layout::PLAYER), content.player}});
    insert_pairs(db, "INSERT INTO opening_book (fen, moves_json) VALUES (?1, ?2)", content.opening_book);
    insert_pairs(db, "INSERT INTO player_moves (fen_hash, moves_json) VALUES (?1, ?2)", content.player_moves);
    Statement plan = db.prepare(
        "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES (?1, ?2, ?3, ?4)");
    for (const auto& [row, count] : content.plans) {
        plan.bind_text(1, row.structure_hash).bind_text(2, row.pawn_hash).bind_text(3, row.pawn_structure);
        plan.bind_text(4, row.plan_json);
        // Bindings survive a reset, so a row counted 3 times is bound once and stepped three
        // times.
        for (long i = 0; i < count; ++i) {
            plan.step();
            plan.reset();
        }
    }
    db.execute("COMMIT");
    db.execute("ANALYZE");
    // VACUUM cannot run inside a transaction, so it has to follow the COMMIT.
    db.execute("VACUUM");
    db.close();
}

void write_polyglot(const std::filesystem::path& path, const std::vector<PolyglotEntry>& entries) {
    std::string bytes;
    bytes.reserve(entries.size() * 16);
    for (const PolyglotEntry& e : entries) {
        put_be(bytes, e.key, 8);
        put_be(bytes, e.move, 2);
        put_be(bytes, e.weight, 2);
        put_be(bytes, 0, 4);  // learn
    }
    write_bytes(path, bytes);
}

void write_pawn_index(const std::filesystem::path& path, const PawnIndex& index) {
    remove_file(path);
    namespace array = knowledge::layout::pawn_index;
    const auto member = [](std::string_view name) { return std::string(name) + ".npy"; };
    npy::write_zip_members(path, {{member(array::OWN_PAWNS), npy::write_npy_u64(index.hi)},
                                  {member(array::ENEMY_PAWNS), npy::write_npy_u64(index.lo)},
                                  {member(array::DESTINATIONS), npy::write_npy_i64(index.dests)}});
    // Has to come last, since it reopens the finished archive.
    clear_member_times(path);
}

void write_json(const std::filesystem::path& path, const Json& document) { write_bytes(path, document.dump(2) + "\n"); }

}  // namespace ostrimel::learn
