/*
 * Drives EnhancedFormulaScorer::from_json_string with JSON texts and checks both the formula it
 * returns and the lines it logs. A readable object gives a formula with gaps filled by defaults
 * and an INFO line, while text that cannot be parsed gives the default formula and a WARNING.
 * Valid JSON of the wrong shape also gives the default, but with an ERROR that says which member
 * was at fault. Tests that check the log create a CapturedLog before the parse, because lines are
 * recorded from its construction until its destruction.
 */
#include "handset/enhanced_formula.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.h"

namespace ostrimel::handset {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects log lines for as long as it lives. The sink holds this object's address, so the object
// must stay where it was built. Use one at a time: the destructor clears the sink outright and
// does not restore an earlier one.
struct CapturedLog {
    CapturedLog() {
        log::set_test_sink([this](log::Level level, std::string_view message) {
            // Level and message become one string, such as "WARNING Personality document ...", so
            // a single comparison covers both. The view is copied because the line is read after
            // the log call has returned.
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(message));
        });
    }
    ~CapturedLog() { log::set_test_sink(nullptr); }
    std::vector<std::string> lines;
};

// The order matters as well as the names. It is not alphabetical, so a weight map that sorted its
// keys would fail the comparison with this list.
const std::vector<std::string> METRICS = {"initiative",      "mobility",       "outposts",       "king_safety",
                                          "space_advantage", "piece_activity", "pawn_structure", "passed_pawns",
                                          "piece_exchanges", "weak_squares"};

std::vector<std::string> names_of(const WeightMap& weights) {
    std::vector<std::string> names;
    for (const auto& [name, weight] : weights) names.push_back(name);
    return names;
}

// Empty text gives the default silently; unreadable text gives it with a
// warning, since it is a damaged document rather than an absent one.
TEST(EnhancedFormula, EmptyOrUnreadableTextGivesTheDefault) {
    const std::string refused = "WARNING Personality document enhanced_formula refused: ";
    // The second string is the whole expected log line, and an empty one means that nothing may be
    // logged. The 100000 brackets are also never closed, yet the expected reason is depth, so the
    // 256-level limit must be hit before the end of the text is.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", ""},
        {"null", ""},
        {"[]", ""},
        {"0", ""},
        {"0.0", ""},
        {"false", ""},
        {"\"\"", ""},
        {"", ""},
        {" \n", ""},
        {"{\"player_name\": ", refused + "not valid JSON"},
        {"nope", refused + "not valid JSON"},
        {std::string(100000, '['), refused + "nested deeper than 256 levels"},
    };
    for (const auto& [text, warning] : cases) {
        // Cutting to 20 characters keeps the bracket row from flooding a failure report. It also
        // works for the empty text, since position 0 is valid there.
        SCOPED_TRACE(text.substr(0, 20));
        CapturedLog log;
        const auto scorer = EnhancedFormulaScorer::from_json_string(text);
        EXPECT_EQ(scorer.formula.player_name, "default");
        EXPECT_EQ(scorer.formula.positions_analyzed, 0);
        EXPECT_DOUBLE_EQ(scorer.formula.complexity.complexity_multiplier, 1.0);
        // Comparing the whole list makes an additional line fail as well as a missing one.
        EXPECT_EQ(log.lines, warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning});
    }
    EXPECT_EQ(EnhancedFormulaScorer().formula.player_name, "default");
}

TEST(EnhancedFormula, ANameAloneGivesDefaultsAndIsLogged) {
    CapturedLog log;
    const auto scorer = EnhancedFormulaScorer::from_json_string(R"({"player_name": "Ostrimel"})");
    EXPECT_EQ(scorer.formula.player_name, "Ostrimel");
    EXPECT_EQ(scorer.formula.positions_analyzed, 0);
    EXPECT_DOUBLE_EQ(scorer.formula.complexity.complexity_multiplier, 1.0);
    for (const auto& [name, weight] : scorer.get_harmonics_weights()) EXPECT_EQ(weight, 0.0) << name;
    EXPECT_THAT(log.lines, ElementsAre("INFO Loaded enhanced formula for Ostrimel (0 positions)"));
}

