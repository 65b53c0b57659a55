/*
 * Checks the plan matcher in two layers: first the pure functions that read themes, pawn
 * structure, king side, weaknesses and mobility from a position, then the lookup that uses such
 * readings to find and score stored plans. Positions enter as FEN text; plans enter as rows of a
 * temporary database, each with a structure key, a pawn key, a label and a JSON record. A lookup
 * tries those keys in that order, scores what it found, drops low scores and sorts the rest. The
 * expected scores are sums of fixed weights, so changing one weight moves many of the numbers
 * below.
 */
#include "knowledge/plan_matcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "matcher_fixture.h"
#include "support/log_capture.h"

namespace ostrimel::knowledge {
namespace {

using chess::Board;
using chess::Color;
using fixture::CapturedLog;
using fixture::TestDb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Throws on text that is no valid FEN, so a mistyped position fails its test instead of quietly
// testing some other board.
Board fen(std::string_view text) { return Board::from_fen_or_throw(text); }

// --- position tests ------------------------------------------------------------------

TEST(PlanMatcher, ActiveThemesFollowTheStepsInOrder) {
    // The side asked about is separate from the side to move: one row asks for White's themes with
    // Black to move, and the result must depend on the former.
    struct Case {
        std::string fen;
        Color us;
        std::vector<std::string> expected;
    };
    // Most rows sit next to a boundary. White's knight is on an outpost on e5 but not on e4,
    // Black's on d4 but not on d5. The spare enemy knight in the white outpost rows balances the
    // material, so trade_down stays out. The king's own square counts for king_attack: Rh2 covers
    // h7 and h8, Rg1 covers g7 and g8, which makes four. A minority attack needs pawns of one's
    // own on that wing, so the lone h-pawn against three queenside pawns only gives a passed pawn.
    const std::vector<Case> cases = {
        // Both pawns passed: the lowest-numbered one (a2) decides. A lead of exactly 200 is no trade_down.
        {"4k3/8/4P3/8/8/8/P7/4K3 w - - 0 1", Color::White, {"passed_pawn_creation"}},
        {"4k3/8/4P3/8/8/8/8/4K3 w - - 0 1", Color::White, {"passed_pawn_advance"}},
        {"4k3/8/8/8/8/8/1p6/4K3 b - - 0 1", Color::Black, {"passed_pawn_advance"}},
        {"4k3/8/8/3p4/4P3/8/8/4K3 b - - 0 1", Color::Black, {}},  // e4 stands ahead on an adjacent file
        {"4k3/8/8/3p4/4P3/8/8/4K3 b - - 0 1", Color::White, {}},
        {"4k3/8/8/4N3/8/8/n7/4K3 w - - 0 1", Color::White, {"outpost_occupation"}},
        {"4k3/8/8/8/4N3/8/n7/4K3 w - - 0 1", Color::White, {}},
        {"4k3/8/8/8/3n4/8/8/N3K3 b - - 0 1", Color::Black, {"outpost_occupation"}},
        {"4k3/8/8/3n4/8/8/8/N3K3 b - - 0 1", Color::Black, {}},
        // Three of the four squares around h8 attacked, then four.
        {"r6k/b7/8/8/8/8/8/1B4RK w - - 0 1", Color::White, {}},
        {"r6k/b7/8/8/8/8/7R/6RK b - - 0 1", Color::White, {"king_attack"}},
        {"4k3/ppp5/8/8/8/8/PP6/4K3 w - - 0 1", Color::White, {"minority_attack"}},
        {"4k3/ppp5/8/8/8/8/PP6/4K3 w - - 0 1", Color::Black, {}},
        {"4k3/ppp5/8/8/8/8/7P/4K3 w - - 0 1", Color::White, {"passed_pawn_creation"}},
        // A knight against a pawn: 220.
        {"4k3/8/8/8/8/8/p7/1N2K3 w - - 0 1", Color::White, {"trade_down"}},
        {"4k3/8/8/8/8/8/p7/1N2K3 w - - 0 1", Color::Black, {"passed_pawn_advance"}},
        {"q1b3k1/8/7Q/3p4/8/8/8/4K3 w - - 0 20", Color::White, {"king_attack"}},
        {"4k3/8/4P3/4N3/8/8/8/3RKR2 w - - 0 1",
         Color::White,
         {"passed_pawn_advance", "outpost_occupation", "king_attack", "trade_down"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        // Compares the order too, which the last case of the table needs: it has four themes
        // active at once.
        EXPECT_THAT(PlanMatcher::get_active_themes(fen(c.fen), c.us), ElementsAreArray(c.expected));
    }
}

TEST(PlanMatcher, PawnStructureLabels) {
    // The label depends on more than the two centre files. The semi_open_d and mixed rows both
    // have a lone black d-pawn and an empty e-file, but 9 pawns in one and 13 in the other.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(chess::STARTING_FEN), "closed_center"},
        {"4k3/pppp4/8/8/8/8/PPPP4/4K3 w - - 0 1", "open"},
        {"4k3/ppp2ppp/8/8/8/8/PPP2PPP/4K3 w - - 0 1", "open_center"},
        {"4k3/pp1pp3/8/8/8/8/PP1PP2P/4K3 w - - 0 1", "dynamic_center"},
        {"4k3/pppp4/8/8/8/PP6/PPP5/4K3 w - - 0 1", "semi_open_d"},
        {"4k3/ppp1p3/8/8/8/PP6/PPP5/4K3 w - - 0 1", "semi_open"},
        {"4k3/pppp1ppp/8/8/8/8/PPP2PPP/4K3 w - - 0 1", "mixed"},
    };
    for (const auto& [position, label] : cases)
        EXPECT_EQ(PlanMatcher::analyze_pawn_structure(fen(position)), label) << position;
}

TEST(PlanMatcher, KingSideFianchettoAndStructureKey) {
    // White has castled short behind a bishop on g2, Black's king is on c8 behind a bishop on b7,
    // so one board covers both wings and both colours.
    const Board board = fen("2k5/pb6/1p6/8/8/6P1/5PBP/6K1 w - - 0 1");
    EXPECT_EQ(PlanMatcher::compute_king_side(board, Color::White), "kingside");
    EXPECT_EQ(PlanMatcher::compute_king_side(board, Color::Black), "queenside");
    // A default board is the starting position, with the king on e8: neither wing.
    EXPECT_EQ(PlanMatcher::compute_king_side(Board(), Color::Black), "center");
    EXPECT_TRUE(PlanMatcher::detect_fianchetto(board, Color::White));
    EXPECT_TRUE(PlanMatcher::detect_fianchetto(board, Color::Black));
    EXPECT_FALSE(PlanMatcher::detect_fianchetto(Board(), Color::White));
    // A bishop on g7 is White's here, and the square only makes a fianchetto for Black, so the
    // colour must pick the squares.
    EXPECT_FALSE(PlanMatcher::detect_fianchetto(fen("4k3/6B1/8/8/8/8/8/4K3 w - - 0 1"), Color::White));
    // The key lists the pawns of one colour, then an underscore and that side's king square. Other
    // pieces, such as the bishop on b7, leave no trace in it.
    EXPECT_EQ(PlanMatcher::compute_structure_hash(board, Color::Black), "a7b6_c8");
    // Pawns are ordered by file, not by rank: d5 stands between c6 and e6 although it is the only
    // pawn on its rank. Stored rows are found by equal text, so another order would lose them.
    EXPECT_EQ(PlanMatcher::compute_structure_hash(fen("rnbq1rk1/pp3ppp/2p1p3/3p4/8/8/8/4K3 w - - 0 1"), Color::Black),
              "a7b7c6d5e6f7g7h7_g8");
}

TEST(PlanMatcher, OpponentWeaknesses) {
    using Set = std::set<std::string>;
    struct Case {
        std::string fen;
        Color opponent;
        Set expected;
    };
    // A lone bishop leaves the squares of the other colour weak, while a pair, or no bishop at
    // all, gives neither label. An uncastled king becomes weak from move 11, not yet at move 10.
    // The last two rows read one position from both sides: Black's a- and b-pawns support each
    // other, White's a-pawn has no neighbour.
    const std::vector<Case> cases = {
        {"2b1k3/8/8/8/8/8/8/4K3 w - - 0 1", Color::Black, {"weak_dark_squares"}},  // c8 is light
        {"4kb2/8/8/8/8/8/8/4K3 w - - 0 1", Color::Black, {"weak_light_squares"}},  // f8 is dark
        {"2b1kb2/8/8/8/8/8/8/4K3 w - - 0 1", Color::Black, {}},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 11", Color::Black, {"weak_king"}},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 10", Color::Black, {}},
        {"5k2/8/8/8/8/8/8/3K4 b - - 0 12", Color::White, {"weak_king"}},
        {"4k3/p1p5/8/8/8/8/8/4K3 w - - 0 1", Color::Black, {"isolated_pawn"}},
        {"4k3/pp6/8/8/8/8/P7/4K3 w - - 0 1", Color::Black, {}},
        {"4k3/pp6/8/8/8/8/P7/4K3 w - - 0 1", Color::White, {"isolated_pawn"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanMatcher::detect_opponent_weaknesses(fen(c.fen), c.opponent), c.expected) << c.fen;
}

TEST(PlanMatcher, TriggerFeaturesCompareBothSidesMovesAndLeaveTheBoardAlone) {
    // A mobility_ratio of 0 marks the case whose expected value is the side to move's own move
    // count, taken from the board in the loop.
    struct Case {
        std::string fen;
        double mobility_ratio;
        int piece_count;
    };
    const std::vector<Case> cases = {
        {std::string(chess::STARTING_FEN), 1.0, 32},
        // Rook 10 and king 5 plus O-O-O against the lone black king's 5.
        {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", 16.0 / 5, 3},
        // After 1. e4 d5 2. e5 f5: 31 moves with exf6; Black's 24 (counts
        // from the analysis engine's perft).
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 31.0 / 24, 32},
        // The side not to move has no move at all: the divisor is at least 1.
        {"k7/2Q5/1K6/8/8/8/8/8 w - - 0 1", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        const Board board = fen(c.fen);
        const TriggerFeatures features = PlanMatcher::compute_trigger_features(board);
        // The tolerance covers the rounding of the division. In the other branch the divisor is 1,
        // so the quotient must equal the count exactly.
        if (c.mobility_ratio > 0)
            EXPECT_NEAR(features.mobility_ratio, c.mobility_ratio, 1e-12);
        else
            EXPECT_EQ(features.mobility_ratio, board.legal_move_count());
        EXPECT_EQ(features.piece_count, c.piece_count);
        // Counting the other side's moves means passing the turn. The FEN includes the side to
        // move, castling rights and en passant square, so any trace left on the board would show
        // here.
        EXPECT_EQ(board.fen(), c.fen);
    }
    // The side to move in check: the turn is passed anyway, without a fault.
    const Board in_check = fen("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
    EXPECT_GT(PlanMatcher::compute_trigger_features(in_check).mobility_ratio, 0);
}

TEST(PlanMatcher, TriggerMatchIsTheShareOfComparableConditionsThatAreClose) {
    // A condition is close when its distance from the current value, divided by the wanted value
    // or by 1 if that is smaller, is below 0.3. For a wanted piece_count of 21 that is 5/21, about
    // 0.24, so it matches.
    const TriggerFeatures now{1.25, 26};
    // Keys other than the two features are not counted at all, and a record with nothing
    // comparable gets 0.3. A known key with a string or null is counted but cannot match, which
    // halves the result when the other one fits.
    const std::vector<std::pair<std::string, double>> cases = {
        {R"({"mobility_ratio": 1.0, "piece_count": 20})", 0.5},  // 6/20 is exactly 0.3: not below
        {R"({"mobility_ratio": 1.0, "piece_count": 21})", 1.0},
        {"{}", 0.3},
        {R"({"pawn_count": 4, "phase": "middlegame"})", 0.3},
        {R"({"mobility_ratio": "1.25"})", 0.0},
        {R"({"mobility_ratio": null, "piece_count": 26})", 0.5},
        {R"({"mobility_ratio": 0.5})", 0.0},   // 0.75 over a floor of 1
        {R"({"mobility_ratio": true})", 1.0},  // true counts as 1
        {R"({"mobility_ratio": 0.96})", 1.0},  // 0.29 below the floor of 1
        {R"({"piece_count": 26, "other": 1})", 1.0},
    };
    for (const auto& [conditions, expected] : cases)
        EXPECT_DOUBLE_EQ(PlanMatcher::score_trigger_match(Json::parse(conditions), now), expected) << conditions;
}

// --- find_applicable_plans --------------------------------------------------------

// Black (the opponent at the start) keys of the starting position.
const std::string START_STRUCTURE = "a7b7c7d7e7f7g7h7_e8";
// The structure key without its king part. The tests use "x" wherever a row must not be found by
// that key.
const std::string START_PAWNS = "a7b7c7d7e7f7g7h7";
const std::string START_LABEL = "closed_center";

// Keeps the order of the plans. Rounding to four decimals makes the scores comparable as text, and
// "-" tells a record without a name from one whose name is empty.
std::vector<std::pair<std::string, std::string>> names_and_scores(const std::vector<ScoredPlan>& plans) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [record, score] : plans)
        out.emplace_back(record.value("name", std::string("-")), fmt::format("{:.4f}", score));
    return out;
}

using NameScore = std::pair<std::string, std::string>;

// An empty record earns 0.08 by itself: 0.05 for the default success rating of 0.5 and 0.03 for
// the trigger share of 0.3. On top of that the structure key adds 0.2, the pawn key 0.12 and the
// label nothing.
TEST(PlanMatcher, HashQualityDependsOnTheKeyThatFoundThePlan) {
    struct Case {
        std::string structure, pawns, label, record;
        std::vector<NameScore> expected;
    };
    const std::vector<Case> cases = {
        {START_STRUCTURE, "x", "x", "{}", {{"-", "0.2800"}}},
        {"x", START_PAWNS, "x", "{}", {{"-", "0.2000"}}},
        {"x", "x", START_LABEL, "{}", {{"-", "0.0800"}}},
        {"x", "x", START_LABEL, R"({"success_rating": 0})", {}},  // 0.03 is dropped
        {"x", "x", "open", "{}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.structure + " " + c.pawns + " " + c.label);
        TestDb t;
        t.plan(c.structure, c.pawns, c.label, c.record);
        EXPECT_EQ(names_and_scores(PlanMatcher(t.db()).find_applicable_plans(Board(), Color::White)), c.expected);
    }
}

TEST(PlanMatcher, LaterKeysAddOnlyPlansWithNewNamesAndRunOnlyWhileFewerThanThree) {
    TestDb t;
    // A and B also carry the matching pawn key and label, so the later search meets them again and
    // must not add them twice.
    t.plan(START_STRUCTURE, START_PAWNS, START_LABEL, R"({"name": "A"})")
        .plan(START_STRUCTURE, START_PAWNS, START_LABEL, R"({"name": "B"})")
        .plan("x", START_PAWNS, START_LABEL, R"({"name": "A", "plan_outcome": "win"})")
        .plan("x", START_PAWNS, START_LABEL, R"({"name": "C"})")
        .plan("x", START_PAWNS, START_LABEL, R"({"name": "C"})")
        .plan("x", "x", START_LABEL, R"({"name": "D"})");
    // The structure key finds A and B, the pawn key adds both C; four plans
    // stop the search before the structure label.
    EXPECT_EQ(names_and_scores(PlanMatcher(t.db()).find_applicable_plans(Board(), Color::White, 10)),
              (std::vector<NameScore>{{"A", "0.2800"}, {"B", "0.2800"}, {"C", "0.2000"}, {"C", "0.2000"}}));

    TestDb u;
    // One plan per key keeps the count below three, so all three keys are tried. The A and B rows
    // under the label would score 0.93 with their rating of 9; taking either of them would be
    // plain to see in the result.
    u.plan(START_STRUCTURE, "x", "x", R"({"name": "A"})")
        .plan("x", START_PAWNS, "x", R"({"name": "B"})")
        .plan("x", "x", START_LABEL, R"({"name": "A", "success_rating": 9})")
        .plan("x", "x", START_LABEL, R"({"name": "B", "success_rating": 9})")
        .plan("x", "x", START_LABEL, R"({"name": "E"})")
        .plan("x", "x", START_LABEL, R"({"name": ""})")  // same name as a nameless plan
        .plan("x", "x", START_LABEL, "{}");
    // The empty name and the missing one both stay, because names are compared with the plans of
    // earlier keys, not within one key.
    EXPECT_EQ(
        names_and_scores(PlanMatcher(u.db()).find_applicable_plans(Board(), Color::White, 10)),
        (std::vector<NameScore>{{"A", "0.2800"}, {"B", "0.2000"}, {"E", "0.0800"}, {"", "0.0800"}, {"-", "0.0800"}}));
}

// Black: king g8 (kingside), an isolated d5 pawn, one bishop on a light
// square; White's queen attacks four squares around the king. 6 pieces.
constexpr std::string_view RICH_POSITION = "q1b3k1/8/7Q/3p4/8/8/8/4K3 w - - 0 20";

// Themes come in both accepted forms, a plain string and an object with a "theme" field, and all
// three count in the divisor. The repeated weakness counts once, so one of two matches. The text
// "x" for mobility_ratio is a failed condition, "other" is none, and null for has_fianchetto earns
// nothing.
constexpr std::string_view RICH_RECORD = R"({
    "name": "rich",
    "themes": ["king_attack", {"theme": "pawn_storm", "squares": ["g5"], "primary_piece": 1}, "blockade"],
    "trigger_conditions": {"piece_count": 6, "mobility_ratio": "x", "other": 3},
    "success_rating": 0.8,
    "plan_outcome": "win",
    "piece_count_at_start": 10,
    "opponent_context": {"weaknesses": ["isolated_pawn", "weak_king", "isolated_pawn"], "king_side": "kingside",
                         "has_bishop_pair": false, "has_fianchetto": null},
    "eval_gain": 80,
    "achievement_move": "Qg7#"
})";

TEST(PlanMatcher, ScoresEachTermOfARecordAgainstThePosition) {
    struct Case {
        std::string record;
        double eval;
        double expected;
    };
    // rich: 0.2 structure key + 0.15 x 1/3 themes + 0.1 x 0.5 trigger + 0.08 success + 0.1 win
    // + 0.04 (4 pieces apart) + 0.07 x 1/2 weaknesses + 0.05 eval gain + 0.05 king side + 0.025 bishop pair
    const double rich = 0.2 + 0.05 + 0.05 + 0.08 + 0.1 + 0.04 + 0.035 + 0.05 + 0.05 + 0.025;
    // The board has 6 pieces. A start count within 2 adds 0.08, within 5 adds 0.04, within 8 adds
    // 0.02; 8, 9 and 15 sit on the edges, and 0 counts as absent. Repeated themes stay repeated in
    // the divisor: king_attack twice gives 0.15 x 1/2. A false flag can earn its 0.025 as well,
    // since what counts is agreement with the board.
    const std::vector<Case> cases = {
        {"{}", 0, 0.28},
        {std::string(RICH_RECORD), 0, rich},
        {std::string(RICH_RECORD), 150, rich},
        {std::string(RICH_RECORD), 151, rich + 0.03},  // a solid theme while ahead
        {std::string(RICH_RECORD), -100, rich},
        {std::string(RICH_RECORD), -101, rich + 0.03},  // an aggressive theme while behind
        {R"({"themes": ["blockade"]})", -150, 0.28},
        {R"({"themes": ["king_attack", "king_attack"]})", 0, 0.28 + 0.075},
        {R"({"eval_gain": 151})", 0, 0.35},
        {R"({"eval_gain": 150})", 0, 0.33},
        {R"({"eval_gain": 76})", 0, 0.33},
        {R"({"eval_gain": 75})", 0, 0.31},
        {R"({"eval_gain": 26})", 0, 0.31},
        {R"({"eval_gain": 25})", 0, 0.28},
        {R"({"eval_gain": -100})", 0, 0.28},
        {R"({"eval_gain": -101})", 0, 0.23},
        {R"({"piece_count_at_start": 8})", 0, 0.36},
        {R"({"piece_count_at_start": 9})", 0, 0.32},
        {R"({"piece_count_at_start": 1})", 0, 0.32},
        {R"({"piece_count_at_start": 12})", 0, 0.30},
        {R"({"piece_count_at_start": 14})", 0, 0.30},
        {R"({"piece_count_at_start": 15})", 0, 0.28},
        {R"({"piece_count_at_start": 0})", 0, 0.28},
        {R"({"plan_outcome": "loss"})", 0, 0.22},
        {R"({"plan_outcome": "draw"})", 0, 0.28},
        {R"({"success_rating": 0})", 0, 0.23},
        {R"({"opponent_context": {"has_fianchetto": false, "has_bishop_pair": true}})", 0, 0.305},
        {R"({"opponent_context": {"weaknesses": ["weak_king"]}})", 0, 0.28},
        {R"({"opponent_context": {"weaknesses": ["isolated_pawn", "weak_dark_squares"]}})", 0, 0.35},
        {R"({"opponent_context": {"king_side": "queenside"}})", 0, 0.28},
        {R"({"success_rating": 10})", 0, 1.0},  // capped
    };
    const Board board = fen(RICH_POSITION);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record + fmt::format(" at {}", c.eval));
        TestDb t;
        // The row is stored under the key computed from the same board, so it is always found with
        // the structure weight of 0.2.
        t.plan(PlanMatcher::compute_structure_hash(board, Color::Black), "x", "x", c.record);
        const auto plans = PlanMatcher(t.db()).find_applicable_plans(board, Color::White, 5, c.eval);
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_NEAR(plans[0].second, c.expected, 1e-9);
        EXPECT_EQ(plans[0].first, Json::parse(c.record)) << "the record comes back as stored";
    }
}

TEST(PlanMatcher, ReturnsTheBestFirstKeepingTiesInGatheringOrder) {
    TestDb t;
    // D keeps 0.12: 0.2 + 0.03 - 0.06 for the loss - 0.05 for the evaluation drop. E falls to 0.2
    // + 0.03 - 0.3, below zero, and is dropped. A and C tie and must stay in insertion order.
    t.plan(START_STRUCTURE, "x", "x", R"({"name": "A"})")
        .plan(START_STRUCTURE, "x", "x", R"({"name": "B", "plan_outcome": "win"})")
        .plan(START_STRUCTURE, "x", "x", R"({"name": "C"})")
        .plan(START_STRUCTURE, "x", "x",
              R"({"name": "D", "success_rating": 0, "plan_outcome": "loss", "eval_gain": -200})")
        .plan(START_STRUCTURE, "x", "x", R"({"name": "E", "success_rating": -3})");
    const PlanMatcher matcher(t.db());
    EXPECT_EQ(names_and_scores(matcher.find_applicable_plans(Board(), Color::White, 20)),
              (std::vector<NameScore>{{"B", "0.3800"}, {"A", "0.2800"}, {"C", "0.2800"}, {"D", "0.1200"}}));
    EXPECT_EQ(names_and_scores(matcher.find_applicable_plans(Board(), Color::White)).size(), 4u);
    EXPECT_EQ(names_and_scores(matcher.find_applicable_plans(Board(), Color::White, 2)),
              (std::vector<NameScore>{{"B", "0.3800"}, {"A", "0.2800"}}));
    // A limit of zero or less yields an empty result rather than everything.
    EXPECT_TRUE(matcher.find_applicable_plans(Board(), Color::White, 0).empty());
    EXPECT_TRUE(matcher.find_applicable_plans(Board(), Color::White, -1).empty());
}

TEST(PlanMatcher, LooksUpTheSideNotToMoveAsTheOpponent) {
    Board board;
    board.push_san("e4");
    TestDb t;
    // Both rows would score 0.28, so only the name shows which side's key was used. The advanced
    // pawn keeps its place by file: e4 between d2 and f2.
    t.plan("a2b2c2d2e4f2g2h2_e1", "x", "x", R"({"name": "against white"})")
        .plan(START_STRUCTURE, "x", "x", R"({"name": "against black"})");
    EXPECT_EQ(names_and_scores(PlanMatcher(t.db()).find_applicable_plans(board, Color::Black)),
              (std::vector<NameScore>{{"against white", "0.2800"}}));
}

// A damaged row is skipped, with one warning however often it is read; the
// good rows beside it still count.
TEST(PlanMatcher, MalformedRecordsAreSkippedAndLoggedOnce) {
    // The faults range from text that is no JSON, through JSON that is no object, to single fields
    // of the wrong type. A wrong type inside trigger_conditions is only a failed condition, but an
    // array in its place spoils the record.
    const std::vector<std::string> records = {
        "{not json",
        "null",
        "[1, 2]",
        R"({"themes": [{"squares": ["e5"]}]})",
        R"({"themes": [7]})",
        R"({"themes": "king_attack"})",
        R"({"success_rating": "high"})",
        R"({"trigger_conditions": [1]})",
        R"({"opponent_context": {"weaknesses": "weak_king"}})",
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record);
        TestDb t;
        t.plan(START_STRUCTURE, "x", "x", record).plan(START_STRUCTURE, "x", "x", R"({"name": "sound"})");
        ostrimel::testing::LogCapture log;
        const PlanMatcher matcher(t.db());
        // Both lookups use the same matcher, so the second one meets the damaged row again and
        // must stay silent.
        for (int i = 0; i < 2; ++i) {
            const auto plans = matcher.find_applicable_plans(Board(), Color::White);
            ASSERT_EQ(plans.size(), 1u);
            EXPECT_EQ(plans[0].first.value("name", ""), "sound");
        }
        EXPECT_EQ(log.count_prefix(log::Level::Warning, "Strategic plan row skipped: "), 1);
    }
    // A damaged row under another key is never read.
    TestDb t;
    // Three nameless plans count as three, which is enough to stop before the pawn key that leads
    // to the damaged row.
    t.plan(START_STRUCTURE, "x", "x", "{}").plan(START_STRUCTURE, "x", "x", "{}").plan(START_STRUCTURE, "x", "x", "{}");
    t.plan("x", START_PAWNS, START_LABEL, "{not json");
    EXPECT_EQ(PlanMatcher(t.db()).find_applicable_plans(Board(), Color::White).size(), 3u);
}

TEST(PlanMatcher, LogsTheTableSizeAndFailsOnDatabaseFaults) {
    TestDb t;
    t.plan("a", "b", "c", "{}").plan("a", "b", "c", "{}");
    // The capture has to exist before the matcher, because the constructor counts the rows and
    // logs the number.
    CapturedLog log;
    const PlanMatcher matcher(t.db());
    EXPECT_THAT(log.lines, ElementsAre("INFO Plan matcher: 2 plans in DB (zero memory footprint)"));
    // Unlike a damaged record, a failing query is not skipped: the lookup throws, and so does the
    // constructor once the table is gone.
    t.run("ALTER TABLE strategic_plans DROP COLUMN pawn_structure");
    EXPECT_THROW(matcher.find_applicable_plans(Board(), Color::White), DatabaseError);
    t.run("DROP TABLE strategic_plans");
    EXPECT_THROW(PlanMatcher{t.db()}, DatabaseError);
}

}  // namespace
}  // namespace ostrimel::knowledge
