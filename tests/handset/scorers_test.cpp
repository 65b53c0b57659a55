/*
 * Tests three scorers that turn learned rules into numbers for move choice: a style boost, a boost
 * that depends on the situation and the engine's move, and the centipawn loss and deviation rate
 * allowed in a position. The first half builds the scorers straight from JSON and scores moves of
 * one shared position. The second half writes the same kind of JSON into a config table and loads
 * all scorers with create_scorers_from_db. There, bad documents must leave neutral scorers, while
 * a missing table must throw.
 */
#include "handset/scorers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/test_support.h"

namespace ostrimel::handset {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// After 1. e4 d5, White to move: situation "early_equal_closed_stable_quiet".
//   e4d5  capture pawn_move pawn_advance_center      (capturing)
//   h2h3  quiet pawn_move prophylactic_pawn flank_pawn (prophylactic)
//   g1f3  quiet knight_move                           (quiet)
const chess::Board& position() {
    // Built on the first call and shared by the tests, which is why it is handed out as const.
    static const chess::Board board =
        chess::Board::from_fen_or_throw("rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
    return board;
}
constexpr std::string_view SITUATION = "early_equal_closed_stable_quiet";
// The text must be a legal move in position(), since the parse result is dereferenced unchecked.
chess::Move uci_move(std::string_view uci) { return *position().parse_uci(uci).move; }

// Collects log lines as "LEVEL message" while it lives. The sink holds a pointer to this object,
// so the object must stay where it was built, and the destructor takes the sink out before the
// vector is destroyed.
struct CapturedLog {
    CapturedLog() {
        log::set_test_sink([this](log::Level level, std::string_view message) {
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(message));
        });
    }
    ~CapturedLog() { log::set_test_sink(nullptr); }
    std::vector<std::string> lines;
};

// The two rule sets are merged by name. A database rule takes over only with a strictly higher
// count, and a rule without a count has 0: check moves from 0 to 1 and is replaced, while castling
// is 0 against 0 and keeps the base rule.
TEST(StyleRules, DbRulesReplaceBaseRulesOnlyWithMoreObservations) {
    const RulesScorer scorer(Json::parse(R"({
        "quiet": {"boost": 1, "count": 5}, "capture": {"boost": 1, "count": 5},
        "check": 1.4, "castling": {"boost": 1}})"),
                             Json::parse(R"({
        "quiet": {"boost": 2, "count": 12}, "capture": {"boost": 2, "count": 5},
        "check": {"boost": 2, "count": 1}, "castling": 2.0, "rook_move": 1.2})"));
    const RuleMap& rules = scorer.rules();
    const auto rule = [&](std::string_view name) {
        const Rule* found = rules.find(name);
        return found ? *found : Rule{};
    };
    EXPECT_EQ(rule("quiet").count, 12) << "more observations win";
    EXPECT_DOUBLE_EQ(*rule("quiet").style_boost, 0.2);
    EXPECT_EQ(rule("capture").count, 5);
    EXPECT_DOUBLE_EQ(*rule("capture").style_boost, 0.1) << "equal counts keep the base rule";
    EXPECT_EQ(rule("check").count, 1) << "a counted rule replaces a plain number";
    EXPECT_DOUBLE_EQ(*rule("check").style_boost, 0.2);
    EXPECT_EQ(rule("castling").count, 0) << "a plain number has count 0";
    EXPECT_DOUBLE_EQ(*rule("castling").style_boost, 0.1);
    // A plain number is a ratio, worth a tenth of its excess over 1: 1.2 gives about 0.02, for the
    // style boost and the comprehensive boost alike.
    EXPECT_DOUBLE_EQ(*rule("rook_move").style_boost, 0.1 * (1.2 - 1.0));
    EXPECT_DOUBLE_EQ(*rule("rook_move").comprehensive_boost, 0.1 * (1.2 - 1.0));
    std::vector<std::string> names;
    // A replaced rule keeps its place in the base order, and names found only in the database
    // follow at the end.
    for (const auto& [name, read] : rules.rules()) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("quiet", "capture", "check", "castling", "rook_move"));
}

