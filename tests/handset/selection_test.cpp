/*
 * Pins down how select_move picks one move from a ranked, style-scored candidate list. The
 * select_move tests build the list from SAN rows with make_candidates, run it through a Selector,
 * and check the chosen SAN, the captured log lines or both. The log exposes the stages in between:
 * the counts of valid, acceptable and filtered moves, the sorted combined scores, and any
 * stalemate, mate or pawn adviser switch. Messages are compared literally, so rewording one breaks
 * a test as surely as changing a rule. The closing tests call the pawn, list formatting and
 * endgame weight helpers directly.
 */
#include "handset/selection.h"

#include <stdexcept>
#include <string_view>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace ostrimel::handset {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::LogCapture;
using ::testing::Not;
using Level = log::Level;
using chess::Board;

// The phase comes from the move number first, so the fixtures set it there.
constexpr std::string_view OPENING_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Move number 20 makes this a middlegame although most pieces are still on the board. The SAN rows
// used with it (Bxf7+, a3, h3, Be3) must stay legal if the position is edited, and the style
// filter cases also rely on its first three legal moves.
constexpr std::string_view MIDDLEGAME_FEN = "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 w - - 0 20";
// The style filter cases expect Ra2 as the second legal move here, so moving a piece changes
// expected texts as well as the position.
constexpr std::string_view ENDGAME_FEN = "8/5pk1/6p1/8/8/6P1/4RPK1/8 w - - 0 45";

struct Row {
    std::string san;
    int eval_cp = 0;
    double style = 0.6;
    int rank = 0;  // 0: its place in the list
};

// Turns SAN rows into candidates for the given board. The stored SAN is regenerated from the
// parsed move, so log expectations must use the board's own spelling. A row that does not parse
// throws with its SAN in the message, which separates a fixture mistake from a selection failure.
std::vector<StyledCandidate> make_candidates(const Board& board, const std::vector<Row>& rows) {
    std::vector<StyledCandidate> candidates;
    for (const auto& row : rows) {
        const auto parsed = board.parse_san(row.san);
        if (!parsed) throw std::invalid_argument("fixture move " + row.san + ": " + parsed.message);
        // The rank is taken before the push, so the first row of an empty list gets 0 + 1 = 1.
        const int rank = row.rank != 0 ? row.rank : static_cast<int>(candidates.size()) + 1;
        candidates.push_back({{*parsed.move, board.san(*parsed.move), uci_client::Score::centipawns(row.eval_cp), rank},
                              row.style,
                              "fixture"});
    }
    return candidates;
}

// The decision formula and the adaptive values the tests choose, with the
// other inputs at their defaults: no depth override, style weight 0.6,
// no pawn adviser.
struct Selector {
    handset::DecisionFormulaScorer formula{handset::Json::object()};  // threshold 25, rate 0.3
    handset::PositionAdaptiveSacrifice adaptive{50, 50, 50, 50, 50};  // hard penalty 125
    std::optional<int> depth_override;
    double style_weight = 0.6;
    // Not owned: a test that sets it must keep the adviser alive until select returns.
    const handset::PawnAdviser* adviser = nullptr;

    // The options are assembled anew on each call, so a test can change any field first and the
    // next call sees it.
    std::optional<StyledCandidate> select(const Board& board, const std::vector<StyledCandidate>& candidates) const {
        return select_move(board, candidates, {depth_override, style_weight, formula, adaptive, adviser});
    }
};

// Keeps the order of logging, which lets tests compare the whole sequence or take the last line as
// the final decision.
std::vector<std::string> info_lines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.level == Level::Info) lines.push_back(record.message);
    return lines;
}

std::vector<std::string> warnings(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.level == Level::Warning) lines.push_back(record.message);
    return lines;
}

// --- Rejected moves ------------------------------------------------------------------

TEST(SelectMove, EmptyListGivesNoValue) { EXPECT_FALSE(Selector{}.select(Board(), {}).has_value()); }

