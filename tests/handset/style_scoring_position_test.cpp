// A real middlegame with the analysis engine's ten lines and a small
// personality in which each datum touches one or two candidates: every
// score and reason is checked.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handset/eval_thresholds.h"
#include "knowledge/personality_db.h"
#include "positional/material.h"
#include "style_scoring_fixture.h"
#include "support/test_support.h"
#include "uci_client/connection.h"
#include "uci_client/search.h"

namespace ostrimel::handset {
namespace {

using chess::Board;
using chess::Color;

// Queen's Gambit Declined after 12...e5 (move number raised past the
// opening); the lines as stockfish 15.1 gave them at depth 14.
constexpr std::string_view FEN = "r1b2rk1/pp1nqppp/2p5/4p3/2BP4/2R1PN2/PP3PPP/3Q1RK1 w - - 0 18";
// Best line first, since the position in this list becomes the rank. The gaps to 51 are 0, 1, 8,
// 11, 11, 13, 15, 16, 16 and 31, so five lines fall within the tolerance of 12, four in the soft
// range up to 30, and one beyond it.
constexpr std::pair<const char*, int> LINES[] = {
    {"c4b3", 51}, {"d4d5", 50}, {"a2a3", 43}, {"d1b1", 40}, {"d1c2", 40},
    {"f1e1", 38}, {"d1c1", 36}, {"a2a4", 35}, {"h2h3", 35}, {"c3c1", 20},
};

// Takes the board because two entries are tied to it: the plan row is keyed by its structure hash,
// and the sequence names a position. The sequence always holds the fixed FEN, so on another board
// the plan row follows while the sequence does not.
testing::PersonalityData small_personality(const Board& board) {
    testing::PersonalityData data;
    // The bishop's share of 0.9 on b3 is 1.8 times the average of 0.5, which gives the placement
    // term (1.8 - 1) x 0.15 = 0.12. The mobility weight is kept small so that the decision term
    // stays at or below 0.05 and adds no entry to the reasons.
    data.config = {
        // Tolerances 12 / 30 / 60 centipawns.
        {"enhanced_formula", R"({"position_adaptive": {"when_equal": 12}})"},
        {"style_rules", R"({"pawn_move": {"boost": 1.5}})"},
        {"patterns", R"({"piece_squares": {"B": {"b3": 0.9, "e2": 0.1}}})"},
        {"sequences", fmt::format(R"([{{"fen": "{}", "player_move": "Qc2"}}])", FEN)},
        {"decision_formula", R"({"harmonics_weights": {"mobility": 0.02}})"},
    };
    data.plans = {{knowledge::structure_hash(board, Color::Black), "", "", R"({
        "name": "Central break", "themes": ["pawn_storm"],
        "achievement_move": "d5", "achievement": "Opens the centre",
        "collaborations": [{"convergence_squares": ["b3"], "pieces": [["bishop", "a"], ["queen", "b"]]}]})"}};
    // No profile: the formula weights decide.
    return data;
}

TEST(ScoreRealPosition, EveryCandidateGetsItsTermsAndReason) {
    const Board board = Board::from_fen_or_throw(FEN);
    const testing::Personality p(small_personality(board));
    // Without this plan the key move and collaboration terms would vanish, so the test stops here
    // instead of failing later with unclear sums.
    ASSERT_EQ(p.matchers().plan_matcher.find_applicable_plans(board, Color::White, 20, 51).size(), 1u);

    std::vector<MoveCandidate> lines;
    for (const auto& [uci, eval] : LINES)
        lines.push_back(testing::candidate(board, uci, eval, static_cast<int>(lines.size()) + 1));
    const auto scored = p.score(board, lines);

    // Terms the personality fixes, and the evaluation gap's soft factor
    // ((gap - 12) / 18). Harmony, decision formula and positional bonus are
    // taken from their own scorers.
    struct Expected {
        double fixed_terms;
        double soft_factor;
        const char* reason_tail;
    };
    // The soft factor rises evenly from the tolerance of 12 to 30: a gap of 13 gives 1/18 and a
    // gap of 16 gives 4/18. A reason keeps its first three entries, harmony included, so a term
    // can count in the score without being named, as placement does in the first row.
    const Expected expected[] = {
        {0.12 + 0.1 + 0.12, 0, ", pattern_match, collab=0.10"},              // pattern, collaboration, placement
        {0.15 + 0.24, 0, ", pawn_move=0.15, achievement:Opens the centre"},  // rule, key move (0.9 - 0.5) x 0.6
        {0.15 + 0.15, 0, ", pawn_move=0.15, prophylactic_choice"},  // rule, departing from Bb3 with a quiet pawn
        {0, 0, ""},
        {0.15, 0, ", exact_sequence_match, pos_improv=0.07"},  // the player's own move here
        {0, 1.0 / 18, ", soft_penalty=0.06"},                  // from here on: harmony, rules, forcing, penalties
        {0, 3.0 / 18, ", soft_penalty=0.17"},
        {0.15, 4.0 / 18, ", pawn_move=0.15, soft_penalty=0.22"},
        {0.15 + 0.15, 4.0 / 18, ", pawn_move=0.15, prophylactic_choice"},  // the soft penalty entry is fourth
    };
    const auto before = p.harmonics().analyze(board);
    // Covers the nine lines within the first two ranges and relies on the scorer keeping the input
    // order. The tenth is checked after the loop because it follows another rule.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const StyledCandidate& c = scored[i];
        Board after = board;
        after.push(c.move);
        const auto harmonics_after = p.harmonics().analyze(after);
        // Moves the harmony score from the range -1 to 1 into 0 to 1, so a score of 0 becomes 0.5
        // and contributes 0.15.
        const double norm = (harmonics_after.harmony_score() + 1) / 2;
        double total = 0.3 * norm + expected[i].fixed_terms;
        // The first five lines lie within the tolerance. Past it the decision and positional terms
        // are no longer added, so including them here would make the total too high.
        if (i < 5) {
            const double decision =
                p.scoring().score_by_decision_formula_cached(board, c.move, before, harmonics_after);
            const double positional = CandidateScoring::score_positional_improvement(board, c.move, Color::White);
            // A larger decision term would add its own entry and push another out of the reason,
            // making the expected text wrong for a cause unrelated to the line under test.
            ASSERT_LE(decision, 0.05) << "no decision entry expected";
            total += decision + positional;
        }
        // The penalty scales the whole sum, harmony included: a gap of 13 leaves 17/18 of it.
        total *= 1 - expected[i].soft_factor;
        EXPECT_NEAR(c.style_score, total, 1e-12) << c.san;
        EXPECT_EQ(c.style_reason, fmt::format("harmony={:.2f}{}", norm, expected[i].reason_tail)) << c.san;
    }
    // A gap of 31 is past the hard limit, so the other terms are dropped and the score depends on
    // the gap alone: 0.05 x (1 - 31/300), about 0.045.
    EXPECT_EQ(scored[9].style_score, 0.05 * (1 - 31 / 300.0));
    EXPECT_EQ(scored[9].style_reason, "hard penalty (31cp)");
    EXPECT_EQ(board.fen(), FEN);
}

// The analysis engine's ten lines at depth 8 as candidates.
std::vector<MoveCandidate> engine_lines(uci_client::Connection& client, const Board& board) {
    // The position must be sent before the search command, which works on the position set last.
    client.send(uci_client::position_command(board));
    client.send("go depth 8");
    std::vector<MoveCandidate> lines;
    for (const auto& found : uci_client::moves_of_search(board, client.wait_for("bestmove", 60.0).lines)) {
        // A line without a score counts as 0 centipawns, so that it still becomes a candidate.
        lines.push_back({found.move, board.san(found.move), found.score.value_or(uci_client::Score::centipawns(0)),
                         static_cast<int>(found.multipv)});
    }
    return lines;
}

// The lines come from a live search, so exact scores cannot be fixed in advance. The test checks
// what must hold for any lines: order, range, and the kind of reason that goes with each gap.
TEST(ScoreRealPosition, TheAnalysisEnginesOwnLinesAreScoredConsistently) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    uci_client::Connection client(stockfish);
    client.start(uci_client::Greeting::for_analysis(1, 64, 10));
    ASSERT_TRUE(client.ready());
    const char* fens[] = {
        FEN.data(),
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 20",
        "8/5pk1/6p1/8/3R4/6P1/5PKP/r7 w - - 0 40",
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
    };
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        const Board board = Board::from_fen_or_throw(fen);
        // Rebuilt for each position so that the plan row carries this board's hash.
        const testing::Personality p(small_personality(board));
        const auto lines = engine_lines(client, board);
        ASSERT_FALSE(lines.empty());
        const auto scored = p.score(board, lines);
        // Rejected lines stay in the result with a low score and a reason; they are not removed.
        ASSERT_EQ(scored.size(), lines.size());

