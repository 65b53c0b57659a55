// The plan, collaboration and plan-theme scorers against plan records built
// for one position: White, a rook up, can put a knight on d5, and has a
// passed h-pawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handset/candidate_scoring.h"
#include "knowledge/errors.h"

namespace ostrimel::handset {
namespace {

using chess::Board;
using chess::Color;
using knowledge::Json;
using knowledge::ScoredPlan;

constexpr std::string_view FEN = "4k3/pppp4/8/8/7P/2N5/PPPP4/R3K3 w - - 0 20";

// Gives each test a fresh board and two moves that differ in one theme: the knight move occupies
// the outpost, the pawn move does not. The board must stay declared before the moves, since their
// initialisers parse against it and members are initialised in order of declaration.
struct PlanScorers : ::testing::Test {
    Board board = Board::from_fen_or_throw(FEN);
    chess::Move knight_d5 = *board.parse_uci("c3d5").move;
    chess::Move pawn_a3 = *board.parse_uci("a2a3").move;

    // Pairs a record with the score the matcher would have given it, so a test sets both directly
    // and needs no database. The score enters the result as 0.2 x score once a theme is shared.
    static ScoredPlan plan(const char* record, double score = 0.6) { return {Json::parse(record), score}; }
    std::pair<double, std::string> plan_score(chess::Move move, const std::vector<ScoredPlan>& plans) const {
        return CandidateScoring::score_plan_cached(board, move, Color::White, plans);
    }
};

// The sums in the later tests depend on these lists. If theme detection changes, this test fails
// first and shows that the expected values need another look, not the scorers.
TEST_F(PlanScorers, ThePositionShowsTheThemesTheCasesRelyOn) {
    Board after = board;
    after.push(knight_d5);
    EXPECT_THAT(knowledge::PlanMatcher::get_active_themes(after, Color::White),
                ::testing::ElementsAre("passed_pawn_creation", "outpost_occupation", "trade_down"));
    // Starts again from the untouched position, since the copy already holds the knight move.
    after = board;
    after.push(pawn_a3);
    EXPECT_THAT(knowledge::PlanMatcher::get_active_themes(after, Color::White),
                ::testing::ElementsAre("passed_pawn_creation", "trade_down"));
}

// Neutral differs by scorer. The plan score is centred on 0.5, with higher values favouring the
// move, while the other two are pure bonuses that start at zero.
TEST_F(PlanScorers, WithoutPlansEveryTermIsNeutral) {
    EXPECT_EQ(plan_score(knight_d5, {}), std::pair(0.5, std::string("no_applicable_plans")));
    EXPECT_EQ(CandidateScoring::score_collaboration(board, knight_d5, Color::White, {}), 0.0);
    EXPECT_EQ(CandidateScoring::score_strategic_plan_multi_theme(board, knight_d5, Color::White, {}), 0.0);
}

// A plan starts at 0.5 and gains 0.15 for each distinct shared theme, plus 0.2 x its own score if
// at least one is shared. A theme's square adds 0.1, or 0.15 when the moving piece is also the
// theme's primary piece. A key move lifts the result to at least 0.9, and the total is capped at
// 1.
TEST_F(PlanScorers, PlanScoreFromSharedThemesSquaresAndKeyMoves) {
    struct Case {
        const char* name;
        std::vector<ScoredPlan> plans;
        chess::Move move;
        double score;
        std::string reason;
    };
    // The repeated trade_down counts once and king_attack is not active here, so the knight move
    // shares two themes and the pawn move one. The name is longer than the 20 characters a reason
    // keeps.
    const char* outpost_plan = R"({"name": "Knight outpost and simplification", "themes":
        ["outpost_occupation", "trade_down", "king_attack", "trade_down"]})";
    // Two shared themes give 0.5 + 0.3 + 0.12 = 0.92, which a key move's 0.9 does not lower
    // although it takes over the reason. Without a shared theme the plan's score is left out, so
    // the result is 0.5 and not 0.62. Two matching theme objects earn 0.15 once, not twice. In the
    // uncapped case the sums are 1.13, 1.14 and 1.14, all above the capped best of 1. "Nd5+" does
    // not match because the knight gives no check from d5 and the move is written "Nd5".
    const Case cases[] = {
        {"two shared themes",
         {plan(outpost_plan, 0.6)},
         knight_d5,
         0.5 + 0.15 * 2 + 0.2 * 0.6,
         "plan:Knight outpost and s"},
        {"one shared theme",
         {plan(outpost_plan, 0.6)},
         pawn_a3,
         0.5 + 0.15 * 1 + 0.2 * 0.6,
         "plan:Knight outpost and s"},
        {"no shared theme", {plan(R"({"name": "Storm", "themes": ["pawn_storm"]})")}, knight_d5, 0.5, "no_plan_match"},
        {"square of a theme, other piece",
         {plan(R"({"themes": [{"theme": "centralization_of_knight", "squares": ["e5", "d5"], "primary_piece": 1}]})")},
         knight_d5,
         0.6,
         "no_plan_match"},
        {"square and piece of a theme",
         {plan(R"({"themes": [{"theme": "centralization_of_knight", "squares": ["d5"], "primary_piece": 2}]})")},
         knight_d5,
         0.65,
         "plan_sq:centralizati@d5"},
        {"later matching theme object names the reason",
         {plan(R"({"name": "Outposts", "themes": ["outpost_occupation",
                   {"theme": "first", "squares": ["d5"], "primary_piece": 2},
                   {"theme": "second", "squares": ["d5"], "primary_piece": 2}]})",
               0.5)},
         knight_d5,
         std::min(1.0, 0.5 + 0.15 * 1 + 0.2 * 0.5 + 0.15),
         "plan_sq:second@d5"},
        {"key move",
         {plan(R"({"achievement_move": "Nd5", "achievement": "Knight reaches the dream square"})")},
         knight_d5,
         0.9,
         "achievement:Knight reaches the d"},
        {"key move keeps a higher score but names the reason",
         {plan(outpost_plan, 0.6), plan(R"({"achievement_move": "Nd5"})")},
         knight_d5,
         0.5 + 0.15 * 2 + 0.2 * 0.6,
         "achievement:"},
        {"key move written with its check sign only",
         {plan(R"({"achievement_move": "Nd5+", "achievement": "check"})")},
         knight_d5,
         0.5,
         "no_plan_match"},
        // All exceed 1 before the cap and are compared with the capped best,
        // so the last of them names the reason, even at an equal score.
        {"uncapped comparison",
         {plan(R"({"name": "A", "themes": ["passed_pawn_creation", "outpost_occupation", "trade_down"]})", 0.9),
          plan(R"({"name": "B", "themes": ["passed_pawn_creation", "outpost_occupation", "trade_down"]})", 0.95),
          plan(R"({"name": "C", "themes": ["passed_pawn_creation", "outpost_occupation", "trade_down"]})", 0.95)},
         knight_d5,
         1.0,
         "plan:C"},
        {"name cut by characters, not bytes",
         {plan(R"({"name": "Réti-style queenside expansion", "themes": ["trade_down"]})", 0.5)},
         pawn_a3,
         0.5 + 0.15 + 0.2 * 0.5,
         "plan:Réti-style queenside"},
        {"missing name",
         {plan(R"({"themes": ["trade_down"], "name": null})", 0.5)},
         pawn_a3,
         0.5 + 0.15 + 0.2 * 0.5,
         "plan:unknown"},
    };
    for (const Case& c : cases) {
        const auto [score, reason] = plan_score(c.move, c.plans);
        // The comparison is exact, so the expected values are written as sums and not as rounded
        // decimals. Adding the same terms in another order in the scorer can change the last bit
        // and fail a case.
        EXPECT_EQ(score, c.score) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    // All cases share this board, so scoring must leave it as it was, or later cases would start
    // from another position.
    EXPECT_EQ(board.fen(), FEN);
}