// The three styles all lie under 0.02, the least a valid candidate needs; 0.0199 probes just below
// it. With nothing valid the first of the list is played, and the selection summary is not logged
// at all.
TEST(SelectMove, EveryMoveRejectedPlaysTheFirstWithWarning) {
    const Board board;
    const auto candidates = make_candidates(board, {{"e4", 40, 0.001}, {"d4", 35, 0.01}, {"Nf3", 30, 0.0199}});
    LogCapture log;
    const auto chosen = Selector{}.select(board, candidates);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->san, "e4");
    EXPECT_THAT(warnings(log), ElementsAre("All moves rejected by safety filters - playing engine best"));
    EXPECT_TRUE(info_lines(log).empty());
}

// With Bxf7+ rejected for its style of 0.001, a3 at 50cp becomes the reference. The loss of h3 is
// then 50 - 30 = 20cp, inside the 25cp threshold, and its style of 0.9 beats a3's 0.3. If the
// rejected 100cp still counted as best, h3 would be 70cp behind and fall out.
TEST(SelectMove, RejectedEngineBestMovesTheThresholdToTheFirstValidMove) {
    const Board board = Board::from_fen_or_throw(MIDDLEGAME_FEN);
    // Measured from 100 the last move would lose 70; from 50 it loses 20.
    const auto candidates = make_candidates(board, {{"Bxf7+", 100, 0.001}, {"a3", 50, 0.3}, {"h3", 30, 0.9}});
    LogCapture log;
    const auto chosen = Selector{}.select(board, candidates);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->san, "h3");
    EXPECT_THAT(info_lines(log),
                Contains("SELECTION: best=50cp thresh=25cp devrate=0.30 valid=2 acceptable=2 filtered=2"));
}

// --- Threshold by phase and depth ------------------------------------------------------

struct ThresholdCase {
    std::string_view fen;
    std::optional<int> depth_override;
    int threshold;
};

class SelectionThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// A formula of base 55 whatever the piece count, so that the caps show.
TEST_P(SelectionThreshold, MovesUpToTheThresholdAreAcceptable) {
    const auto& c = GetParam();
    const Board board = Board::from_fen_or_throw(c.fen);
    Selector selector;
    selector.formula = handset::DecisionFormulaScorer(handset::Json::parse(
        R"({"position_adaptive": {"when_equal": 30},
            "complexity": {"complexity_multiplier": 1.0, "deviation_rate_complex": 0.4, "deviation_rate_simple": 0.4}})"));
    selector.depth_override = c.depth_override;
    // Three legal moves sit at no loss, exactly the threshold, and one centipawn beyond it. An
    // acceptable count of 2 therefore proves both the value and that the limit is inclusive. A
    // style of 0.9 passes the style filter, so filtered equals acceptable.
    const auto legal = board.legal_moves();
    const auto candidates = make_candidates(board, {{board.san(legal[0]), 0, 0.9},
                                                    {board.san(legal[1]), -c.threshold, 0.9},
                                                    {board.san(legal[2]), -c.threshold - 1, 0.9}});
    LogCapture log;
    selector.select(board, candidates);
    EXPECT_THAT(info_lines(log),
                Contains(fmt::format("SELECTION: best=0cp thresh={}cp devrate=0.40 valid=3 acceptable=2 filtered=2",
                                     c.threshold)))
        << c.fen;
}

// The base of 55 shows unchanged in the middlegame, while the opening caps it at 15 and the
// endgame at 20. Depth 10 adds 10cp and depths 6 and 1 add 20cp, on top of the cap: the opening
// goes 15, 25, 35. Depth 11 adds nothing, and an override of 0 counts as no override.
INSTANTIATE_TEST_SUITE_P(ByPhaseAndDepth, SelectionThreshold,
                         ::testing::Values(ThresholdCase{OPENING_FEN, std::nullopt, 15},
                                           ThresholdCase{OPENING_FEN, 0, 15}, ThresholdCase{OPENING_FEN, 10, 25},
                                           ThresholdCase{OPENING_FEN, 6, 35},
                                           ThresholdCase{MIDDLEGAME_FEN, std::nullopt, 55},
                                           ThresholdCase{MIDDLEGAME_FEN, 11, 55}, ThresholdCase{MIDDLEGAME_FEN, 10, 65},
                                           ThresholdCase{MIDDLEGAME_FEN, 6, 75},
                                           ThresholdCase{ENDGAME_FEN, std::nullopt, 20},
                                           ThresholdCase{ENDGAME_FEN, 10, 30}, ThresholdCase{ENDGAME_FEN, 1, 40}));