        const int best = lines.front().eval_cp();
        const bool opening = board.fullmove_number() <= 15;
        // Computes the limits apart from the scorer, using the same when_equal value as
        // small_personality. The two texts must be changed together, or the checks below use other
        // limits than the scorer does.
        const EvalThresholds limits = personality_eval_threshold(
            handset::EnhancedFormulaScorer::from_json_string(R"({"position_adaptive": {"when_equal": 12}})")
                .formula.position_adaptive,
            opening, positional::detect_endgame(board).is_endgame, false, best);
        for (std::size_t i = 0; i < scored.size(); ++i) {
            const StyledCandidate& c = scored[i];
            EXPECT_EQ(c.move, lines[i].move) << "order kept";
            EXPECT_GE(c.style_score, 0.0);
            EXPECT_LE(c.style_score, 1.0);
            const int gap = best - c.eval_cp();
            // The wider limit is tested first, since a blunder also exceeds the hard limit. Both
            // comparisons are strict: with limits of 30 and 60, a gap of 30 still gets a harmony
            // reason, 31 to 60 a hard penalty, and 61 a rejection.
            if (gap > limits.blunder) {
                EXPECT_EQ(c.style_reason, fmt::format("REJECTED: blunder ({}cp loss)", gap));
            } else if (gap > limits.hard_penalty) {
                EXPECT_EQ(c.style_reason, fmt::format("hard penalty ({}cp)", gap));
                EXPECT_LE(c.style_score, 0.05);
            } else {
                EXPECT_THAT(c.style_reason, ::testing::StartsWith("harmony=")) << c.san;
            }
        }
        EXPECT_EQ(board.fen(), fen);
    }
}

}  // namespace
}  // namespace ostrimel::handset
