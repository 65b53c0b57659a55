// The sharded analysis as a user runs it (build/ostrimel_learn with the real
// analysis engine): three shards analysed each into its own cache, the caches
// merged, and the learning run on the merged cache writes the same bytes as
// one run on a fresh cache, with and without --fit. And the --shard
// arguments the program refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What one run of the program left behind. Both streams are kept as whole texts, so a test can
// look for a phrase in them or require that one is empty.
struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

// The data builder with its standard output and error caught in files.
Outcome run_learn(const fs::path& dir, const std::vector<std::string>& args) {
    const std::string program = (build_dir() / "ostrimel_learn").string();
    // The pointers refer to the strings in program and args, which stay alive until the child has
    // replaced itself. The const_casts are there because execv takes pointers to non-const char,
    // and the list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    const pid_t pid = ::fork();
    // In the child, descriptors 1 and 2 are pointed at the files before the program starts. execv
    // returns only when it fails, and _exit(127) then ends the child at once, so that it never
    // runs the rest of the test as a second process.
    if (pid == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal gives 128 plus the signal's number, as a shell reports it: signal 11
    // becomes 139, so a crash can't pass for success. The files are read only after waitpid, when
    // the child has written everything, and the next run in the same directory overwrites them.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
}

// The first `games` games of the default personality's source.
fs::path some_games(const fs::path& dir, int games) {
    const std::string all = read_file(source_dir() / "games" / "capablanca.pgn");
    std::size_t end = 0;
    // The cut falls just before an "[Event " tag, so no game is split. The loop has to stop at
    // npos, because npos + 1 wraps to 0 and the search would begin again at the top; substr then
    // takes the whole text.
    for (int i = 0; i <= games && end != std::string::npos; ++i) end = all.find("[Event ", end + 1);
    const fs::path path = dir / "games.pgn";
    write_file(path, all.substr(0, end));
    return path;
}

// Keyed by the bare file name, so that two output directories can be compared with each other.
// Subdirectories are left out.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename()] = read_file(entry.path());
    return files;
}