// --- Style filter ---------------------------------------------------------------------

struct StyleFilterCase {
    std::string_view fen;
    std::optional<int> depth_override;
    std::vector<double> styles;
    std::string filtered;
};

class StyleFilter : public ::testing::TestWithParam<StyleFilterCase> {};

TEST_P(StyleFilter, KeepsOnlyStylishMovesInOpeningAndEndgame) {
    const auto& c = GetParam();
    const Board board = Board::from_fen_or_throw(c.fen);
    const auto legal = board.legal_moves();
    std::vector<Row> rows;
    // Styles are paired with legal moves by index, so the names expected below depend on the order
    // in which the board generates moves. Equal evaluations keep the threshold from removing any
    // of them.
    for (std::size_t i = 0; i < c.styles.size(); ++i)
        rows.push_back({board.san(legal[static_cast<int>(i)]), 0, c.styles[i]});
    Selector selector;
    selector.depth_override = c.depth_override;
    LogCapture log;
    selector.select(board, make_candidates(board, rows));
    EXPECT_THAT(info_lines(log), Contains("  Filtered:   " + c.filtered));
}

// The opening minimum drops with depth: 0.55 by default, 0.45 at depth 10 and 0.35 at depth 6.
// Each case places one style exactly on the minimum and one 0.01 under it, so the comparison has
// to be inclusive.
INSTANTIATE_TEST_SUITE_P(ByPhaseAndDepth, StyleFilter,
                         ::testing::Values(
                             // Opening, depth 14: at least 0.55.
                             StyleFilterCase{OPENING_FEN, std::nullopt, {0.54, 0.55, 0.9}, "['Nc3', 'Nf3']"},
                             // None reaches the minimum: all stay.
                             StyleFilterCase{OPENING_FEN, std::nullopt, {0.54, 0.3, 0.2}, "['Na3', 'Nc3', 'Nf3']"},
                             StyleFilterCase{OPENING_FEN, 10, {0.44, 0.45, 0.3}, "['Nc3']"},
                             StyleFilterCase{OPENING_FEN, 6, {0.34, 0.35, 0.3}, "['Nc3']"},
                             StyleFilterCase{ENDGAME_FEN, std::nullopt, {0.2, 0.6, 0.3}, "['Ra2']"},
                             // Other phases are not filtered.
                             StyleFilterCase{MIDDLEGAME_FEN, std::nullopt, {0.1, 0.9, 0.2}, "['Rb1', 'Bd2', 'Be3']"}));

// --- Combined score ------------------------------------------------------------------

TEST(SelectMove, CombinedScoreWorkedExampleWithItsLogLines) {
    // The best evaluation is 30cp, the hard penalty 125 and the style weight 0.6. a3 loses 20cp,
    // so its evaluation quality is 1 - 20/125 = 0.84 and its total 0.4 x 0.84 + 0.6 x 0.8 = 0.816.
    // h3 loses nothing and gets 0.4 x 1 + 0.6 x 0.4 = 0.640. The score lines are sorted by total,
    // yet r1 and r2 still show the engine's rank.
    const Board board = Board::from_fen_or_throw(MIDDLEGAME_FEN);
    auto candidates = make_candidates(board, {{"h3", 30, 0.40}, {"a3", 10, 0.80}});
    candidates[0].style_reason = "quiet";
    candidates[1].style_reason = "flank_pawn";
    LogCapture log;
    const auto chosen = Selector{}.select(board, candidates);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->san, "a3");
    EXPECT_THAT(
        info_lines(log),
        ElementsAre("SELECTION: best=30cp thresh=25cp devrate=0.30 valid=2 acceptable=2 filtered=2",
                    "  Acceptable: ['h3', 'a3']", "  Filtered:   ['h3', 'a3']", "  Combined scores (style_w=0.60):",
                    "    a3     r2 +10cp combined=0.816 (style=0.800 [flank_pawn])",
                    "    h3     r1 +30cp combined=0.640 (style=0.400 [quiet])",
                    ">>> SELECTED: a3 r2 +10cp style=0.800 (best of 2)"));
}

