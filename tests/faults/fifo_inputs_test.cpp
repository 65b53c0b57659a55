// A FIFO where the engine or a tool expects a data file: opening one for
// reading waits for a writer that never comes, so the program used to hang
// for good (no uciok with the default database as a FIFO, no readyok with
// a hand-set personality's book as one). Each must now be refused with a
// message naming it, and the program answer or end in time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/personality_fixture.h"
#include "platform/child_process.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::uci::testing {
namespace {

namespace fs = std::filesystem;
using ostrimel::testing::build_dir;

void make_fifo(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

std::string refusal(const fs::path& fifo) { return fifo.string() + ": it is a FIFO, not a regular file"; }

struct EngineCase {
    const char* name;
    // Lays out the engine's folder and returns the FIFO's path.
    std::function<fs::path(const EngineDir&)> lay_out;
    std::vector<std::string> commands;  // sent after uci, before isready; SYZYGY stands for that folder
};

// The engine must answer uci and isready in time, and a warning or error
// in its log must name the FIFO.
void expect_answers(const std::vector<EngineCase>& cases, const std::optional<fs::path>& analysis_engine) {
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineDir dir;
        const fs::path fifo = c.lay_out(dir);
        if (analysis_engine) fs::create_symlink(*analysis_engine, dir.path() / "corvath.exe");
        {
            EngineSession engine(dir);
            engine.send("uci");
            std::optional<std::string> line;
            while ((line = engine.next()) && *line != "uciok") {
            }
            ASSERT_TRUE(line) << "no uciok";
            for (std::string command : c.commands) {
                const std::string folder = (dir.path() / "syzygy").string();
                for (auto at = command.find("SYZYGY"); at != std::string::npos; at = command.find("SYZYGY", at))
                    command.replace(at, 6, folder);
                engine.send(command);
            }
            engine.sync();  // fails the test unless readyok comes in time
            engine.send("quit");
            EXPECT_EQ(engine.exit_status(), 0);
        }
        const auto records = dir.log_records();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const EngineDir::Record& r) {
            return r.level != "INFO" && r.message.find(refusal(fifo)) != std::string::npos;
        })) << "no warning or error names the FIFO";
    }
}

fs::path hand_set_with_fifo(const EngineDir& dir, const fs::path& relative) {
    engine::fixture::write_personality(dir.path());
    make_fifo(dir.path() / relative);
    return dir.path() / relative;
}

TEST(FifoInputs, PersonalityFilesAreRefusedAndTheEngineAnswers) {
    expect_answers(
        {
            {"default database",
             [](const EngineDir& dir) {
                 make_fifo(dir.path() / "data" / "ostrimel.db");
                 return dir.path() / "data" / "ostrimel.db";
             },
             {}},
            {"hand-set personality's Polyglot book",
             [](const EngineDir& dir) { return hand_set_with_fifo(dir, "data/ostrimel_opening.bin"); },
             {}},
            {"fixed-harmonics profile",
             [](const EngineDir& dir) { return hand_set_with_fifo(dir, "data/ostrimel_fixed_harmonics.json"); },
             {}},
            {"pawn index",
             [](const EngineDir& dir) { return hand_set_with_fifo(dir, "data/ostrimel_pawn_index.npz"); },
             {}},
        },
        std::nullopt);
}

// The tables are opened when the analysis engine starts.
TEST(FifoInputs, TablebaseFilesAreRefusedAndTheEngineAnswers) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    expect_answers({{"Syzygy table",
                     [](const EngineDir& dir) { return hand_set_with_fifo(dir, "syzygy/KRvK.rtbw"); },
                     {"setoption name SyzygyPath value SYZYGY"}},
                    {"Syzygy table in the second folder of a list",
                     [](const EngineDir& dir) {
                         fs::create_directories(dir.path() / "syzygy" / "first");
                         return hand_set_with_fifo(dir, "syzygy/second/KRvK.rtbw");
                     },
                     {"setoption name SyzygyPath value SYZYGY/first:SYZYGY/second"}},
                    {"Syzygy checksum list",
                     [](const EngineDir& dir) { return hand_set_with_fifo(dir, "syzygy/tables.md5"); },
                     {"setoption name SyzygyPath value SYZYGY"}}},
                   stockfish);
}

