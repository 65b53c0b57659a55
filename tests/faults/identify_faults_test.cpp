// `ostrimel_eval identify` beside personalities of its own (a copy of the
// tool in a folder with personalities/): one damaged personal model used to
// stop the whole ranking, and a long game used to take memory in the square
// of its length (every position kept with the whole game before it: 5.3 GB
// for one game of 20,000 plies).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "move_model/encoding.h"
#include "move_model/training.h"
#include "platform/child_process.h"
#include "support/test_support.h"

namespace ostrimel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small model that has seen a few moves of the opening.
void write_model(const fs::path& path) {
    std::vector<move_model::TrainingSample> samples;
    chess::Board board;
    for (const char* san : {"e4", "e5", "Nf3", "Nc6"}) {
        const auto move = *board.parse_san(san).move;
        samples.push_back({move_model::ModelInput::of(board),
                           static_cast<std::uint16_t>(*move_model::move_index(move, board.turn())), 0});
        board.push(move);
    }
    move_model::TrainingOptions options;
    options.shape = {1, 8, 0};
    options.batch = 4;
    options.steps = 2;
    options.threads = 1;
    fs::create_directories(path.parent_path());
    move_model::train_model(samples, {}, options, path, "test");
}

struct Identify {
    TempDir dir;
    fs::path program = dir.path() / "ostrimel_eval";

    Identify() { fs::copy_file(build_dir() / "ostrimel_eval", program); }
    // A personality folder the tool ranks, with the model given.
    void add(const std::string& name, const std::function<void(const fs::path&)>& model) {
        const fs::path folder = dir.path() / "personalities" / name;
        fs::create_directories(folder);
        write_file(folder / "ostrimel.db", "");
        model(folder / "ostrimel_moves.model");
    }

    struct Run {
        int exit_code = -1;
        std::vector<std::string> out, errors;
    };
    Run run(const std::string& pgn_text) const {
        const fs::path pgn = dir.path() / "games.pgn";
        write_file(pgn, pgn_text);
        auto tool = ChildProcess::spawn(program, {"identify", "--player", "capablanca", "--pgn", pgn.string()});
        Run r;
        for (auto l = tool.read_line(300s); l.status == ChildProcess::ReadStatus::Line; l = tool.read_line(300s))
            r.out.push_back(l.line);
        for (auto l = tool.read_error_line(1s); l.status == ChildProcess::ReadStatus::Line;
             l = tool.read_error_line(1s))
            r.errors.push_back(l.line);
        const bool ended = tool.wait_for(30s);
        if (!ended) tool.kill();
        EXPECT_TRUE(ended) << "identify did not end";
        r.exit_code = tool.exit_code().value_or(-1);
        return r;
    }
};

std::string game(const std::string& moves) {
    return "[White \"Capablanca\"]\n[Black \"Someone\"]\n[Result \"*\"]\n\n" + moves + " *\n\n";
}

TEST(Identify, ADamagedPersonalModelIsLeftOutOfTheRanking) {
    Identify identify;
    identify.add("alpha", write_model);
    identify.add("broken", [](const fs::path& model) { write_file(model, std::string(64, 'x')); });
    identify.add("gamma", write_model);
    const auto run = identify.run(game("1. e4 e5 2. Nf3 Nc6 3. Bb5 a6"));
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.out.size(), 2u) << ::testing::PrintToString(run.errors);
    EXPECT_THAT(run.out, ::testing::Contains(::testing::StartsWith("alpha ")));
    EXPECT_THAT(run.out, ::testing::Contains(::testing::StartsWith("gamma ")));
    EXPECT_THAT(run.errors,
                ::testing::Contains(::testing::StartsWith("WARNING Personality broken left out of the ranking: ")));
}

// Peak memory of the tool, read from the kernel's account of the children
// once they are reaped: a bound with a wide margin, not a measurement. The
// growth with the square of the game's length took 5.3 GB here; about 200 MB
// is the tool's own, and a sanitizer's shadow memory and quarantine make it
// about five times that.
TEST(Identify, AGameOfTwentyThousandPliesTakesLittleMemory) {
    Identify identify;
    identify.add("alpha", write_model);
    std::string moves;
    for (int cycle = 0; cycle < 5000; ++cycle)
        moves += fmt::format("{}. Nf3 Nf6 {}. Ng1 Ng8 ", 2 * cycle + 1, 2 * cycle + 2);
    const auto run = identify.run(game(moves));
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run.errors);
    ASSERT_EQ(run.out.size(), 1u);
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long peak_mb = usage.ru_maxrss / 1024;
    EXPECT_LT(peak_mb, 2048) << "peak resident memory of identify in MB";
    RecordProperty("identify_peak_mb", static_cast<int>(peak_mb));
}

}  // namespace
}  // namespace ostrimel::testing
