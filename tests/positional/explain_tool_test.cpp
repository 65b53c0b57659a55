// The explain tool as its users run it: the built program, its output read
// back line by line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ostrimel::positional {
namespace {

// The defaults describe a run that never started: status stays -1 and lines stays empty when the
// pipe can't be opened.
struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Arguments are single-quoted for the shell; none of ours holds a quote.
ToolRun run_explain(const std::vector<std::string>& args) {
    // The program path is quoted like the arguments, so a build directory with spaces in its name
    // still reaches the shell as one word.
    std::string command = fmt::format("'{}'", (testing::build_dir() / "ostrimel_explain").string());
    for (const std::string& a : args) command += fmt::format(" '{}'", a);
    // Error output is dropped, so lines holds standard output alone and a refusal shows only in
    // the status.
    command += " 2>/dev/null";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::string line;
    // The character stays an int until it is appended, because EOF must remain distinct from every
    // byte value.
    for (int ch = std::fgetc(pipe); ch != EOF; ch = std::fgetc(pipe)) {
        if (ch == '\n') {
            run.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(ch);
        }
    }
    // pclose waits for the child and gives a wait status, not an exit code: exit code 2 arrives
    // encoded and WEXITSTATUS unpacks it. A child that did not exit normally has no exit code and
    // is reported as -1.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ExplainTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so a build without the tool
        // shows as skipped rather than failed.
        if (!std::filesystem::exists(testing::build_dir() / "ostrimel_explain"))
            GTEST_SKIP() << "build/ostrimel_explain not built";
    }
};

TEST_F(ExplainTool, PrintsTheRecordTheLabelsAndEachMove) {
    const ToolRun run = run_explain({"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "a2a3", "g1f3"});
    ASSERT_EQ(run.status, 0);
    // Seventeen record values, six labels and one line for each of the two moves. It is an ASSERT
    // because the fixed indexes and the begin() + 17 below need those lines to exist.
    ASSERT_EQ(run.lines.size(), 17U + 6U + 2U);
    EXPECT_EQ(run.lines[0], "square_control 0");
    EXPECT_EQ(run.lines[16], "harmony_score 0");
    EXPECT_THAT(std::vector<std::string>(run.lines.begin() + 17, run.lines.end()),
                ::testing::ElementsAre("turn white", "game_phase opening", "pawn_structure_class closed",
                                       "white_king_safety safe", "black_king_safety safe",
                                       "situation_key early_equal_closed_stable_quiet",
                                       "move a2a3 san a3 attributes quiet,pawn_move,prophylactic_pawn,flank_pawn "
                                       "primary prophylactic",
                                       "move g1f3 san Nf3 attributes quiet,knight_move primary quiet"));
}

TEST_F(ExplainTool, PrintsValuesWithFullPrecision) {
    // White a knight up with five pieces left: 0.3 x 1.5 is not 0.45 in binary.
    const ToolRun run = run_explain({"1r2k3/8/8/8/8/8/8/RNN1K3 w - - 0 1"});
    ASSERT_EQ(run.status, 0);
    // Contains compares whole lines, so a value rounded to 0.45 would not match.
    EXPECT_THAT(run.lines, ::testing::Contains("piece_exchanges 0.44999999999999996"));
}

TEST_F(ExplainTool, RefusesBadInputWithAnError) {
    EXPECT_EQ(run_explain({"not a position"}).status, 2);
    // Well formed as a move but not legal here, whereas xyz in the next case is no move at all.
    EXPECT_EQ(run_explain({"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e5"}).status, 2);
    EXPECT_EQ(run_explain({"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "xyz"}).status, 2);
    EXPECT_NE(run_explain({}).status, 0);
}

}  // namespace
}  // namespace ostrimel::positional
