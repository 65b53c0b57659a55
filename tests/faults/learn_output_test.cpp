// The data builder (build/ostrimel_learn) replacing a personality folder:
// killed while it writes, the folder keeps the old personality; done, the
// folder holds the new one beside everything else it held; an output folder
// it cannot write fails the run before any analysis.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/test_support.h"

namespace ostrimel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first `games` games of the default personality's source.
fs::path some_games(const fs::path& dir, int games) {
    const std::string all = read_file(source_dir() / "games" / "capablanca.pgn");
    std::size_t end = 0;
    for (int i = 0; i <= games && end != std::string::npos; ++i) end = all.find("[Event ", end + 1);
    const fs::path path = dir / "games.pgn";
    write_file(path, all.substr(0, end));
    return path;
}

std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir)] = read_file(entry.path());
    return files;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the data builder with its output discarded; with a file size limit,
// the kernel ends it (SIGXFSZ) at the first write past the limit, in the
// middle of a file, as a crash or a full disk would.
int run_learn(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY) {
    const std::string program = (build_dir() / "ostrimel_learn").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{file_size_limit, file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(LearnOutput, AKilledRunLeavesTheOldPersonalityAndADoneRunKeepsTheFolder) {
    TempDir dir;
    const fs::path pgn = some_games(dir.path(), 30);
    const fs::path data = dir.path() / "data";
    ASSERT_EQ(run_learn({"--player", "capablanca", "-o", data.string(), pgn.string()}), 0);
    write_file(data / "README.md", "where these files come from\n");
    fs::create_directories(data / "syzygy");
    write_file(data / "syzygy" / "KQvK.rtbw", "a table");
    const auto before = contents(data);
    ASSERT_GT(before.at("ostrimel.db").size(), 64'000u);

    // Killed in the middle of writing the database, with an old one there.
    const int killed =
        run_learn({"--player", "capablanca", "--book-plies", "8", "-o", data.string(), pgn.string()}, 64'000);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ) << "status " << killed;
    EXPECT_TRUE(contents(data) == before) << "the old personality was changed";
    // What the killed run leaves: its staging folder beside the target.
    const auto left = entries(dir.path());
    ASSERT_EQ(left.size(), 3u);
    EXPECT_THAT(left[0], ::testing::StartsWith(".data.partial-"));
    fs::remove_all(dir.path() / left[0]);

    // Done: the new files, the folder's other entries kept (linked, not
    // copied), a part left out gone, no staging folder left beside it.
    ASSERT_EQ(run_learn({"--player", "capablanca", "--book-plies", "8", "--leave-out", "pawn_index", "-o",
                         data.string(), pgn.string()}),
              0);
    const auto after = contents(data);
    EXPECT_NE(after.at("ostrimel.db"), before.at("ostrimel.db"));
    EXPECT_EQ(after.at("README.md"), before.at("README.md"));
    EXPECT_EQ(after.at("syzygy/KQvK.rtbw"), "a table");
    EXPECT_FALSE(after.contains("ostrimel_pawn_index.npz"));
    EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("data", "games.pgn"));
}

TEST(LearnOutput, AnOutputFolderThatCannotBeWrittenFailsBeforeAnyAnalysis) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    TempDir dir;
    const fs::path pgn = some_games(dir.path(), 30);
    write_file(dir.path() / "a_file", "");
    const fs::path cache = dir.path() / "cache.db";
    auto learn = ChildProcess::spawn(build_dir() / "ostrimel_learn",
                                     {"--player", "capablanca", "-o", (dir.path() / "a_file" / "data").string(),
                                      "--engine", stockfish.string(), "--cache", cache.string(), pgn.string()});
    const auto first = learn.read_error_line(10s);
    ASSERT_EQ(first.status, ChildProcess::ReadStatus::Line);
    EXPECT_THAT(first.line, ::testing::StartsWith("learn: cannot write the personality to "));
    ASSERT_TRUE(learn.wait_for(10s));
    EXPECT_EQ(learn.exit_code(), 1);
    EXPECT_FALSE(fs::exists(cache)) << "the analysis had started";
}

}  // namespace
}  // namespace ostrimel::testing
