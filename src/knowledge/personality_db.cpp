/*
 * Opens the personality file as an in-memory copy and answers its readers from that connection,
 * with one fixed SELECT per call. The keyed lookups share query_keyed_text, while the metadata
 * readers run their own statements because they must look at the stored type first. The key
 * builders at the end turn a board or a FEN into the texts the lookups bind, so a change in their
 * form leaves stored rows unfound without raising an error.
 */
#include "knowledge/personality_db.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/json_document.h"
#include "platform/log.h"

namespace ostrimel::knowledge {

namespace {

constexpr std::string_view CONFIG_BY_KEY = "SELECT value_json FROM config WHERE key = ?";

// No row and a NULL in the first column both come back as no value, so callers cannot tell the two
// apart. The step must come first, since a column can be read only while the statement stands on a
// row.
std::optional<std::string> first_text(Statement& stmt) {
    if (!stmt.step() || stmt.column_is_null(0)) return std::nullopt;
    return stmt.column_text(0);
}

std::optional<std::string> query_keyed_text(const Database& db, std::string_view sql, std::string_view key) {
    Statement stmt = db.prepare(sql);
    stmt.bind_text(1, key);
    return first_text(stmt);
}

// Python's int() of a text: optional blanks around an optional sign and digits.
std::optional<long long> parse_whole_number(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // std::from_chars accepts a leading minus but no plus, so without this step "+32" would be
    // refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "32" passes, while "32 plies" and "3.5" stop short of the
    // end and are refused. A number too big for long long is refused as well, not clamped.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int clamp_to_int(long long value) {
    return static_cast<int>(
        std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The fields of a FEN text split at single blanks.
std::vector<std::string_view> fen_fields(std::string_view fen) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // The bound includes the size itself, so a text ending in a blank gives a last empty field and
    // an empty text gives one empty field. The views point into `fen` and last no longer than its
    // text.
    while (start <= fen.size()) {
        const std::size_t end = std::min(fen.find(' ', start), fen.size());
        fields.push_back(fen.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// Leaving out the two move counters gives the same key to a position reached at different move
// numbers. The result is a string of its own, so the board overloads may pass in a temporary FEN.
std::string join_first_four(std::string_view fen, std::string_view separator) {
    const auto fields = fen_fields(fen);
    if (fields.size() < 4) throw std::invalid_argument(fmt::format("FEN has fewer than four fields: '{}'", fen));
    return fmt::format("{}{}{}{}{}{}{}", fields[0], separator, fields[1], separator, fields[2], separator, fields[3]);
}

}  // namespace

Database open_personality_database(const std::filesystem::path& path) {
    Database db = [&] {
        if (is_wal_file(path)) {
            log::warning(
                "Personality database {} is in WAL mode, read without locking so that no file is made "
                "beside it (the data builder writes journal mode DELETE)",
                path.string());
            return Database::copy_to_memory(path, Database::Locking::None);
        }
        try {
            return Database::copy_to_memory(path, Database::Locking::Shared);
        } catch (const DatabaseError& e) {
            std::error_code ec;
            // Only a lock fault on a file that exists earns the second attempt; anything else is
            // rethrown unchanged. The error_code overload keeps the file test from throwing an
            // exception of its own in place of the one being handled.
            if (!e.is_lock_fault() || !std::filesystem::is_regular_file(path, ec)) throw;
            log::warning("Personality database read without locking: {}", e.what());
            return Database::copy_to_memory(path, Database::Locking::None);
        }
    }();
    log::info("Database opened: {}", path.string());
    return db;
}

Json load_config(const Database& db, std::string_view key) {
    const auto text = read_config_text(db, key);
    if (!text) return Json::object();
    // A refused document leaves its part of the style out; the log says so,
    // or a damaged personality would look like a weak one.
    auto read = read_json<Json>(*text);
    if (!read.document) {
        refuse_document(key, read.problem);
        return Json::object();
    }
    // The explicit move is needed to avoid copying the whole document, because a value inside an
    // optional is not moved by a plain return.
    return std::move(*read.document);
}

std::optional<std::string> read_config_text(const Database& db, std::string_view key) {
    return query_keyed_text(db, CONFIG_BY_KEY, key);
}

void refuse_document(std::string_view key, std::string_view reason) {
    log::warning("Personality document {} refused: {}", key, reason);
}

int read_opening_book_max_ply(const Database& db) {
    Statement stmt = db.prepare("SELECT value FROM metadata WHERE key = ?");
    stmt.bind_text(1, layout::OPENING_BOOK_MAX_PLY);
    if (!stmt.step()) return layout::DEFAULT_OPENING_BOOK_MAX_PLY;
    switch (stmt.column_type(0)) {
        case ColumnType::Integer:
            return clamp_to_int(stmt.column_int(0));
        case ColumnType::Real: {
            const double value = stmt.column_double(0);
            // Converting a double outside the range of long long is undefined, so it is clamped to
            // 1e18 first, which fits. Thus 32.9 gives 32, and 1e30 ends as the largest int. An
            // infinity or NaN leaves the switch and meets the throw below.
            if (std::isfinite(value)) return clamp_to_int(static_cast<long long>(std::clamp(value, -1e18, 1e18)));
            break;
        }
        case ColumnType::Text:
            if (const auto value = parse_whole_number(stmt.column_text(0))) return clamp_to_int(*value);
            break;
        default:
            break;
    }
    throw DatabaseError(fmt::format("metadata opening_book_max_ply is not a whole number: '{}'", stmt.column_text(0)));
}

std::optional<std::string> read_player(const Database& db) {
    Statement stmt = db.prepare("SELECT value FROM metadata WHERE key = ?");
    stmt.bind_text(1, layout::PLAYER);
    if (!stmt.step() || stmt.column_type(0) != ColumnType::Text) return std::nullopt;
    std::string player = stmt.column_text(0);
    // The size counts bytes, not letters, so a name in multi-byte UTF-8 reaches the limit sooner.
    // Exactly 100 bytes still pass.
    if (player.size() > MAX_PLAYER_NAME_BYTES) {
        log::warning("Player name in {} left out: {} bytes, more than {}", db.path().string(), player.size(),
                     MAX_PLAYER_NAME_BYTES);
        return std::nullopt;
    }
    return player;
}

long long count_rows(const Database& db, Table table) {
    // Indexed by the value of Table, so the order here must follow the enum.
    static constexpr std::array<std::string_view, 3> STATEMENTS = {
        "SELECT COUNT(*) FROM opening_book",
        "SELECT COUNT(*) FROM player_moves",
        "SELECT COUNT(*) FROM strategic_plans",
    };
    Statement stmt = db.prepare(STATEMENTS[static_cast<std::size_t>(table)]);
    // COUNT(*) without GROUP BY yields one row even for an empty table, so the result of the step
    // needs no test.
    stmt.step();
    return stmt.column_int(0);
}

std::optional<std::string> lookup_opening_book(const Database& db, std::string_view fen_key) {
    return query_keyed_text(db, "SELECT moves_json FROM opening_book WHERE fen = ?", fen_key);
}

std::optional<std::string> lookup_player_moves(const Database& db, std::string_view fen_hash) {
    return query_keyed_text(db, "SELECT moves_json FROM player_moves WHERE fen_hash = ?", fen_hash);
}

std::vector<std::string> lookup_strategic_plans(const Database& db, PlanKey key, std::string_view value) {
    static constexpr std::array<std::string_view, 3> STATEMENTS = {
        "SELECT plan_json FROM strategic_plans WHERE structure_hash = ? LIMIT 100",
        "SELECT plan_json FROM strategic_plans WHERE pawn_hash = ? LIMIT 100",
        "SELECT plan_json FROM strategic_plans WHERE pawn_structure = ? LIMIT 50",
    };
    Statement stmt = db.prepare(STATEMENTS[static_cast<std::size_t>(key)]);
    stmt.bind_text(1, value);
    std::vector<std::string> plans;
    while (stmt.step()) {
        // One NULL fails the whole lookup, and the plans already read in this call are lost with
        // it.
        if (stmt.column_is_null(0)) throw DatabaseError("strategic_plans row with a NULL plan_json");
        plans.push_back(stmt.column_text(0));
    }
    return plans;
}

std::string four_field_fen(std::string_view fen) { return join_first_four(fen, " "); }
std::string fen_hash(std::string_view fen) { return join_first_four(fen, "_"); }
std::string four_field_fen(const chess::Board& board) { return four_field_fen(board.fen()); }
std::string full_fen(const chess::Board& board) { return board.fen(); }
std::string fen_hash(const chess::Board& board) { return fen_hash(board.fen()); }

std::string structure_hash(const chess::Board& board, chess::Color side) {
    // The "_" separates the pawns from the king, and the plan lookup cuts the text there to get
    // the pawn key. Pawns on a2 and b3 with the king on g1 give "a2b3_g1".
    return pawn_hash(board, side) + "_" + (board.king(side) ? chess::square_name(*board.king(side)) : "?");
}

std::string pawn_hash(const chess::Board& board, chess::Color side) {
    std::vector<std::string> names;
    for (const chess::Square s : chess::squares_of(board.pieces(chess::PieceType::Pawn, side)))
        names.push_back(chess::square_name(s));
    // Sorting as text goes by file before rank, so a3 comes before b2 whatever order the squares
    // arrive in. Stored keys match only if they were built in this same order.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += name;
    return text;
}

}  // namespace ostrimel::knowledge