TEST(EnhancedFormula, MembersAreReadByNameAndOthersIgnored) {
    CapturedLog log;
    const auto scorer = EnhancedFormulaScorer::from_json_string(R"({
        "positions_analyzed": 1234,
        "position_adaptive": {"when_winning_big": 60.5, "when_equal": 12, "unknown": "x"},
        "rank_tolerance": {"rank_3_if_outpost_gain": 0.4},
        "engine_disagreement": {"sf_only_rate": 0.2},
        "complexity": {"complexity_multiplier": 1.3, "deviation_rate_simple": 0.25},
        "harmonics_weights": {"square_control": 9, "mobility": 0.3},
        "avg_sacrifice": 17.5, "quiet_move_pref": 0.6, "future_field": [1, 2]
    })");
    const EnhancedDecisionFormula& f = scorer.formula;
    // A document that was accepted but has no name yields "unknown", whereas "default" marks a
    // formula that came from no usable document.
    EXPECT_EQ(f.player_name, "unknown");
    EXPECT_EQ(f.positions_analyzed, 1234);
    EXPECT_DOUBLE_EQ(f.position_adaptive.when_winning_big, 60.5);
    EXPECT_DOUBLE_EQ(f.position_adaptive.when_equal, 12.0);
    EXPECT_DOUBLE_EQ(f.position_adaptive.when_losing, 0.0);
    EXPECT_DOUBLE_EQ(f.rank_tolerance.rank_3_if_outpost_gain, 0.4);
    EXPECT_DOUBLE_EQ(f.engine_disagreement.sf_only_rate, 0.2);
    EXPECT_DOUBLE_EQ(f.complexity.complexity_multiplier, 1.3);
    EXPECT_DOUBLE_EQ(f.complexity.deviation_rate_simple, 0.25);
    EXPECT_DOUBLE_EQ(f.avg_sacrifice, 17.5);
    EXPECT_DOUBLE_EQ(f.quiet_move_pref, 0.6);
    EXPECT_DOUBLE_EQ(f.neither_rate, 0.0);
    const WeightMap weights = scorer.get_harmonics_weights();
    // The document names only mobility and square_control, yet all ten metrics come back: absent
    // ones are filled with 0.0, and square_control is dropped because it is not among them.
    EXPECT_EQ(names_of(weights), METRICS);
    EXPECT_DOUBLE_EQ(weights.at("mobility"), 0.3);
    EXPECT_DOUBLE_EQ(weights.at("initiative"), 0.0);
    EXPECT_THAT(log.lines, ElementsAre("INFO Loaded enhanced formula for unknown (1234 positions)"));
}

// An empty list, a zero or a null in place of a sub-record counts as absent, just as it does for
// the whole document. The multiplier therefore falls back to 1.0, not 0.
TEST(EnhancedFormula, EmptySubRecordsGiveTheirDefaults) {
    const auto scorer = EnhancedFormulaScorer::from_json_string(
        R"({"player_name": "p", "complexity": [], "position_adaptive": 0, "harmonics_weights": null})");
    EXPECT_EQ(scorer.formula.player_name, "p");
    EXPECT_DOUBLE_EQ(scorer.formula.complexity.complexity_multiplier, 1.0);
}

TEST(EnhancedFormula, AWronglyShapedDocumentIsLoggedAndDiscardedWhole) {
    // The second string is the part of the message that identifies the culprit, with a dotted path
    // for a nested member. A bare 7 is refused although a bare 0 counts as empty, and a count of
    // 12.5 is refused because it is not whole.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"player_name": "p", "position_adaptive": [10, 20], "avg_sacrifice": 3})", "position_adaptive"},
        {R"({"player_name": "p", "complexity": "high"})", "complexity"},
        {R"({"player_name": "p", "harmonics_weights": 2})", "harmonics_weights"},
        {R"([1, 2])", "not a JSON object"},
        {R"("formula")", "not a JSON object"},
        {R"(7)", "not a JSON object"},
        {R"({"position_adaptive": {"when_equal": "ten"}})", "position_adaptive.when_equal"},
        {R"({"avg_sacrifice": true})", "avg_sacrifice"},
        {R"({"positions_analyzed": 12.5})", "positions_analyzed"},
        {R"({"player_name": 5})", "player_name"},
    };
    for (const auto& [text, reason] : cases) {
        CapturedLog log;
        const auto scorer = EnhancedFormulaScorer::from_json_string(text);
        EXPECT_EQ(scorer.formula.player_name, "default") << text;
        // The first row carries a valid avg_sacrifice of 3, so 0.0 here shows that good members
        // are not kept from a refused document.
        EXPECT_DOUBLE_EQ(scorer.formula.avg_sacrifice, 0.0);
        ASSERT_EQ(log.lines.size(), 1u) << text;
        EXPECT_THAT(log.lines[0], StartsWith("ERROR Failed to parse formula: "));
        EXPECT_THAT(log.lines[0], HasSubstr(reason));
    }
}

}  // namespace
}  // namespace ostrimel::handset
