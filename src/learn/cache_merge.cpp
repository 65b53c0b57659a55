/*
 * Merges the rows of several SQLite analysis caches into one output cache. The inputs are checked
 * first, then the output is opened and one write transaction spans them all. Each input row passes
 * through a single MergeTarget, which looks its key up in the output and inserts, skips or
 * replaces. One MergeCounts is carried through the inputs, so its numbers are totals over the run.
 */
#include "learn/cache_merge.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "learn/engine_analysis.h"
#include "platform/sqlite.h"

namespace ostrimel::learn {

namespace fs = std::filesystem;

namespace {

void check_analysis_table(const Database& db) {
    if (!db.query_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'analysis'"))
        throw std::runtime_error(
            fmt::format("{} is no analysis cache (it has no table \"analysis\")", db.path().string()));
}

// Every input is looked at before the output is opened, so that a wrong
// file name creates no output.
void check_inputs(const fs::path& output, const std::vector<fs::path>& inputs) {
    for (const fs::path& input : inputs) {
        std::error_code error;
        // The error_code overload returns false instead of throwing, so a path that cannot be
        // examined is reported like a missing file.
        if (!fs::is_regular_file(input, error))
            throw std::runtime_error(fmt::format("no cache file {}", input.string()));
        // equivalent compares the files themselves, so another spelling of the output's path or a
        // link to it is caught too.
        if (fs::exists(output, error) && fs::equivalent(input, output, error))
            throw std::runtime_error(fmt::format("{} is the output itself", input.string()));
        try {
            check_analysis_table(Database(input, Database::Mode::ReadOnly));
        } catch (const DatabaseError& e) {
            throw std::runtime_error(fmt::format("{}: {}", input.string(), e.what()));
        }
    }
}

// The output's side of the merge: one row per key, the smaller lines kept.
class MergeTarget {
public:
    // Preparing needs the table to exist, so the schema must be applied to the output before this.
    // INSERT and UPDATE number their parameters alike, which lets run bind either one.
    explicit MergeTarget(Database& db)
        : select_(db.prepare("SELECT lines_json FROM analysis WHERE fen = ?1 AND searchmove = ?2 AND budget = ?3")),
          insert_(db.prepare("INSERT INTO analysis (fen, searchmove, budget, lines_json) VALUES (?1, ?2, ?3, ?4)")),
          update_(
              db.prepare("UPDATE analysis SET lines_json = ?4 WHERE fen = ?1 AND searchmove = ?2 AND budget = ?3")) {}

    void add(const std::string& fen, const std::string& searchmove, const std::string& budget, const std::string& lines,
             MergeCounts& counts) {
        ++counts.rows_read;
        // Decoding serves only as a test here; the text itself is what gets compared and stored.
        if (!decode_lines(lines)) {
            ++counts.unreadable;
            return;
        }
        select_.bind_text(1, fen).bind_text(2, searchmove).bind_text(3, budget);
        const bool held = select_.step();
        const std::string old = held ? select_.column_text(0) : std::string();
        // The old text is copied out before the reset, which ends the row it came from.
        select_.reset();
        if (!held) {
            ++counts.added;
            run(insert_, fen, searchmove, budget, lines);
        } else if (old == lines) {
            ++counts.duplicates;
        } else {
            ++counts.conflicts;
            // With lines [["d2d4",20]] and [["e2e4",30]] for one key, the first stays or replaces
            // the second, since "d" sorts before "e".
            if (lines < old) run(update_, fen, searchmove, budget, lines);
        }
    }

private:
    static void run(Statement& statement, const std::string& fen, const std::string& searchmove,
                    const std::string& budget, const std::string& lines) {
        statement.bind_text(1, fen).bind_text(2, searchmove).bind_text(3, budget).bind_text(4, lines);
        statement.step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        statement.reset();
    }

    Statement select_;
    Statement insert_;
    Statement update_;
};

void merge_one(const fs::path& input, MergeTarget& target, MergeCounts& counts) {
    const Database db(input, Database::Mode::ReadOnly);
    check_analysis_table(db);
    Statement rows = db.prepare("SELECT fen, searchmove, budget, lines_json FROM analysis");
    while (rows.step())
        target.add(rows.column_text(0), rows.column_text(1), rows.column_text(2), rows.column_text(3), counts);
}

}  // namespace

MergeCounts merge_caches(const fs::path& output, const std::vector<fs::path>& inputs) {
    check_inputs(output, inputs);
    Database db(output, Database::Mode::ReadWriteCreate);
    db.execute(cache_schema());
    MergeCounts counts;
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
    // through the rows.
    db.execute("BEGIN IMMEDIATE");
    try {
        // The target lives inside the try block, so its statements are gone before ROLLBACK or
        // COMMIT runs.
        MergeTarget target(db);
        for (const fs::path& input : inputs) merge_one(input, target, counts);
    } catch (...) {
        db.execute("ROLLBACK");
        throw;
    }
    db.execute("COMMIT");
    return counts;
}

}  // namespace ostrimel::learn