TEST(StyleRules, RulesBecomeBoostsOfTheMovesAttributes) {
    struct Case {
        std::string rules;
        std::string move;
        double boost;
        std::string reason;
    };
    // An explicit boost counts a tenth, a ratio a tenth of what it has above 1. Results at or
    // below zero are dropped, so the boost of -1 takes nothing from knight_move. In the h2h3 row
    // four rules bring 0.15 each; the sum of 0.6 is capped at 0.5, and the reason names only the
    // first three.
    const Case cases[] = {
        {R"({"quiet": 1.3})", "g1f3", 0.03, "quiet=0.03"},
        {R"({"quiet": {"boost": 2}})", "g1f3", 0.2, "quiet=0.20"},
        {R"({"quiet": {"ratio": 1.5}})", "g1f3", 0.05, "quiet=0.05"},
        {R"({"quiet": {"ratio": 0.8}})", "g1f3", 0.0, "no style match"},
        {R"({"quiet": {"count": 3}})", "g1f3", 0.0, "no style match"},  // ratio 1.0 by default
        {R"({"quiet": 0.9})", "g1f3", 0.0, "no style match"},
        {R"({"quiet": {"boost": -1}, "knight_move": 1.2})", "g1f3", 0.02, "knight_move=0.02"},
        {R"({"quiet": {"boost": "big"}, "knight_move": [2], "capture": 3})", "g1f3", 0.0, "no style match"},
        {R"({"quiet": 2.5, "pawn_move": 2.5, "prophylactic_pawn": 2.5, "flank_pawn": 2.5})", "h2h3", 0.5,
         "quiet=0.15, pawn_move=0.15, prophylactic_pawn=0.15"},
        {R"({})", "e4d5", 0.0, "no style match"},
    };
    for (const Case& c : cases) {
        const RulesScorer scorer(Json::parse(c.rules), Json::object());
        const auto [boost, reason] = scorer.score_move(position(), uci_move(c.move));
        EXPECT_NEAR(boost, c.boost, 1e-12) << c.rules;
        EXPECT_EQ(reason, c.reason) << c.rules;
    }
}

TEST(ComprehensiveRules, SituationRulesThenGlobalRulesThenTheEngineComparison) {
    struct Case {
        std::string conditional;  // rules mapping for SITUATION
        std::string global;
        std::string move;
        std::optional<std::string> engine;
        double boost;
        std::string reason;
    };
    // Here an explicit boost counts in full. Situation rules come first, and global rules,
    // weighted 0.7, are used only when those sum to zero: 0.2 - 0.2 = 0 lets capture 1.5 through
    // as 0.7 x 0.05 = 0.035. The total stays between -0.2 and 0.5, so 0.45 plus the 0.1 for
    // quiet_over_capture ends at 0.5. The reason names at most two rules and drops the "type_"
    // prefix.
    const Case cases[] = {
        {R"({"capture": {"boost": -0.3}})", "{}", "e4d5", {}, -0.2, "situation(capture)"},
        {R"({"capture": {"boost": 0.2}, "pawn_move": {"boost": -0.2}})",
         R"({"capture": 1.5})",
         "e4d5",
         {},
         0.035,
         "global(capture)"},
        {R"({"capture": 2.0, "type_capturing": {"boost": 0.1}})",
         "{}",
         "e4d5",
         {},
         0.2,
         "situation(capture,capturing)"},
        {R"({"quiet": {}, "pawn_move": {"ratio": 5}, "flank_pawn": {"boost": 0.05}})",
         "{}",
         "h2h3",
         {},
         0.25,
         "situation(quiet,pawn_move)"},
        {R"({"quiet": {"boost": 0.3}})", R"({"quiet": {"boost": 0.3}})", "g1f3", {}, 0.3, "situation(quiet)"},
        {"{}", R"({"type_quiet": 1.2})", "g1f3", {}, 0.7 * 0.02, "global(quiet)"},
        {R"({"quiet": {"boost": 0.45}})", "{}", "g1f3", "e4d5", 0.5, "situation(quiet), quiet_over_capture"},
        {"{}", "{}", "h2h3", "e4d5", 0.1, "quiet_over_capture"},  // the two bonuses exclude each other
        {"{}", "{}", "h2h3", "g1f3", 0.15, "prophylactic_choice"},
        {"{}", "{}", "e4d5", "e4d5", 0.0, "no match"},  // the engine's own move
        {"{}", "{}", "g1f3", "b1c3", 0.0, "no match"},
        {R"({"quiet": "x", "knight_move": [1]})", "{}", "g1f3", {}, 0.0, "no match"},
    };
    for (const Case& c : cases) {
        Json conditional = Json::object();
        conditional[std::string(SITUATION)] = Json::parse(c.conditional);
        // A rule for a different situation. If the lookup ignored the situation, g1f3 would gain
        // 0.4 in the rows that expect no match.
        conditional["late_behind_open_under_pressure_tactical"] = Json::parse(R"({"quiet": {"boost": 0.4}})");
        const ComprehensiveScorer scorer(conditional, Json::parse(c.global));
        std::optional<chess::Move> engine;
        if (c.engine) engine = uci_move(*c.engine);
        const auto [boost, reason] = scorer.score_move(position(), uci_move(c.move), engine);
        EXPECT_NEAR(boost, c.boost, 1e-12) << c.conditional << " " << c.global << " " << c.move;
        EXPECT_EQ(reason, c.reason) << c.conditional << " " << c.global << " " << c.move;
    }
}

