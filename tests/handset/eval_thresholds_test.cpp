/*
 * Checks how personality_eval_threshold turns a sacrifice allowance into three rising limits. The
 * evaluation picks a band, the band's value is the base, and the limits are 1, 2.5 and 5 times
 * that base with fractions dropped, but at least 5, 10 and 20.
 */
#include "handset/eval_thresholds.h"

#include <gtest/gtest.h>

namespace ostrimel::handset {
namespace {

TEST(EvalThresholds, TakeTheBandsBaseAndKeepTheirFloors) {
    const PositionAdaptiveSacrifice adaptive{50.0, 33.3, 20.0, -7.0, 0.0};  // big, win, equal, lose, lose big
    struct Case {
        int best_eval;
        bool endgame;
        EvalThresholds expected;
    };
    const Case cases[] = {
        {300, false, {50, 125, 250}},                              // exactly 300 is winning big
        {300, true, {30, 75, 150}},   {299, true, {19, 49, 99}},   // 33.3: 33, 83, 166, then 0.6 of each
        {100, false, {33, 83, 166}},  {99, false, {20, 50, 100}},  // equal band
        {-99, false, {20, 50, 100}},  {-100, false, {5, 10, 20}},  // losing band, negative base: the floors
        {-300, false, {5, 10, 20}},                                // losing big, base 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(personality_eval_threshold(adaptive, false, c.endgame, false, c.best_eval), c.expected)
            << c.best_eval << (c.endgame ? " endgame" : "");
    EXPECT_EQ(personality_eval_threshold({}, true, false, true), (EvalThresholds{5, 10, 20})) << "no formula";
    EXPECT_EQ(personality_eval_threshold({0, 0, 4.0, 0, 0}, false, false, false), (EvalThresholds{5, 10, 20}));
    EXPECT_EQ(personality_eval_threshold({0, 0, 3.0, 0, 0}, false, false, false, 0), (EvalThresholds{5, 10, 20}));
    // The smallest limit passes its floor only above a base of 5: 6 gives 6, 15 and 30, while 4
    // gives 4, 10 and 20, whose first is raised to 5.
    EXPECT_EQ(personality_eval_threshold({0, 0, 6.0, 0, 0}, false, false, false, 0), (EvalThresholds{6, 15, 30}));
}

}  // namespace
}  // namespace ostrimel::handset
