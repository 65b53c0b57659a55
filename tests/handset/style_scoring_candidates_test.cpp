// score_candidates: the evaluation gates, which terms each candidate gets,
// the scaling in endgames, the penalties, the clamp, and the log lines.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "style_scoring_fixture.h"
#include "support/log_capture.h"

namespace ostrimel::handset {
namespace {

using chess::Board;
using chess::Color;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::Personality;
using testing::PersonalityData;
using ::testing::StartsWith;

// A Queen's Gambit middlegame (move number raised past the opening).
constexpr std::string_view MIDDLEGAME = "r1b2rk1/pp1nqppp/2p5/4p3/2BP4/2R1PN2/PP3PPP/3Q1RK1 w - - 0 18";

// Keeps everything up to and including the last space and replaces the final FEN field, the
// full-move number. The pieces stay identical, so only the phase can change the result.
std::string with_fullmove(int n) {
    std::string fen(MIDDLEGAME);
    return fen.substr(0, fen.rfind(' ') + 1) + std::to_string(n);
}

// Ranks follow the list order from 1, whatever the evaluations say, so a test can give a
// lower-ranked move the higher score.
std::vector<MoveCandidate> candidates_of(const Board& board, std::initializer_list<std::pair<const char*, int>> lines) {
    std::vector<MoveCandidate> list;
    for (const auto& [uci, eval] : lines)
        list.push_back(testing::candidate(board, uci, eval, static_cast<int>(list.size()) + 1));
    return list;
}

// The harmony entry's value: the position after the move seen from the mover.
double harmony_norm(const Personality& p, const Board& board, std::string_view uci) {
    // Works on a copy so the caller's board keeps its turn, which is read afterwards to identify
    // the mover. A harmony score of 0.2 maps to (0.2 + 1) / 2 = 0.6, and for Black it is turned
    // round to 0.4.
    Board after = board;
    after.push_uci(uci);
    const double norm = (p.harmonics().analyze(after).harmony_score() + 1) / 2;
    return board.turn() == Color::Black ? 1 - norm : norm;
}

// Sets the same base for equal and winning positions, so raising the best evaluation does not move
// the gates. A base of 60 yields the limits 60/150/300. Doubled braces are literal ones for
// fmt::format; {0} inserts the number twice.
PersonalityData with_thresholds(int when_equal) {
    PersonalityData data;
    data.config = {{"enhanced_formula",
                    fmt::format(R"({{"position_adaptive": {{"when_equal": {0}, "when_winning": {0}}}}})", when_equal)}};
    return data;
}

// The leading space and the equals sign matter: the header line contains "style_w=" and must not
// be counted as a candidate.
int candidate_lines(const LogCapture& log) {
    const auto records = log.records();
    return static_cast<int>(std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.level == log::Level::Info && r.message.find(" style=") != std::string::npos;
    }));
}

TEST(ScoreCandidates, AnEmptyListComesBackUnchangedWithoutALogLine) {
    const Personality p(with_thresholds(60));
    LogCapture log;
    EXPECT_TRUE(p.score(Board::from_fen_or_throw(MIDDLEGAME), {}).empty());
    EXPECT_TRUE(log.records().empty());
}

