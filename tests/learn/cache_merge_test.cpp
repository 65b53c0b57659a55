// Joining analysis caches: real SQLite files made by the test, with names
// that would break any SQL they were spliced into.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "learn/cache_merge.h"
#include "learn/engine_analysis.h"
#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::learn {
namespace {

namespace fs = std::filesystem;

using Key = std::tuple<std::string, std::string, std::string>;  // fen, searchmove, budget
using Rows = std::map<Key, std::string>;

// The three parts of a key in these tests: position, move searched (empty for a search of all
// moves) and budget. Rows that differ in any one of them are different rows.
const std::string START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const std::string AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
const std::string BUDGET = "nodes=20000 multipv=10";

// Makes a cache with the program's own schema. The insert names no columns, so the values must
// follow the table's order: fen, searchmove, budget, lines. The database closes on return, before
// a merge opens the file.
void write_cache(const fs::path& path, const Rows& rows) {
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(cache_schema());
    Statement insert = db.prepare("INSERT INTO analysis VALUES (?1, ?2, ?3, ?4)");
    for (const auto& [key, lines] : rows) {
        insert.bind_text(1, std::get<0>(key)).bind_text(2, std::get<1>(key)).bind_text(3, std::get<2>(key));
        insert.bind_text(4, lines).step();
        // A stepped statement must be reset before it can take the values of the next row.
        insert.reset();
    }
}

// Opens read-only, so looking at a file can neither create nor change it. The result is a map,
// which makes two caches comparable whatever order their rows are stored in.
Rows read_cache(const fs::path& path) {
    const Database db(path, Database::Mode::ReadOnly);
    Statement select = db.prepare("SELECT fen, searchmove, budget, lines_json FROM analysis");
    Rows rows;
    while (select.step())
        rows[{select.column_text(0), select.column_text(1), select.column_text(2)}] = select.column_text(3);
    return rows;
}

TEST(LearnCacheMerge, RowsAreJoinedAndAConflictKeepsTheSmallerLinesInAnyOrder) {
    const testing::TempDir dir;
    // Names that are data: quotes, a statement separator, spaces, non-ASCII.
    const fs::path a = dir.path() / "shard 1 of 3.db";
    const fs::path b = dir.path() / "it's\"; DROP TABLE analysis; --.db";
    const fs::path c = dir.path() / "ÿ ümlaut.db";
    write_cache(a,
                {{{START, "", BUDGET}, R"([["e2e4",31],["d2d4",25]])"}, {{AFTER_E4, "", BUDGET}, R"([["e7e5",-30]])"}});
    write_cache(b, {{{START, "", BUDGET}, R"([["e2e4",31],["d2d4",25]])"},  // the same row again
                    {{AFTER_E4, "", BUDGET}, R"([["c7c5",-28]])"},          // another engine's lines
                    {{AFTER_E4, "a7a6", BUDGET}, R"([["a7a6",-90]])"}});
    write_cache(c, {{{START, "", "nodes=2000 multipv=10"}, R"([["d2d4",20]])"}});

    // In the first order a's lines for the position after e4 are met before b's, in the second
    // after them. Keeping simply the first or the last would give two different results.
    const std::vector<std::vector<fs::path>> orders = {{a, b, c}, {c, b, a}};
    std::vector<Rows> merged;
    for (const auto& inputs : orders) {
        // The number of results so far names the file, so each order starts with an output that
        // does not exist yet.
        const fs::path out = dir.path() / ("merged " + std::to_string(merged.size()) + ".db");
        const MergeCounts counts = merge_caches(out, inputs);
        // Two rows from a, three from b and one from c. They split into 4 added, 1 duplicate and 1
        // conflict; the smaller budget makes its row a key of its own.
        EXPECT_EQ(counts.rows_read, 6);
        EXPECT_EQ(counts.added, 4);
        EXPECT_EQ(counts.duplicates, 1);
        EXPECT_EQ(counts.conflicts, 1);
        EXPECT_EQ(counts.unreadable, 0);
        merged.push_back(read_cache(out));
    }
    EXPECT_EQ(merged[0], merged[1]);
    ASSERT_EQ(merged[0].size(), 4u);
    // The smaller text wins: both values are alike up to the first move, where c sorts before e.
    EXPECT_EQ(merged[0].at({AFTER_E4, "", BUDGET}), R"([["c7c5",-28]])");
    EXPECT_EQ(merged[0].at({START, "", "nodes=2000 multipv=10"}), R"([["d2d4",20]])");
    // The inputs are only read.
    EXPECT_EQ(read_cache(b).size(), 3u);
}

TEST(LearnCacheMerge, AnExistingOutputIsAddedToAndForeignRowsAreLeftOut) {
    const testing::TempDir dir;
    const fs::path out = dir.path() / "main cache.db";
    const fs::path shard = dir.path() / "shard.db";
    write_cache(out, {{{START, "", BUDGET}, R"([["e2e4",31]])"}});
    write_cache(shard, {{{AFTER_E4, "", BUDGET}, R"([["e7e5",-30]])"}, {{AFTER_E4, "e7e6", BUDGET}, "not lines"}});
    // Only the shard's rows are counted. The one already in the output is not part of added, and
    // the row whose lines cannot be read is left out without failing the merge.
    const MergeCounts counts = merge_caches(out, {shard});
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(counts.unreadable, 1);
    const Rows rows = read_cache(out);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows.contains({START, "", BUDGET}));
}

