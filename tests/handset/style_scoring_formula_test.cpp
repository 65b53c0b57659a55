// The decision-formula term: the fixed-harmonics profile's signed dot
// product with the metric changes, or the formula's weighted magnitudes.
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "handset/fixed_harmonics.h"

#include "knowledge/errors.h"
#include "style_scoring_fixture.h"
#include "support/log_capture.h"

namespace ostrimel::handset {
namespace {

using chess::Board;
using positional::HarmonicsRecord;

// Builds a record from the metrics a test names, with the rest at zero. A metric left out of both
// records therefore shows no change and adds nothing to the term. The names must be spelled
// exactly as in HARMONICS_KEYS, because the place where a name is found there becomes its index in
// the array.
HarmonicsRecord record(std::initializer_list<std::pair<std::string_view, double>> metrics) {
    std::array<double, 17> values{};
    for (const auto& [name, value] : metrics) {
        const auto it = std::find(positional::HARMONICS_KEYS.begin(), positional::HARMONICS_KEYS.end(), name);
        values[static_cast<std::size_t>(it - positional::HARMONICS_KEYS.begin())] = value;
    }
    return HarmonicsRecord(values, chess::Color::White);
}

// Boards by piece count; the side to move does not matter to the term.
Board with_pieces(int count, char side = 'w') {
    // The counts lie around the step where the term grows: 20 and 23 stay below it, 24 and 30
    // reach it. A count without an entry throws at the lookup, so a new case needs its own
    // placement.
    const std::map<int, std::string> placements = {
        {20, "rnbqkbnr/8/8/8/8/8/4PPPP/RNBQKBNR"},
        {23, "rnbqkbnr/8/8/8/8/8/1PPPPPPP/RNBQKBNR"},
        {24, "rnbqkbnr/8/8/8/8/8/PPPPPPPP/RNBQKBNR"},
        {30, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPP2/RNBQKBNR"},
    };
    const Board board = Board::from_fen_or_throw(fmt::format("{} {} - - 0 20", placements.at(count), side));
    // Guards the table itself. A placement with one piece too many or too few would otherwise
    // shift the factor of 1.23 and look like an error in the scorer.
    EXPECT_EQ(board.piece_count(), count);
    return board;
}

// All the player metrics get an entry, but a tendency of 1.0 goes to initiative and 0.0 to the
// others, so the signed fit follows the change of initiative alone.
handset::WeightMap initiative_profile() {
    handset::WeightMap profile;
    for (const auto name : positional::PLAYER_METRICS)
        profile.emplace(std::string(name), name == "initiative" ? 1.0 : 0.0);
    return profile;
}

// The two arguments are independent switches. Leaving out the formula writes no decision_formula
// row at all, and leaving out the profile makes the scorer fall back on the formula's own weights.
testing::PersonalityData personality(std::optional<std::string> decision_formula,
                                     std::optional<handset::WeightMap> profile) {
    testing::PersonalityData data;
    if (decision_formula) data.config.emplace_back("decision_formula", *decision_formula);
    data.settings.fixed_harmonics_signed = std::move(profile);
    return data;
}

// The formula gives mobility a weight of 0.5, yet no expected value reflects it. Had that weight
// been used, the fall of 0.6 would give 0.5 x 0.6 x 10 = 3, capped at 0.15, and the rows expecting
// 0.1 would fail. This shows that a profile takes precedence over the formula's weights.
TEST(DecisionFormulaTerm, FixedProfileGivesTheSignedFitScaledAndCapped) {
    const testing::Personality p(personality(R"({"harmonics_weights": {"mobility": 0.5}})", initiative_profile()));
    struct Case {
        const char* name;
        Board board;
        double initiative_change;
        double expected;
    };
    // The factor 1.23 applies from 24 pieces on and before the cap: a rise of 0.1 gives 0.123,
    // which stays, while 0.2 gives 0.246 and is cut to 0.15. The same limit holds below zero, so a
    // fall can cost as much as a rise can earn.
    const Case cases[] = {
        {"rise, 20 pieces", with_pieces(20), 0.1, 0.1},
        {"rise, 23 pieces", with_pieces(23), 0.1, 0.1},
        {"rise, 24 pieces", with_pieces(24), 0.1, 0.1 * 1.23},
        {"large rise capped", with_pieces(24), 0.2, 0.15},
        {"fall capped below", with_pieces(24), -0.2, -0.15},
        {"Black to move: not mirrored", with_pieces(20, 'b'), 0.1, 0.1},
        {"Black to move, fall", with_pieces(20, 'b'), -0.1, -0.1},
    };
    for (const Case& c : cases) {
        // Mobility moves too, but the profile gives it no tendency.
        const HarmonicsRecord before = record({{"initiative", 0.3}, {"mobility", 0.2}});
        const HarmonicsRecord after = record({{"initiative", 0.3 + c.initiative_change}, {"mobility", -0.4}});
        EXPECT_DOUBLE_EQ(p.scoring().score_by_decision_formula_cached(c.board, chess::Move(), before, after),
                         c.expected)
            << c.name;
    }
}

// Calls the weighted scorer directly, without the choice between profile and weights. It sums
// weight x size of change x 10, multiplies by the complexity factor from 24 pieces on, and caps
// the result at 0.15.
TEST(DecisionFormulaTerm, FormulaWeightsCountTheSizeOfEachChange) {
    struct Case {
        const char* name;
        const char* formula;
        int pieces;
        double expected;
    };
    // Mobility falls by 0.05, so a weight of 0.15 gives 0.075. That becomes 0.09225 with the
    // default factor of 1.23 and 0.1125 with the formula's 1.5. In the capped row initiative adds
    // 0.9 x 0.2 x 10 = 1.8, far over the limit. A weight of 0.01 would give 0.005 if it counted,
    // so the zero shows that a weight must be above 0.01.
    const Case cases[] = {
        {"no complexity object", R"({"harmonics_weights": {"mobility": 0.15}})", 30, 0.15 * 0.05 * 10 * 1.23},
        {"23 pieces: no factor", R"({"harmonics_weights": {"mobility": 0.15}})", 23, 0.15 * 0.05 * 10},
        {"formula's multiplier",
         R"({"harmonics_weights": {"mobility": 0.15}, "complexity": {"complexity_multiplier": 1.5}})", 24,
         0.15 * 0.05 * 10 * 1.5},
        {"weight of exactly 0.01 is ignored", R"({"harmonics_weights": {"mobility": 0.01}})", 20, 0.0},
        {"capped at 0.15", R"({"harmonics_weights": {"mobility": 0.15, "initiative": 0.9}})", 20, 0.15},
        {"metrics outside the ten are ignored", R"({"harmonics_weights": {"square_control": 5}})", 20, 0.0},
        {"no weights", R"({"style": "positional"})", 30, 0.0},
        {"empty weights", R"({"harmonics_weights": {}})", 30, 0.0},
        {"null weights", R"({"harmonics_weights": null})", 30, 0.0},
    };
    for (const Case& c : cases) {
        // Without a profile the formula's own weights score the change.
        const testing::Personality p(personality(c.formula, std::nullopt));
        const HarmonicsRecord before = record({{"mobility", 0.05}, {"initiative", 0.1}});
        const HarmonicsRecord after = record({{"mobility", 0.0}, {"initiative", 0.3}});
        EXPECT_DOUBLE_EQ(p.scoring().score_by_harmonics_weights(before, after, with_pieces(c.pieces)), c.expected)
            << c.name;
    }
}

// With the profile alone, a rise of 0.1 in initiative would score 0.1, as the first test shows.
// The exact zero means that a formula document must be present before the profile is used.
TEST(DecisionFormulaTerm, WithoutAFormulaDocumentThereIsNoTermInEitherMode) {
    const HarmonicsRecord before = record({{"initiative", 0.0}});
    const HarmonicsRecord after = record({{"initiative", 0.1}});
    for (const auto& profile : {std::optional(initiative_profile()), std::optional<handset::WeightMap>()}) {
        const testing::Personality p(personality(std::nullopt, profile));
        EXPECT_EQ(p.scoring().score_by_decision_formula_cached(with_pieces(20), chess::Move(), before, after), 0.0);
    }
    // Text that is not JSON counts as no formula: the personality still loads and the term is zero
    // even with a profile set.
    const testing::Personality unparsable(personality("{not json", initiative_profile()));
    EXPECT_EQ(unparsable.scoring().score_by_decision_formula_cached(with_pieces(20), chess::Move(), before, after),
              0.0);
}

// Goes through the general entry point, which passes the work to the weighted scorer when the
// settings hold no profile.
TEST(DecisionFormulaTerm, WithoutAProfileTheFormulaWeightsDecide) {
    const testing::Personality p(personality(R"({"harmonics_weights": {"initiative": 0.2}})", std::nullopt));
    const HarmonicsRecord before = record({{"initiative", 0.1}});
    const HarmonicsRecord after = record({{"initiative", 0.05}});
    // A fall counts like a rise here: 0.2 x 0.05 x 10.
    EXPECT_DOUBLE_EQ(p.scoring().score_by_decision_formula_cached(with_pieces(20), chess::Move(), before, after), 0.1);
}

// A formula with a weight or multiplier of a shape the term cannot use is
// refused when the personality loads, with a warning that names it; the
// decisions then run without a formula instead of failing.
TEST(DecisionFormulaTerm, AWeightOrMultiplierThatIsNoNumberIsRefusedAtLoad) {
    // Mobility changes by 0.1, so a surviving weight of 0.1 would score 0.1 x 0.1 x 10 = 0.1. The
    // zeros expected below therefore come from the refusal and not from equal records.
    const HarmonicsRecord before = record({{"mobility", 0.1}});
    const HarmonicsRecord after = record({{"mobility", 0.2}});
    struct Case {
        const char* formula;
        const char* reason;
    };
    // The reason names the member and quotes its value as compact JSON, which is why the list
    // appears without a space after its comma.
    const Case cases[] = {
        {R"({"harmonics_weights": {"mobility": "high"}})", "mobility is \"high\", not a number"},
        {R"({"harmonics_weights": {"passed_pawns": true}})", "passed_pawns is true, not a number"},
        {R"({"harmonics_weights": [0.1, 0.2]})", "harmonics_weights is [0.1,0.2], not an object"},
        {R"({"harmonics_weights": {"mobility": 0.1}, "complexity": {"complexity_multiplier": "x"}})",
         "complexity_multiplier is \"x\", not a number"},
        {R"({"harmonics_weights": {"mobility": 0.1}, "complexity": 1.5})", "complexity is 1.5, not an object"},
    };
    for (const Case& c : cases) {
        // The capture must exist before the personality is built, because the warning is logged
        // during loading.
        testing::LogCapture log;
        const testing::Personality p(personality(c.formula, std::nullopt));
        EXPECT_EQ(
            log.count(log::Level::Warning, std::string("Personality document decision_formula refused: ") + c.reason),
            1)
            << c.formula;
        // One bad member discards the whole formula. The last two rows have a usable mobility
        // weight, and it is dropped together with the bad complexity.
        EXPECT_TRUE(p.scorers().decision_formula.formula.empty()) << c.formula;
        // One count on each side of 24, so the result is checked both where the multiplier would
        // apply and where it would not.
        for (const int pieces : {23, 30}) {
            EXPECT_EQ(p.scoring().score_by_decision_formula_cached(with_pieces(pieces), chess::Move(), before, after),
                      0.0)
                << c.formula;
        }
    }
}

}  // namespace
}  // namespace ostrimel::handset