// Equal evaluations and styles give three identical totals, so the sort has to be stable for the
// earliest candidate to win.
TEST(SelectMove, EqualCombinedScoresKeepListOrder) {
    const Board board = Board::from_fen_or_throw(MIDDLEGAME_FEN);
    const auto candidates = make_candidates(board, {{"h3", -5, 0.5}, {"a3", -5, 0.5}, {"Be3", -5, 0.5}});
    EXPECT_EQ(Selector{}.select(board, candidates)->san, "h3");
}

struct WeightCase {
    double style_weight;
    std::optional<int> depth_override;
    std::string shown;
};

class EffectiveStyleWeight : public ::testing::TestWithParam<WeightCase> {};

TEST_P(EffectiveStyleWeight, ShallowSearchesLeanOnStyle) {
    const auto& c = GetParam();
    const Board board = Board::from_fen_or_throw(MIDDLEGAME_FEN);
    Selector selector;
    selector.style_weight = c.style_weight;
    selector.depth_override = c.depth_override;
    LogCapture log;
    selector.select(board, make_candidates(board, {{"h3", 0, 0.5}}));
    EXPECT_THAT(info_lines(log), Contains("  Combined scores (style_w=" + c.shown + "):"));
}

INSTANTIATE_TEST_SUITE_P(ByDepth, EffectiveStyleWeight,
                         ::testing::Values(WeightCase{0.6, std::nullopt, "0.60"}, WeightCase{0.6, 6, "0.80"},
                                           WeightCase{0.7, 6, "0.80"}, WeightCase{0.5, 10, "0.60"},
                                           WeightCase{0.65, 10, "0.70"}, WeightCase{0.3, 11, "0.30"}));

// A hard penalty of 10 (no adaptive values) makes any loss of 10 or more
// worth nothing on the evaluation side, never less than nothing.
TEST(SelectMove, EvaluationQualityNeverGoesBelowZero) {
    // a3 loses 25cp, just inside the default threshold, so it still gets a score line. Its raw
    // quality would be 1 - 25/10 = -1.5; held at zero, only the style side remains, 0.6 x 0.2 =
    // 0.120.
    const Board board = Board::from_fen_or_throw(MIDDLEGAME_FEN);
    Selector selector;
    selector.adaptive = {};
    const auto candidates = make_candidates(board, {{"h3", 25, 0.1}, {"a3", 0, 0.2}});
    LogCapture log;
    selector.select(board, candidates);
    EXPECT_THAT(info_lines(log), Contains("    a3     r2 +0cp combined=0.120 (style=0.200 [fixture])"));
}

// --- Stalemate and mate-in-one guards ---------------------------------------------------

struct GuardCase {
    std::string name;
    std::string_view fen;
    std::vector<Row> candidates;
    std::string selected;
    std::vector<std::string> warnings;
};

class TopChoiceGuard : public ::testing::TestWithParam<GuardCase> {};

// Evaluations within a case are equal, so style alone decides the top choice before the guards
// look at it. The warning list is compared whole: an empty expectation also proves that no guard
// spoke up.
TEST_P(TopChoiceGuard, SwitchesOnlyWhereTheRulesSay) {
    const auto& c = GetParam();
    const Board board = Board::from_fen_or_throw(c.fen);
    LogCapture log;
    const auto chosen = Selector{}.select(board, make_candidates(board, c.candidates));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->san, c.selected);
    EXPECT_EQ(warnings(log), c.warnings);
}