// A wrong input fails the merge before the output is touched: a missing
// output stays missing, an existing one keeps its rows.
TEST(LearnCacheMerge, AWrongInputChangesNothing) {
    const testing::TempDir dir;
    const fs::path good = dir.path() / "good.db";
    write_cache(good, {{{START, "", BUDGET}, R"([["e2e4",31]])"}});
    testing::write_file(dir.path() / "notes.txt", "not a database at all, but long enough to be read as one......");
    {
        Database other(dir.path() / "other.db", Database::Mode::ReadWriteCreate);
        other.execute("CREATE TABLE config (key TEXT, value TEXT)");
    }
    const fs::path existing = dir.path() / "existing.db";
    write_cache(existing, {{{AFTER_E4, "", BUDGET}, R"([["e7e5",-30]])"}});
    // The good cache comes first in each list, so a merge that wrote while it was still checking
    // would already have added its row when it reached the bad input. The last field is text the
    // error message must contain.
    const struct {
        std::string name;
        std::vector<fs::path> inputs;
        std::string says;
    } cases[] = {
        {"missing input", {good, dir.path() / "absent.db"}, "no cache file"},
        {"a folder", {good, dir.path()}, "no cache file"},
        {"no database", {good, dir.path() / "notes.txt"}, "not a database"},
        {"another database", {good, dir.path() / "other.db"}, "no analysis cache"},
        {"the output itself", {good}, "the output itself"},
    };
    for (const auto& c : cases) {
        for (const fs::path& out : {dir.path() / "new.db", existing}) {
            std::vector<fs::path> inputs = c.inputs;
            if (c.name == "the output itself") {
                // A missing file cannot be its own input, so this case runs with the existing
                // output only.
                if (out != existing) continue;
                // The extra "." spells the same file differently; comparing the paths as text
                // would not notice it.
                inputs.push_back(dir.path() / "." / "existing.db");
            }
            try {
                merge_caches(out, inputs);
                // Reached only if the merge did not throw. It records the failure and lets the
                // checks below run as well.
                ADD_FAILURE() << c.name << ": merged";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            }
            EXPECT_FALSE(fs::exists(dir.path() / "new.db")) << c.name;
            // One row means untouched: the good cache holds another key, so any merged row would
            // make it two.
            EXPECT_EQ(read_cache(existing).size(), 1u) << c.name;
        }
    }
}

}  // namespace
}  // namespace ostrimel::learn
