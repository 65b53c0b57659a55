// The causality matcher: loading the learned links, the chain search and
// the boost of a move.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chess/board.h"
#include "platform/log.h"
#include "positional/causality_matcher.h"

namespace ostrimel::positional {
namespace {

using chess::Board;

// Collects log records for one test.
class LogCapture {
public:
    // The sink stores a pointer to this object, so it must not be called after the object is gone.
    // Records logged before construction are not seen, which is why tests create the capture ahead
    // of the load.
    LogCapture() {
        log::set_test_sink(
            [this](log::Level level, std::string_view message) { records_.emplace_back(level, std::string(message)); });
    }
    // Clears the sink before records_ is destroyed, so no later log call reaches a dead object.
    ~LogCapture() { log::set_test_sink(nullptr); }
    // A copy would share the one global sink: its destructor would clear the sink while the
    // original is still collecting.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::pair<log::Level, std::string>>& records() const { return records_; }

private:
    std::vector<std::pair<log::Level, std::string>> records_;
};

// Turns a failed load into an exception that carries the document text, so the callers can use the
// matcher without checking an optional.
CausalityMatcher load(const std::string& text) {
    auto matcher = CausalityMatcher::from_json_string("ostrimel", text);
    if (!matcher) throw std::runtime_error("document did not load: " + text);
    return std::move(*matcher);
}

// Doubled braces in the format string produce literal ones. Names are inserted without JSON
// escaping, so they must not contain quotes or backslashes. An empty list gives a valid document
// with an empty array.
std::string links_json(const std::vector<std::tuple<std::string, std::string, double>>& links) {
    std::string out = R"({"causal_links": [)";
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto& [from, to, lift] = links[i];
        out +=
            (i ? ", " : "") + fmt::format(R"({{"prerequisite": "{}", "enables": "{}", "lift": {}}})", from, to, lift);
    }
    return out + "]}";
}

// Keeps the order of the targets, since the tests compare ranking as well as content.
std::vector<std::string> target_themes(const std::vector<ChainTarget>& targets) {
    std::vector<std::string> themes;
    for (const auto& t : targets) themes.push_back(t.theme);
    return themes;
}

// --- Loading ---------------------------------------------------------------

TEST(CausalityLoadTest, KeepsOnlyLinksAboveTheLiftThresholdWithDefaults) {
    LogCapture capture;
    const auto matcher = load(R"({
        "causal_links": [
            {"prerequisite": "a", "enables": "b", "lift": 1.21},
            {"prerequisite": "a", "enables": "c", "lift": 1.2},
            {"prerequisite": "a", "enables": "d"},
            {"enables": "no prerequisite, but dropped for its lift", "lift": 0.9},
            {"prerequisite": "b", "enables": "c", "lift": 2, "strength": "strong", "occurrences": 17, "extra": [1]}
        ],
        "theme_counts": {"a": 3, "b": 4, "c": 5}
    })");
    // Only 1.21 and 2 pass, because the threshold of 1.2 is exclusive and a link without a lift is
    // dropped. The link with lift 0.9 lacks a prerequisite yet causes no error, which shows that
    // the lift is tested before the names are required.
    ASSERT_EQ(matcher.causal_links().size(), 2u);
    // "weak" and 0 are the defaults for a missing strength and occurrence count.
    EXPECT_EQ(matcher.causal_links()[0], (CausalLink{"a", "b", 1.21, "weak", 0}));
    EXPECT_EQ(matcher.causal_links()[1], (CausalLink{"b", "c", 2.0, "strong", 17}));
    // Three links start from "a", but the index holds only the one that passed the threshold.
    EXPECT_EQ(matcher.links_by_prereq().at("a").size(), 1u);
    EXPECT_EQ(matcher.theme_counts().size(), 3u);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0],
              std::make_pair(log::Level::Info, std::string("CausalityMatcher loaded: 2 links, 3 themes for ostrimel")));
}

TEST(CausalityLoadTest, EmptyDocumentAndWeakLinksLoadWithNothingToScore) {
    const auto empty = load("{}");
    EXPECT_TRUE(empty.causal_links().empty());
    // 1.2 sits exactly on the threshold, so this document loads without error but keeps no link.
    const auto weak = load(links_json({{"file_control", "doubled_rooks", 1.2}, {"a", "b", 1.0}}));
    EXPECT_TRUE(weak.causal_links().empty());
    const Board b = Board::from_fen_or_throw("6k1/8/8/8/8/R7/8/3R2K1 w - - 0 1");
    // The same move earns a boost in the scoring tests when the file_control to doubled_rooks link
    // has lift 3, so the zero here comes from the dropped links and not from the move.
    const auto score = weak.score_move_causality(b, *b.parse_uci("a3d3").move);
    EXPECT_EQ(score.boost, 0.0);
    EXPECT_EQ(score.reason, "");
}

