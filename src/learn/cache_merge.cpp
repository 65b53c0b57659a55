/*
 * Folds the rows of several SQLite analysis caches into one output database. The inputs are
 * checked first, then the output gets its tables, and one transaction covers the copying. For each
 * known table a MergeTarget prepares its statements on the output, and merge_table streams the
 * rows of one input after another into it. The target looks up each key there and inserts, skips
 * or replaces, while one MergeCounts passes through all calls by reference.
 */
#include "learn/cache_merge.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "learn/engine_analysis.h"
#include "learn/game_analysis.h"
#include "platform/sqlite.h"

namespace ostrimel::learn {

namespace fs = std::filesystem;

namespace {

// A cache's tables of lines: rows keyed by their key columns, each with its
// lines in "lines_json". The names are ours, never a file's.
struct LinesTable {
    std::string_view name;
    // The order fixes both the selected column positions and the parameter numbers: keys[i] is
    // column i and parameter ?(i+1).
    std::vector<std::string_view> keys;
};

const LinesTable TABLES[] = {
    {"analysis", {"fen", "searchmove", "budget"}},
    {"game_lines", {"line", "budget", "fen"}},
};

// The name is pasted into the SQL text, so callers pass only the fixed names from TABLES.
bool has_table(const Database& db, std::string_view name) {
    return db.query_text(fmt::format("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '{}'", name))
        .has_value();
}

// One of the tables is enough; merge_table later skips the one an input lacks.
void check_analysis_tables(const Database& db) {
    for (const LinesTable& table : TABLES)
        if (has_table(db, table.name)) return;
    throw std::runtime_error(
        fmt::format("{} is no analysis cache (it has no table \"analysis\" nor \"game_lines\")", db.path().string()));
}

// Every input is looked at before the output is opened, so that a wrong
// file name creates no output.
void check_inputs(const fs::path& output, const std::vector<fs::path>& inputs) {
    for (const fs::path& input : inputs) {
        std::error_code error;
        if (!fs::is_regular_file(input, error))
            throw std::runtime_error(fmt::format("no cache file {}", input.string()));
        // equivalent() compares the files themselves, so another spelling of the output's path or
        // a link to it is caught too. It needs both files to exist, hence the test before it.
        if (fs::exists(output, error) && fs::equivalent(input, output, error))
            throw std::runtime_error(fmt::format("{} is the output itself", input.string()));
        try {
            check_analysis_tables(Database(input, Database::Mode::ReadOnly));
        } catch (const DatabaseError& e) {
            // Only database errors get the path put in front; the error of check_analysis_tables
            // names it already.
            throw std::runtime_error(fmt::format("{}: {}", input.string(), e.what()));
        }
    }
}

// For "analysis" this gives "fen = ?1 AND searchmove = ?2 AND budget = ?3". The explicit numbers
// let the UPDATE use ?4 ahead of them in its text.
std::string key_match(const LinesTable& table) {
    std::string where;
    for (std::size_t i = 0; i < table.keys.size(); ++i)
        where += fmt::format("{}{} = ?{}", i ? " AND " : "", table.keys[i], i + 1);
    return where;
}

// lines_json comes last, so its column index equals the number of keys, which merge_table and
// run() rely on.
std::string column_list(const LinesTable& table) { return fmt::format("{}, lines_json", fmt::join(table.keys, ", ")); }

// The output's side of the merge of one table: one row per key, the
// smaller lines kept.
class MergeTarget {
public:
    MergeTarget(Database& db, const LinesTable& table)
        : keys_(table.keys.size()),
          select_(db.prepare(fmt::format("SELECT lines_json FROM {} WHERE {}", table.name, key_match(table)))),
          insert_(db.prepare(
              fmt::format("INSERT INTO {} ({}) VALUES ({})", table.name, column_list(table), placeholders(keys_ + 1)))),
          update_(db.prepare(
              fmt::format("UPDATE {} SET lines_json = ?{} WHERE {}", table.name, keys_ + 1, key_match(table)))) {}

    void add(const std::vector<std::string>& key, const std::string& lines, MergeCounts& counts) {
        ++counts.rows_read;
        // Decoding is only a test here: the text is compared and stored as it was read.
        if (!decode_lines(lines)) {
            ++counts.unreadable;
            return;
        }
        bind_key(select_, key);
        const bool held = select_.step();
        // The old text is copied before the reset ends the row. Whether a row exists is told by
        // `held`, not by the text.
        const std::string old = held ? select_.column_text(0) : std::string();
        select_.reset();
        if (!held) {
            ++counts.added;
            run(insert_, key, lines);
        } else if (old == lines) {
            ++counts.duplicates;
        } else {
            ++counts.conflicts;
            // Old lines [["e2e4",30]] against new [["e2e4",25]]: '2' sorts before '3', so the new
            // text replaces the old. The conflict is counted whichever text stays.
            if (lines < old) run(update_, key, lines);
        }
    }

private:
    static std::string placeholders(std::size_t n) {
        std::string text;
        for (std::size_t i = 1; i <= n; ++i) text += fmt::format("{}?{}", i > 1 ? ", " : "", i);
        return text;
    }

    static void bind_key(Statement& statement, const std::vector<std::string>& key) {
        for (std::size_t i = 0; i < key.size(); ++i) statement.bind_text(static_cast<int>(i + 1), key[i]);
    }

    void run(Statement& statement, const std::vector<std::string>& key, const std::string& lines) const {
        bind_key(statement, key);
        // The parameter after the keys is the last value of the INSERT and the SET value of the
        // UPDATE, so both statements are bound alike.
        statement.bind_text(static_cast<int>(keys_ + 1), lines);
        statement.step();
        statement.reset();
    }

    // Must stay declared before the statements: members are initialised in this order, and insert_
    // and update_ read keys_ for their SQL.
    std::size_t keys_;
    Statement select_;
    Statement insert_;
    Statement update_;
};

void merge_table(const Database& input, const LinesTable& table, MergeTarget& target, MergeCounts& counts) {
    if (!has_table(input, table.name)) return;
    Statement rows = input.prepare(fmt::format("SELECT {} FROM {}", column_list(table), table.name));
    std::vector<std::string> key(table.keys.size());
    while (rows.step()) {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = rows.column_text(static_cast<int>(i));
        target.add(key, rows.column_text(static_cast<int>(key.size())), counts);
    }
}

}  // namespace

MergeCounts merge_caches(const fs::path& output, const std::vector<fs::path>& inputs) {
    check_inputs(output, inputs);
    Database db(output, Database::Mode::ReadWriteCreate);
    // Both tables must exist before a MergeTarget prepares its statements on them.
    db.execute(cache_schema());
    db.execute(game_lines_schema());
    MergeCounts counts;
    // IMMEDIATE takes the write lock at once, so another writer is met here and not at the first
    // insert.
    db.execute("BEGIN IMMEDIATE");
    try {
        for (const LinesTable& table : TABLES) {
            // Lives inside the loop so that its statements are gone before COMMIT or, through
            // unwinding, before ROLLBACK.
            MergeTarget target(db, table);
            for (const fs::path& input : inputs) {
                const Database source(input, Database::Mode::ReadOnly);
                merge_table(source, table, target, counts);
            }
        }
    } catch (...) {
        db.execute("ROLLBACK");
        throw;
    }
    db.execute("COMMIT");
    return counts;
}

}  // namespace ostrimel::learn