// Qc7 stalemates the lone king; Qb7 mates.
constexpr std::string_view STALEMATE_FEN = "k7/3Q4/1K6/8/8/8/8/8 w - - 0 60";
// Once the queen leaves the back rank ...Qxg2 is mate (the h3 pawn guards g2).
constexpr std::string_view MATE_FEN = "6k1/1q3ppp/8/8/8/7p/6PP/5Q1K w - - 0 30";

// Both guards start at 200cp, and the 199cp cases show the same moves passing untouched. The
// stalemate guard applies whatever the rank, whereas the mate guard leaves the engine's first
// choice alone. In AloneInTheListIsPlayed the style of 0.1 drops Qb7# in the endgame filter, so
// there is nothing to switch to. In OnlyTheTopChoiceOnce, Qb5 moves up because 0.4 + 0.6 x 0.8 =
// 0.88 beats Qg1's 0.76.
INSTANTIATE_TEST_SUITE_P(
    StalemateAndMate, TopChoiceGuard,
    ::testing::Values(
        GuardCase{"StalemateAt200",
                  STALEMATE_FEN,
                  {{"Qb7#", 200, 0.6}, {"Qc7", 200, 0.9}},
                  "Qb7#",
                  {"STALEMATE SAFETY: Qc7 creates stalemate! Switching to Qb7#"}},
        GuardCase{"StalemateAt199IsPlayed", STALEMATE_FEN, {{"Qb7#", 199, 0.6}, {"Qc7", 199, 0.9}}, "Qc7", {}},
        GuardCase{"StalemateOfRankOneToo",
                  STALEMATE_FEN,
                  {{"Qc7", 300, 0.9}, {"Qb7#", 300, 0.6}},
                  "Qb7#",
                  {"STALEMATE SAFETY: Qc7 creates stalemate! Switching to Qb7#"}},
        GuardCase{"AloneInTheListIsPlayed", STALEMATE_FEN, {{"Qc7", 300, 0.9}, {"Qb7#", 300, 0.1}}, "Qc7", {}},
        GuardCase{"MateAllowedByRankTwo",
                  MATE_FEN,
                  {{"Qg1", 250, 0.6}, {"Qa6", 250, 0.9}},
                  "Qg1",
                  {"MATE SAFETY: Qa6 allows mate in 1! Switching to Qg1"}},
        GuardCase{"MateAllowedByRankOneStays", MATE_FEN, {{"Qa6", 250, 0.9}, {"Qg1", 250, 0.6}}, "Qa6", {}},
        GuardCase{"MateNotLookedAtBelow200", MATE_FEN, {{"Qg1", 199, 0.6}, {"Qa6", 199, 0.9}}, "Qa6", {}},
        // The move that moves up is not examined again, though it allows mate too.
        GuardCase{"OnlyTheTopChoiceOnce",
                  MATE_FEN,
                  {{"Qg1", 250, 0.6}, {"Qa6", 250, 0.9}, {"Qb5", 250, 0.8}},
                  "Qb5",
                  {"MATE SAFETY: Qa6 allows mate in 1! Switching to Qb5"}}),
    [](const auto& info) { return info.param.name; });

TEST(SelectMove, IllegalTopChoiceIsAClearError) {
    const Board board = Board::from_fen_or_throw(MATE_FEN);
    auto candidates = make_candidates(board, {{"Qg1", 250, 0.6}, {"Qa6", 250, 0.9}});
    // a1 is empty here, so the move cannot be played. Style 0.9 makes this candidate the top
    // choice, and 250cp is enough for the guards to examine it; the SAN still reads Qa6.
    candidates[1].move = chess::Move(chess::Square::A1, chess::Square::A8);
    EXPECT_THROW(Selector{}.select(board, candidates), std::invalid_argument);
}

// --- Pawn adviser -------------------------------------------------------------------