// A collaboration whose convergence squares include the destination gives 0.04. It gives 0.06 more
// if the moving piece has a role in it and another listed piece type is on the board. The sum over
// all collaborations and plans is capped at 0.12.
TEST_F(PlanScorers, CollaborationAtTheDestinationWithARoleAndAPartner) {
    struct Case {
        const char* name;
        std::vector<const char*> collaborations;  // one plan each
        double expected;
    };
    // White's rook on a1 is the partner in the full case, while no queen is on the board to serve
    // as one. In the capped row the second collaboration gives no role to the knight, so 0.1 +
    // 0.04 = 0.14 is cut to 0.12. An entry without a role text is passed over, which leaves the
    // knight without a role. An empty or absent list of pieces still earns the 0.04.
    const Case cases[] = {
        {"role and partner",
         {R"([{"convergence_squares": ["d5"], "pieces": [["knight", "outpost"], ["rook", "support"]]}])"},
         0.1},
        {"role and partner plus one without role: capped",
         {R"([{"convergence_squares": ["d5"], "pieces": [["knight", "a"], ["rook", "b"]]},
              {"convergence_squares": ["d5"], "pieces": [["bishop", "a"], ["pawn", "b"]]}])"},
         0.12},
        {"only the moving piece", {R"([{"convergence_squares": ["d5"], "pieces": [["knight", "solo"]]}])"}, 0.04},
        {"partner type not on the board",
         {R"([{"convergence_squares": ["d5"], "pieces": [["knight", "a"], ["queen", "b"]]}])"},
         0.04},
        {"short entry is skipped",
         {R"([{"convergence_squares": ["d5"], "pieces": [["knight"], ["rook", "b"]]}])"},
         0.04},
        {"other square", {R"([{"convergence_squares": ["e5"], "pieces": [["knight", "a"], ["rook", "b"]]}])"}, 0.0},
        {"adds up across plans",
         {R"([{"convergence_squares": ["d5"], "pieces": []}])", R"([{"convergence_squares": ["d5"]}])"},
         0.04 + 0.04},
    };
    for (const Case& c : cases) {
        std::vector<ScoredPlan> plans;
        for (const char* collaborations : c.collaborations)
            plans.push_back({Json{{"name", "p"}, {"collaborations", Json::parse(collaborations)}}, 0.5});
        EXPECT_EQ(CandidateScoring::score_collaboration(board, knight_d5, Color::White, plans), c.expected) << c.name;
    }
}