// Losses are measured from the first candidate, not from the highest evaluation: the tenth move
// stands at +10cp, yet d4d5 at -151cp is reported as 151cp. The evaluations sit on either side of
// each limit.
TEST(ScoreCandidates, EvaluationGatesAtThresholds60_150_300) {
    const Personality p(with_thresholds(60));
    const Board board = Board::from_fen_or_throw(MIDDLEGAME);
    LogCapture log;
    const auto scored = p.score(board, candidates_of(board, {{"c4b3", 0},
                                                             {"d4d5", -151},
                                                             {"a2a3", -180},
                                                             {"d1b1", -181},
                                                             {"d1c2", -240},
                                                             {"f1e1", -300},
                                                             {"d1c1", -301},
                                                             {"a2a4", -60},
                                                             {"h2h3", -61},
                                                             {"c3c1", 10}}));
    ASSERT_EQ(scored.size(), 10u);
    struct Gated {
        std::size_t index;
        double score;
        const char* reason;
    };
    // Past 150cp the score is 0.05 x (1 - loss/300), never less than 0.01. A loss of 180 gives
    // 0.05 x 0.4 = 0.02 and still reaches the validity minimum, while 181 gives about 0.0198 and
    // misses it. The limit of 300 is still a hard penalty; 301 is a blunder with a fixed 0.001.
    // The scores are compared exactly, hence the long literal.
    const Gated gated[] = {
        {1, 0.05 * (1 - 151 / 300.0), "hard penalty (151cp)"},
        {2, 0.020000000000000004, "hard penalty (180cp)"},  // just at the 0.02 a valid candidate needs
        {3, 0.05 * (1 - 181 / 300.0), "hard penalty (181cp)"},
        {4, 0.01, "hard penalty (240cp)"},  // 0.05 x 0.2 lifted to the floor
        {5, 0.01, "hard penalty (300cp)"},
        {6, 0.001, "REJECTED: blunder (301cp loss)"},
    };
    for (const Gated& g : gated) {
        EXPECT_EQ(scored[g.index].style_score, g.score) << g.reason;
        EXPECT_EQ(scored[g.index].style_reason, g.reason);
    }
    EXPECT_GE(scored[2].style_score, 0.02);
    EXPECT_LT(scored[3].style_score, 0.02);
    for (const std::size_t i : {0u, 7u, 8u, 9u}) {
        EXPECT_THAT(scored[i].style_reason, StartsWith("harmony=")) << i;
        EXPECT_GE(scored[i].style_score, 0.0);
        EXPECT_LE(scored[i].style_score, 1.0);
    }
    // The soft penalty grows from 0 at 60cp over the 90cp up to the next limit, and at a gap of
    // exactly 60 no entry is written.
    EXPECT_THAT(scored[7].style_reason, ::testing::Not(HasSubstr("soft_penalty")));  // gap 60: within tolerance
    EXPECT_THAT(scored[8].style_reason, HasSubstr("soft_penalty=0.01"));             // gap 61: 1/90
    EXPECT_EQ(scored[9].move, board.parse_uci("c3c1").move) << "order kept";

    EXPECT_EQ(log.count(log::Level::Info, "SCORING [middlegame] thresh=60/150/300cp style_w=0.60 eg_scale=1.00"), 1);
    EXPECT_EQ(log.count(log::Level::Info,
                        "  MultiPV: Bb3 +0cp r1 | d5 -151cp r2 | a3 -180cp r3 | Qb1 -181cp r4 | Qc2 -240cp r5 | "
                        "Re1 -300cp r6 | Qc1 -301cp r7 | a4 -60cp r8 | h3 -61cp r9 | Rc1 +10cp r10"),
              1);
    EXPECT_EQ(candidate_lines(log), 4) << "gated candidates get no score line";
    EXPECT_EQ(log.count(log::Level::Info, fmt::format("  h3     r9  -61cp style={:.3f} [{}]", scored[8].style_score,
                                                      scored[8].style_reason)),
              1);
}

TEST(ScoreCandidates, AMoveThatIsNotLegalHereIsAClearErrorUnlessAGateDecides) {
    const Personality p(with_thresholds(60));
    const Board board = Board::from_fen_or_throw(MIDDLEGAME);
    const Board other = Board::from_fen_or_throw(chess::STARTING_FEN);
    auto list = candidates_of(board, {{"c4b3", 0}});
    // e2 is empty on the board being scored. The 500cp loss settles the score before the move
    // would be played, so no error appears; with the loss removed below, the move has to be
    // applied and throws. The final FEN check makes sure the failure leaves the caller's board as
    // it was.
    list.push_back(testing::candidate(other, "e2e4", -500, 2));  // blunder gate: never played
    EXPECT_EQ(p.score(board, list)[1].style_reason, "REJECTED: blunder (500cp loss)");
    list.back().score = uci_client::Score::centipawns(0);
    EXPECT_THROW(p.score(board, list), std::invalid_argument);
    EXPECT_EQ(board.fen(), MIDDLEGAME);
}

TEST(ScoreCandidates, TheSoftPenaltyScalesTheWholeTotal) {
    const Personality p(with_thresholds(60));
    const Board board = Board::from_fen_or_throw(MIDDLEGAME);
    // Scores the same move without a gap first, so the cases below isolate the multiplier. A gap
    // of 105 gives a penalty of (105 - 60) / 90 = 0.5. For 132 it is 72/90 = 0.8, and 140 would
    // reach 0.89 but is held at 0.8, so both keep 0.2 of the total.
    const double full = p.score(board, candidates_of(board, {{"c4b3", 0}, {"d1b1", 0}}))[1].style_score;
    const std::pair<int, double> cases[] = {{105, 0.5}, {132, 0.2}, {140, 0.2}};  // factor 45/90; capped at 0.8
    for (const auto& [gap, kept] : cases) {
        const auto scored = p.score(board, candidates_of(board, {{"c4b3", 0}, {"d1b1", -gap}}));
        EXPECT_DOUBLE_EQ(scored[1].style_score, full * kept) << gap;
        EXPECT_THAT(scored[1].style_reason, ::testing::EndsWith(fmt::format("soft_penalty={:.2f}", 1 - kept)));
    }
}

