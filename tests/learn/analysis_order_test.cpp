// The real analysis engine searched through EngineAnalysis: a search gives
// the same lines whatever the same engine process searched before it, in
// the one-stage and the two-stage mode and for the searches of played moves.
// Without that, -j and --shard would change what is learned.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "learn/engine_analysis.h"
#include "support/test_support.h"

namespace ostrimel::learn {
namespace {

TEST(LearnEngineAnalysis, ASearchDoesNotDependOnTheSearchesBeforeIt) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const std::string italian = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    const std::string two_knights = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    // Searched in this order by one process; the later ones would find the
    // earlier ones' hash entries and histories.
    const std::vector<AnalysisJob> jobs = {{italian, ""}, {two_knights, ""}, {two_knights, "h2h3"}, {italian, "a2a3"}};
    const struct {
        const char* name;
        uci_client::SearchPlan plan;
    } modes[] = {{"one stage, 10 lines", {1, 1.0, 10}}, {"two stages", {1, 0.9, 10}}};
    for (const auto& mode : modes) {
        const testing::TempDir dir;
        EngineOptions options;
        options.engine = stockfish;
        options.nodes = 20000;
        options.processes = 1;
        options.plan = mode.plan;
        options.cache = dir.path() / "in_order.db";
        EngineAnalysis in_order(options);
        in_order.run(jobs);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            options.cache = dir.path() / ("alone" + std::to_string(i) + ".db");
            EngineAnalysis alone(options);
            alone.run({jobs[i]});
            ASSERT_NE(in_order.find(jobs[i]), nullptr);
            ASSERT_NE(alone.find(jobs[i]), nullptr);
            EXPECT_EQ(encode_lines(*in_order.find(jobs[i])), encode_lines(*alone.find(jobs[i])))
                << mode.name << ", search " << i + 1 << ": " << jobs[i].fen << " " << jobs[i].searchmove;
        }
    }
}

}  // namespace
}  // namespace ostrimel::learn