// One plan must share at least two distinct themes: two give 0.05 and three give 0.15. In the
// third row two plans share one theme each, and the zero shows that overlaps are not added across
// plans. A theme counts whether it is written as text or as an object.
TEST_F(PlanScorers, MultiThemeCountsTheBestOverlapOfOnePlan) {
    const std::pair<std::vector<ScoredPlan>, double> cases[] = {
        {{plan(R"({"themes": ["trade_down", "pawn_storm"]})")}, 0.0},
        {{plan(R"({"themes": ["trade_down", "outpost_occupation", "trade_down"]})")}, 0.05},
        {{plan(R"({"themes": ["trade_down"]})"), plan(R"({"themes": ["outpost_occupation"]})")}, 0.0},
        {{plan(R"({"themes": ["trade_down"]})"),
          plan(R"({"themes": ["passed_pawn_creation", {"theme": "outpost_occupation"}, "trade_down"]})")},
         0.15},
    };
    for (const auto& [plans, expected] : cases)
        EXPECT_EQ(CandidateScoring::score_strategic_plan_multi_theme(board, knight_d5, Color::White, plans), expected)
            << plans.back().first.dump();
}

// Both scorers must refuse each record, even when the bad member belongs to the other one. The
// first seven records have no collaborations and the last three have no themes, so neither scorer
// may pass over a member just because it does not use it.
TEST_F(PlanScorers, MembersOfTheWrongFormAreReportedNotGuessed) {
    // A wrong type is an error, while an absent or null member can be acceptable: a null name gave
    // "plan:unknown" above, but the number 5 as a name throws.
    const char* records[] = {
        R"({"themes": [{"theme": "x", "squares": "d5"}]})",
        R"({"themes": [{"squares": ["d5"]}]})",
        R"({"themes": [{"theme": "x", "primary_piece": "knight"}]})",
        R"({"themes": "outpost_occupation"})",
        R"({"themes": [3]})",
        R"({"name": 5, "themes": ["trade_down"]})",
        R"({"achievement_move": ["Nd5"]})",
        R"({"collaborations": {"convergence_squares": ["d5"]}})",
        R"({"collaborations": [["d5"]]})",
        R"({"collaborations": [{"convergence_squares": "d5"}]})",
    };
    for (const char* record : records) {
        const std::vector<ScoredPlan> plans{plan(record)};
        EXPECT_THROW(plan_score(knight_d5, plans), knowledge::MalformedDocument) << record;
        EXPECT_THROW(CandidateScoring::score_collaboration(board, knight_d5, Color::White, plans),
                     knowledge::MalformedDocument)
            << record;
    }
}

}  // namespace
}  // namespace ostrimel::handset
