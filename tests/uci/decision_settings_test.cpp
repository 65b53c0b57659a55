// The settings of a move decision are the ones in force when its `go`
// arrived: an option set while it runs changes nothing in it and is the one
// in force for the next decision, in the middlegame and in an endgame, where
// the decision lowers the style weight for itself. The front end runs
// in-process with the real style engine over a small personality and the
// real analysis engine; the output stream holds the search thread inside
// the decision while the option arrives.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/personality_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "uci/line_collector.h"
#include "uci/style_engine_adapter.h"
#include "uci/uci.h"

namespace ostrimel::uci::testing {
namespace {

std::vector<std::string> messages_starting(const ostrimel::testing::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& record : log.records())
        if (record.message.starts_with(prefix)) found.push_back(record.message);
    return found;
}

TEST(DecisionSettings, AStyleWeightSetDuringADecisionIsTheOneInForceAfterwards) {
    struct Case {
        std::string name, fen;
        // The weight the scoring and the selection used, before and after.
        std::string before, after;
    };
    const Case cases[] = {
        {"middlegame", "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 20", "0.60", "0.90"},
        // A rook endgame plays with a tenth of the weight.
        {"rook endgame", "8/5pk1/6p1/8/3R4/6P1/r4PK1/8 w - - 0 40", "0.06", "0.09"},
    };
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ostrimel::testing::TempDir dir;
        engine::fixture::write_personality(dir.path());
        std::filesystem::create_symlink(stockfish, dir.path() / "corvath.exe");
        ostrimel::testing::LogCapture log;
        std::istringstream no_input;
        LineCollector out;
        FrontEnd uci(no_input, out, Paths::at(dir.path()), style_engine_factory());
        uci.handle_line("isready");
        ASSERT_GE(out.wait_for("readyok"), 0);
        uci.handle_line("position fen " + c.fen);

        out.hold_after("info string STYLE SCORING");
        uci.handle_line("go nodes 20000");
        ASSERT_TRUE(out.wait_held()) << "the decision never reached its style scoring";
        uci.handle_line("setoption name Style Weight value 90");
        out.release();
        const int first = out.wait_for("bestmove");
        ASSERT_GE(first, 0);
        uci.wait_for_search();

        uci.handle_line("go nodes 20000");
        ASSERT_GE(out.wait_for("bestmove", static_cast<std::size_t>(first) + 1), 0);
        uci.wait_for_search();

        EXPECT_EQ(uci.options.style_weight_percent, 90);
        const auto scoring = messages_starting(log, "SCORING [");
        ASSERT_EQ(scoring.size(), 2U);
        EXPECT_NE(scoring[0].find(" style_w=" + c.before + " "), std::string::npos) << scoring[0];
        EXPECT_NE(scoring[1].find(" style_w=" + c.after + " "), std::string::npos) << scoring[1];
        EXPECT_EQ(messages_starting(log, "  Combined scores"),
                  (std::vector<std::string>{"  Combined scores (style_w=" + c.before + "):",
                                            "  Combined scores (style_w=" + c.after + "):"}));
    }
}

}  // namespace
}  // namespace ostrimel::uci::testing
