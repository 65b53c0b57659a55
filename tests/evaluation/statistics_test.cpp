/*
 * Checks evaluation arithmetic on hand-built inputs: the Wilson interval around a success rate,
 * including what it gives at zero trials, and the merging of one engine tally into another, from
 * which the average loss is then computed.
 */
#include "evaluation/statistics.h"

#include <gtest/gtest.h>

namespace ostrimel::evaluation {
namespace {

struct WilsonCase {
    long long successes, trials;
    double low, high;
};

// Published Wilson 95% bounds, to four places.
TEST(WilsonInterval, MatchesTheKnownBounds) {
    const WilsonCase cases[] = {
        {0, 10, 0.0, 0.2775}, {10, 10, 0.7225, 1.0}, {5, 10, 0.2366, 0.7634},  {50, 100, 0.4038, 0.5962},
        {1, 1, 0.2065, 1.0},  {0, 1, 0.0, 0.7935},   {44, 87, 0.4027, 0.6083}, {999, 1000, 0.9944, 0.9998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.successes << "/" << c.trials);
        const Proportion p = wilson_interval(c.successes, c.trials);
        EXPECT_DOUBLE_EQ(p.rate, static_cast<double>(c.successes) / static_cast<double>(c.trials));
        // The tolerance is half a unit in the fourth decimal place, the most that rounding can
        // have moved a listed bound.
        EXPECT_NEAR(p.low, c.low, 5e-5);
        EXPECT_NEAR(p.high, c.high, 5e-5);
        EXPECT_LE(p.low, p.rate);
        EXPECT_GE(p.high, p.rate);
    }
}

TEST(WilsonInterval, NoTrialsSaysNothingIsKnown) {
    const Proportion p = wilson_interval(0, 0);
    // 0/0 must not come out as NaN, and the interval spans the whole range from 0 to 1.
    EXPECT_EQ(p.rate, 0.0);
    EXPECT_EQ(p.low, 0.0);
    EXPECT_EQ(p.high, 1.0);
}

TEST(EngineTally, AddsCountsPhaseByPhase) {
    EngineTally a, b;
    a.positions = 3, a.top1 = {3, 1}, a.by_phase["opening"] = {3, 1}, a.loss_moves = 2, a.loss_total_cp = 30;
    b.positions = 2, b.failed = 1, b.top1 = {1, 1}, b.by_phase["opening"] = {1, 1}, b.by_phase["endgame"] = {0, 0};
    b.loss_moves = 1, b.loss_total_cp = 0;
    a.answers = {"e2e4", "", "d2d4"}, b.answers = {"g1f3", "c2c4"};
    a.add(b);
    EXPECT_EQ(a.answers, (std::vector<std::string>{"e2e4", "", "d2d4", "g1f3", "c2c4"}));
    EXPECT_EQ(a.positions, 5);
    EXPECT_EQ(a.failed, 1);
    EXPECT_EQ(a.top1.matches, 2);
    EXPECT_EQ(a.by_phase["opening"].positions, 4);
    EXPECT_EQ(a.by_phase["opening"].matches, 2);
    // Only b has this phase. Reading it with operator[] would insert it and hide a missing merge.
    EXPECT_TRUE(a.by_phase.contains("endgame"));
    // Totals are summed before dividing: (30 + 0) / (2 + 1) = 10, where averaging the two averages
    // would give 7.5.
    EXPECT_DOUBLE_EQ(a.average_loss(), 10.0);
    EXPECT_DOUBLE_EQ(EngineTally{}.average_loss(), 0.0);
}

}  // namespace
}  // namespace ostrimel::evaluation