TEST(DecisionFormula, AcceptableThresholdByBandAndCrowdedness) {
    const DecisionFormulaScorer empty(Json::object());
    // An empty document gives a flat 25 whatever the evaluation or piece count, unlike a document
    // that merely lacks the keys, which gets the banded defaults below.
    for (const int eval : {-1000, -100, 0, 150, 1000})
        for (const int pieces : {4, 24, 25, 32}) EXPECT_EQ(empty.get_acceptable_threshold(eval, pieces), 25);
    EXPECT_DOUBLE_EQ(empty.get_complexity_factor(32), 0.3);
    EXPECT_DOUBLE_EQ(empty.get_complexity_factor(10), 0.3);
    EXPECT_FALSE(empty.formula.harmonics_weights);

    const DecisionFormulaScorer defaults(Json::parse(R"({"avg_sacrifice": 3})"));
    // The rows sit on the band edges: up to -301, -300 to -101, -100 to 99, 100 to 299, and from
    // 300. At 24 pieces the threshold is still unscaled; at 28 it is multiplied and cut to a whole
    // number.
    const std::tuple<int, int, int> cases[] = {
        {150, 20, 61},  {150, 24, 61},  {150, 28, 68},  // 61 x 1.115 = 68.015
        {-400, 20, 10}, {-100, 20, 34}, {99, 20, 34},   {100, 20, 61},  {299, 20, 61},
        {300, 20, 98},  {-101, 20, 23}, {-300, 20, 23}, {-301, 20, 10},
    };
    for (const auto& [eval, pieces, expected] : cases)
        EXPECT_EQ(defaults.get_acceptable_threshold(eval, pieces), expected) << eval << " " << pieces;
    EXPECT_EQ(defaults.get_acceptable_threshold(150), 68) << "32 pieces by default";
    // The deviation rate changes between 20 and 21 pieces, a lower limit than the one that scales
    // the threshold.
    EXPECT_DOUBLE_EQ(defaults.get_complexity_factor(21), 0.34);
    EXPECT_DOUBLE_EQ(defaults.get_complexity_factor(20), 0.27);

    const DecisionFormulaScorer learned(Json::parse(R"({
        "position_adaptive": {"when_equal": 15, "when_winning": "lots"},
        "complexity": {"complexity_multiplier": 1.5, "deviation_rate_complex": 0.5},
        "harmonics_weights": {"mobility": 0.4}})"));
    EXPECT_EQ(learned.get_acceptable_threshold(0, 32), 50);  // (25 + 15) x 1.25
    EXPECT_EQ(learned.get_acceptable_threshold(0, 20), 40);
    EXPECT_EQ(learned.get_acceptable_threshold(150, 20), 61) << "a value that is no number counts as missing";
    EXPECT_DOUBLE_EQ(learned.get_complexity_factor(30), 0.5);
    EXPECT_DOUBLE_EQ(learned.get_complexity_factor(10), 0.27);
    ASSERT_TRUE(learned.formula.harmonics_weights);
    // The weights are stored by position in PLAYER_METRICS, so a metric absent from the document
    // must read as 0.
    for (std::size_t i = 0; i < positional::PLAYER_METRICS.size(); ++i) {
        EXPECT_EQ((*learned.formula.harmonics_weights)[i], positional::PLAYER_METRICS[i] == "mobility" ? 0.4 : 0.0)
            << positional::PLAYER_METRICS[i];
    }
}

// --- built from the database ---------------------------------------------------------

std::filesystem::path make_db(const TempDir& dir, std::string_view rows) {
    const auto path = dir.path() / "ostrimel.db";
    // This connection is a local, so it is gone before the caller opens the returned path. The
    // column is plain text, which lets the tests store broken JSON.
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute("CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT);");
    db.execute(rows);
    return path;
}