TEST(ScoreCandidates, ARepeatingMoveIsRejectedWhileWinningEvenAsTheEngineBest) {
    const Personality p(with_thresholds(60));
    Board board = Board::from_fen_or_throw(MIDDLEGAME);
    // Knight and rook go out and back, which restores the starting position. Playing f3g5 again
    // then reaches a position seen once before, and that single recurrence is enough for
    // rejection. It happens with a best evaluation of 150cp but not at 99cp.
    for (const char* uci : {"f3g5", "f8e8", "g5f3", "e8f8"}) board.push_uci(uci);
    for (const auto& [best, rejected] : {std::pair{150, true}, std::pair{99, false}}) {
        const auto scored = p.score(board, candidates_of(board, {{"f3g5", best}, {"c4b3", best - 5}}));
        if (rejected) {
            EXPECT_EQ(scored[0].style_score, 0.01);
            EXPECT_EQ(scored[0].style_reason, "REJECTED: repetition when winning");
        } else {
            EXPECT_THAT(scored[0].style_reason, StartsWith("harmony="));
        }
        EXPECT_THAT(scored[1].style_reason, StartsWith("harmony=")) << best;
    }
    // The four moves must still be on the stack, since scoring may not leave a trial move behind.
    EXPECT_EQ(board.move_stack().size(), 4u);
}

TEST(ScoreCandidates, OnlyTheFirstFiveGetPatternsSequencesAndPositionalTerms) {
    PersonalityData data = with_thresholds(60);
    data.config.emplace_back("patterns", R"({"piece_squares": {"B": {"b3": 0.9, "e2": 0.1}}})");
    data.config.emplace_back("sequences", fmt::format(R"([{{"fen": "{}", "player_move": "Bb3"}}])", MIDDLEGAME));
    const Personality p(data);
    const Board board = Board::from_fen_or_throw(MIDDLEGAME);
    const auto first = p.score(
        board, candidates_of(board, {{"c4b3", 0}, {"a2a3", 0}, {"h2h3", 0}, {"d1b1", 0}, {"f1e1", 0}, {"d1c1", 0}}));
    EXPECT_THAT(first[0].style_reason, HasSubstr(", pattern_match, exact_sequence_match"));
    // The same bishop move goes last, behind five others with equal evaluations, so its place in
    // the list is the only difference. Its score is then exactly the harmony term, 0.3 times the
    // normalised value.
    const auto sixth = p.score(
        board, candidates_of(board, {{"a2a3", 0}, {"h2h3", 0}, {"d1b1", 0}, {"f1e1", 0}, {"d1c1", 0}, {"c4b3", 0}}));
    const double norm = harmony_norm(p, board, "c4b3");
    EXPECT_EQ(sixth[5].style_score, 0.3 * norm) << "a quiet move in a balanced middlegame: harmony alone";
    EXPECT_EQ(sixth[5].style_reason, fmt::format("harmony={:.2f}", norm));
    EXPECT_GT(first[0].style_score, sixth[5].style_score + 0.12 + 0.15 + 0.12);  // pattern, sequence, placement
}

TEST(ScoreCandidates, OpeningAndMiddlegameDifferFromMoveSixteen) {
    const Personality p(with_thresholds(60));
    struct Case {
        int fullmove;
        const char* move;
        const char* phase;
        std::string reason_tail;  // after the harmony entry
        double factor;            // of the harmony term
    };
    // Ng5: 0.04 centre + 0.06 advanced + 0.04 for the f7 and h7 pawns attacked.
    const Case cases[] = {
        {15, "f3g5", "opening", "", 1.0},
        {16, "f3g5", "middlegame", ", pos_improv=0.14", 1.0},
        {7, "d1b1", "opening", ", opening_penalty=0.30", 1 - 0.3},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(with_fullmove(c.fullmove));
        LogCapture log;
        const auto scored = p.score(board, candidates_of(board, {{c.move, 0}}));
        const double norm = harmony_norm(p, board, c.move);
        EXPECT_EQ(scored[0].style_reason, fmt::format("harmony={:.2f}{}", norm, c.reason_tail)) << c.fullmove;
        if (c.reason_tail.empty()) {
            EXPECT_EQ(scored[0].style_score, 0.3 * norm);
        }
        if (c.factor != 1.0) {
            EXPECT_DOUBLE_EQ(scored[0].style_score, 0.3 * norm * c.factor);
        }
        EXPECT_EQ(log.count_prefix(log::Level::Info, fmt::format("SCORING [{}] ", c.phase)), 1) << c.fullmove;
    }
}