// An index whose every structure is the position's own, with pawn moves to
// the given squares (in the mover's orientation).
handset::PawnAdviser adviser_for(const Board& board, const std::vector<int>& destinations) {
    // The three vectors run in parallel, one entry per destination. Since every entry carries this
    // board's own fingerprint pair, all of them match it, and a square's heat is simply how often
    // it is listed: {D4, D4, E4} makes d4 twice as hot as e4.
    const auto [own, enemy] = handset::PawnAdviser::pair_fp(board);
    std::vector<std::uint64_t> hi(destinations.size(), own);
    std::vector<std::uint64_t> lo(destinations.size(), enemy);
    std::vector<std::uint8_t> dests(destinations.begin(), destinations.end());
    return handset::PawnAdviser(std::move(hi), std::move(lo), std::move(dests));
}

// Squares count from a1 = 0 along the ranks, so d4 is 3 x 8 + 3 = 27. Adding 8 to one of these
// moves it one rank up.
constexpr int D4 = 27;
constexpr int E4 = 28;
constexpr int F3 = 21;
constexpr std::string_view AFTER_E4_FEN = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
constexpr std::string_view PAWN_ENDGAME_FEN = "8/5pk1/6p1/8/3P4/6P1/5PK1/8 w - - 0 45";

struct AdviserCase {
    std::string name;
    std::string_view fen;
    std::vector<std::string> sans;  // ranked in this order
    std::vector<int> heat_squares;
    std::string selected;
    std::string demotion;  // the adviser's line, empty when it keeps the top move
};

class PawnAdviserDemotion : public ::testing::TestWithParam<AdviserCase> {};

TEST_P(PawnAdviserDemotion, OffStylePawnMoveYields) {
    const auto& c = GetParam();
    const Board board = Board::from_fen_or_throw(c.fen);
    std::vector<Row> rows;
    double style = 0.95;
    // The subtraction happens before the value is stored, so styles run 0.90, 0.85, 0.80. With
    // equal evaluations the combined order is the order of the SANs, and the first one is the top
    // move the adviser may demote.
    for (const auto& san : c.sans) rows.push_back({san, 20, style -= 0.05});
    const auto adviser = adviser_for(board, c.heat_squares);
    Selector selector;
    selector.adviser = &adviser;
    LogCapture log;
    const auto chosen = selector.select(board, make_candidates(board, rows));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->san, c.selected);
    const auto lines = info_lines(log);
    if (c.demotion.empty()) {
        EXPECT_EQ(lines.back(),
                  fmt::format(">>> SELECTED: {} r1 +20cp style=0.900 (best of {})", c.selected, c.sans.size()));
    } else {
        EXPECT_EQ(lines.back(), c.demotion);
    }
}

// A demoted pawn move yields to the first later candidate that is either the favourite pawn move
// or no pawn move. With heat on d4, the order e4, Nf3, d4 therefore gives Nf3, while e4, d4, Nf3
// gives d4. Without a heated pawn move in the list the top stays. In the endgame case f4 is heated
// and would displace d5 if the adviser were asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, PawnAdviserDemotion,
    ::testing::Values(AdviserCase{"FirstNonPawnMoveTakesOver",
                                  OPENING_FEN,
                                  {"e4", "Nf3", "d4"},
                                  {D4},
                                  "Nf3",
                                  ">>> PAWN ADVISER: e4 demoted -> Nf3 (off-style pawn)"},
                      AdviserCase{"FavouriteTakesOverWhenFirst",
                                  OPENING_FEN,
                                  {"e4", "d4", "Nf3"},
                                  {D4},
                                  "d4",
                                  ">>> PAWN ADVISER: e4 demoted -> d4 (off-style pawn)"},
                      AdviserCase{"FavouriteOnTopStays", OPENING_FEN, {"e4", "Nf3", "d4"}, {E4, E4, D4}, "e4", ""},
                      AdviserCase{"NoPawnMoveWithHeatKeepsTop", OPENING_FEN, {"e4", "Nf3", "d4"}, {F3}, "e4", ""},
                      AdviserCase{"TopNotAPawnMove", OPENING_FEN, {"Nf3", "e4", "d4"}, {D4}, "Nf3", ""},
                      // Black's moves are seen from Black's side: d5 is d4 in the index.
                      AdviserCase{"BlackSeenFromItsSide",
                                  AFTER_E4_FEN,
                                  {"e5", "Nf6", "d5"},
                                  {D4},
                                  "Nf6",
                                  ">>> PAWN ADVISER: e5 demoted -> Nf6 (off-style pawn)"},
                      AdviserCase{
                          "BlackUnmirroredSquareIsNoFavourite", AFTER_E4_FEN, {"e5", "Nf6", "d5"}, {D4 + 8}, "e5", ""},
                      AdviserCase{"NotAskedInTheEndgame", PAWN_ENDGAME_FEN, {"d5", "Kf3", "f4"}, {F3 + 8}, "d5", ""}),
    [](const auto& info) { return info.param.name; });