// The searches a cache holds, of positions and of games alike.
long rows(const fs::path& cache) {
    const Database db(cache, Database::Mode::ReadOnly);
    long count = 0;
    // A table the cache does not have counts as zero rows, as SQLite refuses to count the rows of
    // a missing table.
    for (const std::string table : {"analysis", "game_lines"})
        if (db.query_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'"))
            count += std::stol(*db.query_text("SELECT count(*) FROM " + table));
    return count;
}

TEST(LearnShards, ThreeShardsMergedLearnTheSameFilesAsOneRun) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const TempDir dir;
    const std::string pgn = some_games(dir.path(), 6).string();
    const std::vector<std::string> common = {"--player",         "capablanca", "--engine",
                                             stockfish.string(), "--nodes",    "4000"};
    for (const bool fit : {false, true}) {
        SCOPED_TRACE(fit ? "--fit" : "one stage");
        // Each mode has its own directory, so the caches filled without --fit can't answer the
        // searches of the run with it.
        const fs::path work = dir.path() / (fit ? "fit" : "plain");
        fs::create_directories(work);
        // Puts the common options first, then --fit if wanted, then the options of this run, and
        // the game file last.
        const auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> all = common;
            if (fit) all.push_back("--fit");
            all.insert(all.end(), more.begin(), more.end());
            all.push_back(pgn);
            return all;
        };
        const fs::path fresh_cache = work / "fresh.db";
        // The reference run uses two engine processes and the final run one, so the comparison of
        // bytes also demands that the result does not depend on -j.
        const Outcome fresh =
            run_learn(work, args({"-j", "2", "--cache", fresh_cache.string(), "-o", (work / "fresh").string()}));
        ASSERT_EQ(fresh.exit_code, 0) << fresh.err;

        // Each shard on its own, one engine process as on a small host.
        std::vector<std::string> merge = {"merge-caches", "-o", (work / "merged.db").string()};
        for (int k = 1; k <= 3; ++k) {
            const fs::path cache = work / ("shard" + std::to_string(k) + ".db");
            // The run is given an output path although a shard writes no personality; the path's
            // absence after the loop shows that the option was not acted on.
            const Outcome shard = run_learn(work, args({"--shard", std::to_string(k) + "/3", "-j", "1", "--cache",
                                                        cache.string(), "-o", (work / "not_written").string()}));
            ASSERT_EQ(shard.exit_code, 0) << shard.err;
            EXPECT_THAT(shard.out, HasSubstr("shard " + std::to_string(k) + "/3: "));
            EXPECT_THAT(shard.out, HasSubstr("no personality written"));
            // An empty shard would leave the merge with less to prove.
            EXPECT_GT(rows(cache), 0);
            merge.push_back(cache.string());
        }
        EXPECT_FALSE(fs::exists(work / "not_written"));

        const Outcome merged = run_learn(work, merge);
        ASSERT_EQ(merged.exit_code, 0) << merged.err;
        // Games are disjoint between shards; a position a player's move was
        // searched from may come up in the games of two of them.
        EXPECT_THAT(merged.out, HasSubstr(fit ? " 0 conflicts" : " 0 duplicates, 0 conflicts"));
        // Too few rows mean a search that no shard took, too many mean one kept twice. With --fit
        // a position may come from two shards, and it still has to count once here.
        EXPECT_EQ(rows(work / "merged.db"), rows(fresh_cache)) << "the shards are not disjoint or not complete";

        const Outcome learned = run_learn(
            work, args({"-j", "1", "--cache", (work / "merged.db").string(), "-o", (work / "from_shards").string()}));
        ASSERT_EQ(learned.exit_code, 0) << learned.err;
        // The counts of new searches matter as much as the files: a gap in the merged cache would
        // be filled by searching again, and the output could then match all the same.
        EXPECT_THAT(learned.err, HasSubstr(fit ? "0 games searched" : ", 0 new ("));
        if (fit) {
            EXPECT_THAT(learned.err, HasSubstr(", 0 new\n"));
        }
        const auto expected = contents(work / "fresh");
        const auto got = contents(work / "from_shards");
        EXPECT_EQ(got.size(), expected.size());
        // The named files must be in the reference, so two empty directories can't pass as equal,
        // and a mismatch is reported by file name. The comparison of the whole maps after the loop
        // covers the remaining files.
        for (const char* file : {"ostrimel.db", "ostrimel_opening.bin", "ostrimel_pawn_index.npz"}) {
            ASSERT_TRUE(expected.contains(file)) << file;
            EXPECT_TRUE(got.contains(file) && got.at(file) == expected.at(file)) << file << " differs";
        }
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print the binary contents on a
        // failure.
        EXPECT_TRUE(got == expected);
    }
}

TEST(LearnShards, BadShardArgumentsAreRefusedBeforeAnyAnalysis) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const TempDir dir;
    const std::string pgn = some_games(dir.path(), 1).string();
    const fs::path cache = dir.path() / "cache.db";
    // The field engine tells whether --engine is passed. The last case has a well-formed shard,
    // 1/3, so the missing engine is the only thing left to refuse.
    const struct {
        std::string shard;
        bool engine;
        std::string says;
    } cases[] = {
        {"0/3", true, "K must be from 1 to N"},   {"4/3", true, "K must be from 1 to N"},
        {"garbage", true, "is not K/N"},          {"1/0", true, "N must be from 1"},
        {"1/3", false, "--shard needs --engine"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--player", "capablanca", "--shard", c.shard, "--cache", cache.string()};
        if (c.engine) args.insert(args.end(), {"--engine", stockfish.string()});
        args.push_back(pgn);
        const Outcome run = run_learn(dir.path(), args);
        EXPECT_NE(run.exit_code, 0) << c.shard;
        EXPECT_THAT(run.err, HasSubstr(c.says)) << c.shard;
        EXPECT_TRUE(run.out.empty()) << c.shard << ": " << run.out;
        // The cases share one cache path that is not removed between them, so once a case creates
        // the file, the later ones fail here too.
        EXPECT_FALSE(fs::exists(cache)) << c.shard << ": the analysis had started";
    }
}

}  // namespace
}  // namespace ostrimel::testing