TEST(CausalityLoadTest, AnyFaultAbandonsTheWholeDocumentWithOneErrorLine) {
    // Rows that test a missing or mistyped name use lift 2.0, since a link below the threshold
    // would be dropped before its names are looked at. 1e300 is a valid JSON number but far
    // outside any integer range, and true must not pass as a number.
    const struct {
        const char* text;
        const char* error_contains;
    } cases[] = {
        {"not json", "not valid JSON"},
        {"", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"causal_links": {"a": 1}})", "not an array"},
        {R"({"causal_links": [7]})", "not an object"},
        {R"({"causal_links": [{"enables": "b", "lift": 2.0}]})", "\"prerequisite\""},
        {R"({"causal_links": [{"prerequisite": "a", "lift": 2.0}]})", "\"enables\""},
        {R"({"causal_links": [{"prerequisite": "a", "enables": "b", "lift": "high"}]})", "lift"},
        {R"({"causal_links": [{"prerequisite": "a", "enables": "b", "lift": true}]})", "lift"},
        {R"({"causal_links": [{"prerequisite": 1, "enables": "b", "lift": 2.0}]})", "string"},
        {R"({"causal_links": [{"prerequisite": "a", "enables": "b", "lift": 2.0, "occurrences": "x"}]})",
         "occurrences"},
        {R"({"causal_links": [{"prerequisite": "a", "enables": "b", "lift": 2.0, "occurrences": 1e300}]})",
         "occurrences"},
        {R"({"theme_counts": [1]})", "theme_counts"},
        {R"({"theme_counts": {"a": 2.5}})", "theme count"},
        {R"({"theme_counts": {"a": "many"}})", "theme count"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row starts the count at zero, so exactly one record proves that
        // the fault was reported once and no success line followed.
        LogCapture capture;
        EXPECT_FALSE(CausalityMatcher::from_json_string("ostrimel", c.text).has_value()) << c.text;
        ASSERT_EQ(capture.records().size(), 1u) << c.text;
        EXPECT_EQ(capture.records()[0].first, log::Level::Error);
        EXPECT_TRUE(capture.records()[0].second.starts_with("Could not parse causality data: ")) << c.text;
        EXPECT_NE(capture.records()[0].second.find(c.error_contains), std::string::npos)
            << c.text << " -> " << capture.records()[0].second;
    }
}

// --- Chain search ----------------------------------------------------------

TEST(CausalityChainTest, ChainsCanLeadBackToAnActiveTheme) {
    const auto matcher = load(links_json({{"A", "B", 2.0}, {"B", "A", 3.0}}));
    // Lifts multiply along a chain: A to B is 2.0, and going back to A gives 2.0 x 3.0 = 6.0.
    // Targets are ordered by falling lift, so A comes before B although it is found later.
    const auto targets = matcher.find_chain_targets({"A"});
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].theme, "A");
    EXPECT_DOUBLE_EQ(targets[0].lift, 6.0);
    EXPECT_EQ(targets[0].path, (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(targets[1].theme, "B");
    EXPECT_DOUBLE_EQ(targets[1].lift, 2.0);
    EXPECT_EQ(targets[1].path, (std::vector<std::string>{"A", "B"}));
}

TEST(CausalityChainTest, DepthLimitsTheChainToThreeLinks) {
    // Equal lifts of 2 make the product grow with distance: B has 2, C has 4 and D has 8, hence
    // the reversed order. E would have 16 and lead the list, but it needs a fourth link.
    const auto matcher = load(links_json({{"A", "B", 2}, {"B", "C", 2}, {"C", "D", 2}, {"D", "E", 2}}));
    EXPECT_EQ(target_themes(matcher.find_chain_targets({"A"})), (std::vector<std::string>{"D", "C", "B"}));
    // The second argument is the largest number of links in a chain. One link reaches only B, and
    // zero allows no chain at all.
    EXPECT_EQ(target_themes(matcher.find_chain_targets({"A"}, 1)), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(matcher.find_chain_targets({"A"}, 0).empty());
    EXPECT_TRUE(matcher.find_chain_targets({"Z"}).empty());
}

TEST(CausalityChainTest, FirstChainInWalkOrderClaimsATheme) {
    // C is reached directly first, so the stronger route through B is not used;
    // equal lifts keep the order of discovery.
    const auto matcher = load(links_json({{"A", "C", 1.5}, {"A", "B", 2.0}, {"B", "C", 5.0}, {"A", "D", 2.0}}));
    const auto targets = matcher.find_chain_targets({"A"});
    ASSERT_EQ(target_themes(targets), (std::vector<std::string>{"B", "D", "C"}));
    // Through B the lift would be 2.0 x 5.0 = 10, which would have put C first. The direct 1.5
    // puts it last.
    EXPECT_DOUBLE_EQ(targets[2].lift, 1.5);
    EXPECT_EQ(targets[2].path, (std::vector<std::string>{"A", "C"}));
}

TEST(CausalityChainTest, PathsStartWithEveryActiveTheme) {
    const auto matcher = load(links_json({{"y", "z", 2.0}}));
    // No link leads out of x, yet it still appears in the path: the whole active set is the
    // prefix, not just the theme that the chain grows from.
    const auto targets = matcher.find_chain_targets({"x", "y"});
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].path, (std::vector<std::string>{"x", "y", "z"}));
}

