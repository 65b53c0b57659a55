// Limited strength on its own: the profile of a rating, which lines a
// limited choice may take, and the seeded draw among them.
#include "decision/strength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ostrimel::decision {
namespace {

TEST(Strength, TheFullRatingLimitsNothingAndLowerRatingsLimitMore) {
    EXPECT_FALSE(strength_profile(FULL_STRENGTH_RATING).limited);
    EXPECT_FALSE(strength_profile(FULL_STRENGTH_RATING + 500).limited);
    // The loop compares each rating with the one above it, so `above` starts one point under full
    // strength and is replaced at the end of every pass. The first comparison is therefore
    // FULL_STRENGTH_RATING - 50 against FULL_STRENGTH_RATING - 1.
    StrengthProfile above = strength_profile(FULL_STRENGTH_RATING - 1);
    EXPECT_TRUE(above.limited);
    // Every step down searches less, tolerates more loss and draws wider.
    for (int rating = FULL_STRENGTH_RATING - 50; rating >= 800; rating -= 50) {
        const StrengthProfile p = strength_profile(rating);
        SCOPED_TRACE(rating);
        EXPECT_TRUE(p.limited);
        EXPECT_EQ(p.rating, rating);
        // Only the node count has to fall strictly at each step of 50. The loss limit and the
        // temperature may stay level between neighbours, so anchors that share a value still pass.
        EXPECT_LT(p.nodes, above.nodes);
        EXPECT_GE(p.max_loss_cp, above.max_loss_cp);
        EXPECT_LE(p.max_loss_cp, MAX_LIMITED_LOSS_CP);
        EXPECT_GE(p.temperature, above.temperature);
        above = p;
    }
    // Below the lowest anchor the lowest profile holds.
    StrengthProfile lowest = strength_profile(800);
    // The profile keeps the rating it was asked for, even below the lowest anchor. Overwriting
    // that one field lets the whole struct be compared.
    lowest.rating = 100;
    EXPECT_EQ(strength_profile(100), lowest);
}

TEST(Strength, StageBudgetsKeepTheWideStageAbleToSeeItsLines) {
    struct Case {
        uci_client::SearchPlan plan;
        long long budget;
        StageNodes expected;
    };
    // The deep stage gets the plan's share and the wide stage the rest, raised to the minimum:
    // 3000 nodes split into 2700 and 300, and the 300 is lifted. The sum may thus exceed the
    // budget. With a share of 1.0 the single stage searches all the lines itself, so the minimum
    // applies to its deep count too.
    const Case cases[] = {
        {{1, 0.9, 10}, 100000, {90000, 10000}},
        {{1, 0.9, 10}, 3000, {2700, MIN_LIMITED_WIDE_NODES}},
        {{1, 0.9, 10}, 400, {360, MIN_LIMITED_WIDE_NODES}},
        {{1, 1.0, 10}, 400, {MIN_LIMITED_WIDE_NODES, MIN_LIMITED_WIDE_NODES}},
        {{1, 1.0, 10}, 5000, {5000, 5000}},
    };
    for (const auto& c : cases) EXPECT_EQ(limited_stage_nodes(c.plan, c.budget), c.expected) << c.budget;
}

TEST(Strength, EligibleLinesKeepMatesAndVerdictsOut) {
    using uci_client::Score;
    const auto cp = [](std::initializer_list<long long> values) {
        std::vector<Score> scores;
        for (const long long v : values) scores.push_back(Score::centipawns(v));
        return scores;
    };
    struct Case {
        std::string name;
        std::vector<Score> scores;
        int max_loss_cp;
        std::vector<std::size_t> eligible;
    };
    // Expected values are indices into the scores, and losses are measured from the first line.
    // From 150 a loss of 290 passes and one of 301 does not, although 1000 was allowed. From 350
    // the score 199 is refused with a loss of only 151, because the position would no longer be
    // won. From 40 the score -199 passes and -200 does not.
    const Case cases[] = {
        {"within the limit", cp({30, 10, -40, -90}), 100, {0, 1, 2}},
        {"the limit is held to the cap", cp({150, -140, -151, -160}), 1000, {0, 1}},
        {"no mate against us while the first line has none",
         {Score::centipawns(-4800), Score::centipawns(-4900), Score::mate(-49), Score::mate(-3)},
         300,
         {0, 1}},
        {"a mate against us far off is one too", {Score::centipawns(-4800), Score::mate(-60)}, 300, {0}},
        {"a lost score in centipawns is no mate, however low", cp({-4800, -5100, -5000}), 300, {0, 1, 2}},
        {"a mated first line lets the others be mates too",
         {Score::mate(-5), Score::mate(-4), Score::mate(-2), Score::mate(-1)},
         300,
         {0, 1, 2}},
        {"a won position stays won", cp({350, 250, 199, 120}), 300, {0, 1}},
        {"a level position does not become lost", cp({40, -100, -199, -200, -250}), 300, {0, 1, 2}},
        {"a lost position may get worse within the limit", cp({-250, -400, -549, -551}), 300, {0, 1, 2}},
        {"the first line alone", cp({0}), 300, {0}},
        {"no lines", {}, 300, {}},
        {"a line scored above the first one", cp({20, 60}), 0, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(eligible_lines(c.scores, c.max_loss_cp), c.eligible) << c.name;
}

TEST(Strength, TheDrawFollowsTheTemperatureAndRepeatsWithItsSeed) {
    // Index 3 has the highest utility but is left out of `eligible`, so a draw that looked at all
    // the utilities would show up at once.
    const std::vector<double> utilities = {1.0, 0.0, -1.0, 5.0};
    const std::vector<std::size_t> eligible = {0, 1, 2};
    // No temperature: the highest utility among the eligible.
    EXPECT_EQ(draw_line(utilities, eligible, 0.0, 42), 0U);
    EXPECT_EQ(draw_line(utilities, std::vector<std::size_t>{}, 1.0, 42), std::nullopt);
    // A draw is a function of its seed.
    for (std::uint64_t seed = 0; seed < 50; ++seed)
        EXPECT_EQ(draw_line(utilities, eligible, 1.0, seed), draw_line(utilities, eligible, 1.0, seed));
    // Over many seeds the shares follow exp(u / T); a hotter draw is flatter.
    for (const double temperature : {0.5, 1.0, 3.0}) {
        // With T = 1 the weights are 2.718, 1 and 0.368, giving shares of about 0.67, 0.24 and
        // 0.09. At T = 3 they flatten to about 0.45, 0.32 and 0.23. The seeds are fixed, so the
        // counts are the same on every run and the tolerance of 0.02 cannot fail by chance.
        std::map<std::size_t, int> drawn;
        constexpr int DRAWS = 20000;
        for (std::uint64_t game = 0; game < DRAWS; ++game)
            ++drawn[*draw_line(utilities, eligible, temperature, decision_seed(0x463b96181691fc9cULL, game))];
        EXPECT_EQ(drawn.count(3), 0U) << "an ineligible line was drawn";
        double total = 0.0;
        for (const std::size_t i : eligible) total += std::exp(utilities[i] / temperature);
        for (const std::size_t i : eligible) {
            const double expected = std::exp(utilities[i] / temperature) / total;
            EXPECT_NEAR(drawn[i] / static_cast<double>(DRAWS), expected, 0.02) << temperature << " line " << i;
        }
    }
}

TEST(Strength, SeedsDifferByPositionAndByGame) {
    EXPECT_EQ(decision_seed(1, 0), decision_seed(1, 0));
    EXPECT_NE(decision_seed(1, 0), decision_seed(2, 0));
    EXPECT_NE(decision_seed(1, 0), decision_seed(1, 1));
    // Swapped arguments must give another seed, which a plain sum or xor of position and game
    // would not.
    EXPECT_NE(decision_seed(0, 1), decision_seed(1, 0));
}

}  // namespace
}  // namespace ostrimel::decision