TEST(BestFittingPawn, HottestPawnMoveWinsAndTheEarlierOnATie) {
    const Board board;
    const auto adviser = adviser_for(board, {D4, E4});
    // d4 and e4 have one entry each, so the two lists differ only in which comes first, and that
    // decides the tie.
    const auto pawns_first = make_candidates(board, {{"Nf3"}, {"d4"}, {"e4"}});
    const auto e4_first = make_candidates(board, {{"e4"}, {"d4"}, {"Nf3"}});
    EXPECT_EQ(best_fitting_pawn(adviser, board, pawns_first)->san, "d4");
    EXPECT_EQ(best_fitting_pawn(adviser, board, e4_first)->san, "e4");

    const auto hotter_d4 = adviser_for(board, {D4, D4, E4});
    EXPECT_EQ(best_fitting_pawn(hotter_d4, board, e4_first)->san, "d4");
    // Heat on a knight square is no pawn move's heat.
    EXPECT_FALSE(best_fitting_pawn(adviser_for(board, {F3}), board, e4_first));
}

// The promotion shows that the moving piece counts, not what it becomes. Castling starts from the
// king's square, and d4 is empty, which has to give false instead of an error.
TEST(IsPawnMove, LooksAtThePieceOnTheFromSquare) {
    const Board board = Board::from_fen_or_throw("4k3/1P6/8/8/8/8/8/4K2R w K - 0 1");
    EXPECT_TRUE(is_pawn_move(board, *board.parse_uci("b7b8q").move));
    EXPECT_FALSE(is_pawn_move(board, *board.parse_uci("e1g1").move));
    EXPECT_FALSE(is_pawn_move(board, chess::Move(chess::Square::D4, chess::Square::D5)));
}

// The second argument is an upper limit: 8 is harmless for three moves, and an empty list still
// gets its brackets.
TEST(QuotedSanList, BracketedQuotedAndCut) {
    const Board board;
    const auto candidates = make_candidates(board, {{"e4"}, {"Nf3"}, {"d4"}});
    EXPECT_EQ(quoted_san_list(candidates, 8), "['e4', 'Nf3', 'd4']");
    EXPECT_EQ(quoted_san_list(candidates, 2), "['e4', 'Nf3']");
    EXPECT_EQ(quoted_san_list({}, 5), "[]");
}

// The base weight is multiplied by a factor for the endgame type: for "pawn", 0.6 x 0.05 = 0.03.
// An empty or unknown type falls back to the same 0.2 as "mixed".
TEST(Selection, EndgameStyleWeightDependsOnTheTypeOnly) {
    const std::tuple<std::string_view, bool, double> cases[] = {
        {"pawn", true, 0.05},  {"rook", false, 0.1}, {"minor", false, 0.15}, {"queen", false, 0.15},
        {"mixed", false, 0.2}, {"", false, 0.2},     {"other", false, 0.2},
    };
    for (const auto& [type, pawn, factor] : cases) {
        EXPECT_DOUBLE_EQ(endgame_style_weight(0.6, type, pawn), 0.6 * factor) << type;
    }
}

}  // namespace
}  // namespace ostrimel::handset