// --- Scoring ---------------------------------------------------------------

TEST(CausalityScoreTest, DoublingRooksAfterFileControl) {
    const auto matcher = load(links_json({{"file_control", "doubled_rooks", 3.0}}));
    const Board b = Board::from_fen_or_throw("6k1/8/8/8/8/R7/8/3R2K1 w - - 0 1");
    const auto move = *b.parse_uci("a3d3").move;

    const ThemeSet active{"file_control"};
    const auto targets = matcher.find_chain_targets(active);
    // Active themes and targets are optional pointers. Passing both skips the position analysis
    // and the chain search, so this call tests the scoring alone.
    const auto given = matcher.score_move_causality(b, move, &active, &targets);
    // The boost is (lift - 1) x 0.03 x the confidence of the move's theme: (3 - 1) x 0.03 x 0.95 =
    // 0.057.
    EXPECT_NEAR(given.boost, 0.057, 1e-12);
    EXPECT_EQ(given.reason, "doubled_rooks (chain: file_control -> doubled_rooks, lift: 3.0)");

    // The rook on the open d-file gives file_control by itself.
    const auto computed = matcher.score_move_causality(b, move);
    EXPECT_NEAR(computed.boost, 0.057, 1e-12);
}

TEST(CausalityScoreTest, BestMatchWinsAndTheBoostIsCapped) {
    // Moving the rook to d3 carries out both file_control and doubled_rooks, so the links in a row
    // decide which of the two can score.
    const Board b = Board::from_fen_or_throw("6k1/8/8/8/8/R7/8/3R2K1 w - - 0 1");
    const auto move = *b.parse_uci("a3d3").move;
    const ThemeSet active{"start"};
    // Matches are not added together; the largest boost supplies both the number and the reason.
    // In the capped row the formula gives 0.2565, cut to 0.12. In the last row the lift is 1.5 x
    // 2.0 = 3.0, so the boost is (3 - 1) x 0.03 x 0.8 = 0.048.
    const struct {
        std::vector<std::tuple<std::string, std::string, double>> links;
        double boost;
        const char* reason;
    } cases[] = {
        // file_control (0.8) with lift 4 gives 0.072, doubled_rooks (0.95) with lift 2 gives 0.0285.
        {{{"start", "doubled_rooks", 2.0}, {"start", "file_control", 4.0}},
         0.072,
         "file_control (chain: start -> file_control, lift: 4.0)"},
        // (10 - 1) x 0.03 x 0.95 is over the cap.
        {{{"start", "doubled_rooks", 10.0}}, 0.12, "doubled_rooks (chain: start -> doubled_rooks, lift: 10.0)"},
        // A target that the move does not carry out adds nothing, however high its lift.
        {{{"start", "blockade", 500.0}}, 0.0, ""},
        // A chain through a theme that no detector knows.
        {{{"start", "learned_only", 1.5}, {"learned_only", "file_control", 2.0}},
         0.048,
         "file_control (chain: start -> learned_only -> file_control, lift: 3.0)"},
    };
    for (const auto& c : cases) {
        const auto matcher = load(links_json(c.links));
        // The targets are left out here, so the matcher runs the chain search itself from the
        // given active set.
        const auto score = matcher.score_move_causality(b, move, &active);
        EXPECT_NEAR(score.boost, c.boost, 1e-12) << c.reason;
        EXPECT_EQ(score.reason, c.reason);
    }
}

TEST(CausalityScoreTest, NoTargetsOrNoMoveThemesScoreNothing) {
    const auto matcher = load(links_json({{"file_control", "doubled_rooks", 3.0}}));
    const Board b = Board::from_fen_or_throw("6k1/8/8/8/8/R7/8/3R2K1 w - - 0 1");
    // An empty set is not the same as leaving the argument out: without it the matcher would find
    // file_control on the board and score the move. With it there is no theme to start a chain
    // from.
    const ThemeSet nothing_active;
    const auto none = matcher.score_move_causality(b, *b.parse_uci("a3d3").move, &nothing_active);
    EXPECT_EQ(none.boost, 0.0);
    EXPECT_EQ(none.reason, "");
    // Empty origin square.
    const auto empty = matcher.score_move_causality(b, chess::Move(chess::Square::E4, chess::Square::E5));
    EXPECT_EQ(empty.boost, 0.0);
    EXPECT_EQ(empty.reason, "");
}

}  // namespace
}  // namespace ostrimel::positional