TEST(ScoreCandidates, InAnEndgameStyleTermsShrinkButHarmonyAndForcingDoNot) {
    const Personality p(PersonalityData{});  // no formula: thresholds at their floors
    const Board board = Board::from_fen_or_throw("8/5pk1/6p1/8/3R4/6P1/5PKP/r7 w - - 0 40");
    // Rd7: seventh rank 0.08, open d-file 0.06, the f7 pawn attacked 0.04.
    const double positional =
        CandidateScoring::score_positional_improvement(board, *board.parse_uci("d4d7").move, Color::White);
    ASSERT_DOUBLE_EQ(positional, 0.18);
    const double norm = harmony_norm(p, board, "d4d7");
    // Style terms are scaled by the style weight over 0.7: 0.12 / 0.7 is about 0.17, the eg_scale
    // in the log. The positional 0.18 thus shrinks to about 0.031, while the harmony term and the
    // 0.2 forcing bonus at 520cp are added in full.
    const double scale = 0.12 / 0.7;
    for (const auto& [best, forcing] : {std::pair{50, 0.0}, std::pair{520, 0.2}}) {
        LogCapture log;
        const auto scored = p.score(board, candidates_of(board, {{"d4d7", best}, {"d4d1", best - 21}}), 0.12);
        EXPECT_DOUBLE_EQ(scored[0].style_score, 0.3 * norm + forcing + positional * scale) << best;
        EXPECT_EQ(scored[1].style_score, 0.001) << "blunder beyond the 20cp floor";
        EXPECT_EQ(log.count(log::Level::Info, "SCORING [endgame] thresh=5/10/20cp style_w=0.12 eg_scale=0.17"), 1);
    }
}

TEST(ScoreCandidates, TotalsOutsideZeroToOneAreClamped) {
    PersonalityData data = with_thresholds(60);
    data.config.emplace_back("style_rules", R"({"check": {"boost": 3}, "capture": {"boost": 3}})");
    data.config.emplace_back("comprehensive_style", R"({"global_rules": {"quiet": {"boost": -1}}})");
    data.config.emplace_back("patterns", R"({"piece_squares": {"Q": {"b1": 0.0, "c2": 1.0}}})");
    const Personality p(data);
    // Bxf7+ is a capturing check.
    const Board board = Board::from_fen_or_throw(MIDDLEGAME);
    // The rules and forcing terms alone make 1.2, so the upper clamp applies whatever the harmony
    // is. On the low side -0.2 - 0.12 + 0.3 is at most -0.02, so the quiet move must end at
    // exactly zero.
    const auto scored = p.score(board, candidates_of(board, {{"c4f7", 600}, {"d1b1", 590}}));
    EXPECT_EQ(scored[0].style_score, 1.0) << scored[0].style_reason;  // 0.5 rules + 0.7 forcing + harmony
    // Quiet queen move: comprehensive -0.2, pattern ratio 0.2 gives -0.12; harmony adds at most 0.3.
    const auto quiet = p.score(board, candidates_of(board, {{"d1b1", 0}}));
    EXPECT_EQ(quiet[0].style_score, 0.0) << quiet[0].style_reason;
}

TEST(ScoreCandidates, APlanContinuationCountsTwiceItsBoost) {
    Personality p(with_thresholds(60));
    const Board board = Board::from_fen_or_throw(MIDDLEGAME);
    // The plan has to be active before scoring, because the expected boost is read from the same
    // plan memory that the scorer consults. The second personality has equal settings but no plan,
    // so the difference between the two scores is the continuation term.
    p.plan_memory().activate_plan("Centre", "centralization", board);
    const auto continuations = p.plan_memory().get_continuation_moves(board, board.legal_moves());
    ASSERT_FALSE(continuations.empty()) << "the held plan proposes moves here";
    const plans::ContinuationMove& proposed = continuations.front();
    // Held in a named string because the candidate lists take a raw pointer from c_str().
    const std::string uci = proposed.move.uci();

    const auto with_plan = p.score(board, candidates_of(board, {{uci.c_str(), 0}}));
    const Personality without(with_thresholds(60));
    const auto plain = without.score(board, candidates_of(board, {{uci.c_str(), 0}}));
    // The minimum mirrors the clamp at 1: with a plain score of 0.9 and a boost of 0.1, the sum of
    // 1.1 would be cut to 1.0.
    EXPECT_DOUBLE_EQ(with_plan[0].style_score, std::min(1.0, plain[0].style_score + 2.0 * proposed.boost));
    EXPECT_THAT(with_plan[0].style_reason, HasSubstr(fmt::format("plan_cont={:.2f}", 2.0 * proposed.boost)));
}

}  // namespace
}  // namespace ostrimel::handset