TEST(ScorersFromDb, ReadsTheFourDocuments) {
    TempDir dir;
    // The first document wraps its rules in "rules" and the second does not; both forms are read.
    // In the merge, quiet with count 4 beats the uncounted 1.3, hence 0.10 rather than 0.03. The
    // log counts the sets before merging.
    const Database db(make_db(dir, R"sql(
        INSERT INTO config VALUES ('style_rules', '{"rules": {"quiet": 1.3, "capture": 2}, "meta": 1}');
        INSERT INTO config VALUES ('db_style_rules', '{"quiet": {"boost": 1, "count": 4}}');
        INSERT INTO config VALUES ('comprehensive_style',
            '{"conditional_rules": {"early_equal_closed_stable_quiet": {"knight_move": {"boost": 0.2}}},
              "rules": {"pawn_move": {"boost": 0.1}}}');
        INSERT INTO config VALUES ('decision_formula', '{"complexity": {"deviation_rate_simple": 0.2}}');
    )sql"));
    CapturedLog log;
    const ScorerSet set = create_scorers_from_db(db);
    EXPECT_THAT(log.lines, ElementsAre("INFO Loaded scorers from DB: 2 style rules, 1 db rules, 1 conditional rules"));
    EXPECT_EQ(set.style_rules.score_move(position(), uci_move("g1f3")), (RuleScore{0.1, "quiet=0.10"}));
    EXPECT_EQ(set.comprehensive.score_move(position(), uci_move("g1f3")), (RuleScore{0.2, "situation(knight_move)"}));
    // No situation rule fits a pawn move, so the global one applies: 0.7 x 0.1 = 0.07.
    const auto [boost, reason] = set.comprehensive.score_move(position(), uci_move("h2h3"));
    EXPECT_NEAR(boost, 0.07, 1e-12) << "'rules' stands in for missing global rules";
    EXPECT_EQ(reason, "global(pawn_move)");
    EXPECT_DOUBLE_EQ(set.decision_formula.get_complexity_factor(10), 0.2);
}

TEST(ScorersFromDb, MissingOrUnreadableDocumentsLeaveNeutralScorers) {
    // Three ways to have no usable rules: no rows at all, text that does not parse, and valid JSON
    // of the wrong type.
    const std::string cases[] = {
        "",
        R"sql(INSERT INTO config VALUES ('style_rules', '{"quiet": 1.3');
              INSERT INTO config VALUES ('db_style_rules', 'nope');
              INSERT INTO config VALUES ('comprehensive_style', '{{');
              INSERT INTO config VALUES ('decision_formula', '{"a": ');)sql",
        R"sql(INSERT INTO config VALUES ('style_rules', '[1, 2]');
              INSERT INTO config VALUES ('db_style_rules', '{"rules": 5}');
              INSERT INTO config VALUES ('comprehensive_style', '"text"');
              INSERT INTO config VALUES ('decision_formula', '[{"complexity": {}}]');)sql",
    };
    for (const std::string& rows : cases) {
        TempDir dir;
        const Database db(make_db(dir, rows));
        CapturedLog log;
        const ScorerSet set = create_scorers_from_db(db);
        EXPECT_THAT(log.lines,
                    ::testing::Contains("INFO Loaded scorers from DB: 0 style rules, 0 db rules, 0 conditional rules"));
        EXPECT_EQ(set.style_rules.score_move(position(), uci_move("g1f3")), (RuleScore{0.0, "no style match"}));
        EXPECT_EQ(set.comprehensive.score_move(position(), uci_move("g1f3")), (RuleScore{0.0, "no match"}));
        // The comparison with the engine's move needs no rules, so it still pays 0.1.
        EXPECT_EQ(set.comprehensive.score_move(position(), uci_move("g1f3"), uci_move("e4d5")),
                  (RuleScore{0.1, "quiet_over_capture"}));
        EXPECT_EQ(set.decision_formula.get_acceptable_threshold(500, 32), 25);
        EXPECT_DOUBLE_EQ(set.decision_formula.get_complexity_factor(32), 0.3);
    }
}

TEST(ScorersFromDb, AMissingConfigTableFailsTheLoad) {
    TempDir dir;
    const auto path = dir.path() / "empty.db";
    // The temporary connection ends with this statement, leaving a valid database that only lacks
    // the table.
    Database(path, Database::Mode::ReadWriteCreate).execute("CREATE TABLE other (x);");
    const Database db(path);
    try {
        static_cast<void>(create_scorers_from_db(db));
        FAIL() << "loaded without a config table";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such table: config"));
    }
}

}  // namespace
}  // namespace ostrimel::handset