struct ToolCase {
    const char* name;
    std::string program;            // below the build folder
    std::vector<std::string> args;  // FIFO, GAMES and DATA stand for those paths
};

// Runs each tool with a FIFO as its last input: it must end in time, fail,
// and name the file it refused.
void expect_refused(const std::vector<ToolCase>& cases) {
    ostrimel::testing::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    make_fifo(fifo);
    const fs::path games = dir.path() / "games.pgn";
    ostrimel::testing::write_file(games, R"([White "Capablanca"]
[Black "Someone"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 1-0
)");
    const fs::path data = dir.path() / "personality";
    fs::create_directories(data);
    make_fifo(data / "ostrimel.db");
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (auto& arg : args) {
            if (arg == "FIFO") arg = fifo.string();
            if (arg == "GAMES") arg = games.string();
            if (arg == "DATA") arg = data.string();
            if (arg.starts_with("OUT")) arg = (dir.path() / arg).string();
        }
        auto tool = ChildProcess::spawn(build_dir() / c.program, args);
        const bool ended = tool.wait_for(30s);
        if (!ended) tool.kill();
        ASSERT_TRUE(ended) << "still running after 30 s";
        EXPECT_NE(tool.exit_code(), 0);
        std::string errors;
        for (auto r = tool.read_error_line(1s); r.status == ChildProcess::ReadStatus::Line;
             r = tool.read_error_line(1s))
            errors += r.line + "\n";
        const fs::path refused = c.args.back() == "DATA" ? data / "ostrimel.db" : fifo;
        EXPECT_THAT(errors, ::testing::HasSubstr(refused.string()));
    }
}

TEST(FifoInputs, ToolsRefuseAFifoAmongTheirInputs) {
    expect_refused({
        {"learn, PGN", "ostrimel_learn", {"--player", "capablanca", "-o", "OUT1", "FIFO"}},
        {"train-model, PGN", "ostrimel_learn", {"train-model", "-o", "OUT2", "FIFO"}},
        {"personalise-model, base model",
         "ostrimel_learn",
         {"personalise-model", "--player", "capablanca", "-o", "OUT3", "GAMES", "--base", "FIFO"}},
        {"merge-caches, input", "ostrimel_learn", {"merge-caches", "-o", "OUT4", "FIFO"}},
        {"report, PGN",
         "ostrimel_report",
         {"--player", "capablanca", "--personality", (build_dir() / "data").string(), "--cache", "OUT5", "-o", "OUT6",
          "FIFO"}},
        {"report, replay JSON",
         "ostrimel_report",
         {"--player", "capablanca", "--personality", (build_dir() / "data").string(), "--cache", "OUT5", "-o", "OUT6",
          "GAMES", "--replay", "FIFO"}},
        {"report, cache",
         "ostrimel_report",
         {"--player", "capablanca", "--personality", (build_dir() / "data").string(), "-o", "OUT6", "GAMES", "--cache",
          "FIFO"}},
        {"report, personality database",
         "ostrimel_report",
         {"--player", "capablanca", "--cache", "OUT5", "-o", "OUT6", "GAMES", "--personality", "DATA"}},
        {"eval, PGN",
         "ostrimel_eval",
         {"--player", "capablanca", "--engine", "/bin/true", "--nodes", "1", "--log", "OUT7", "--pgn", "FIFO"}},
        {"eval replay, PGN",
         "ostrimel_eval",
         {"replay", "--player", "capablanca", "--setting", "a=first-line", "--log", "OUT7", "--pgn", "FIFO"}},
        {"eval identify, PGN", "ostrimel_eval", {"identify", "--player", "capablanca", "--pgn", "FIFO"}},
        {"eval match, book",
         "ostrimel_eval",
         {"match", "--engine", "/bin/true", "--engine", "/bin/true", "--log", "OUT7", "--book", "FIFO"}},
    });
}

}  // namespace
}  // namespace ostrimel::uci::testing
