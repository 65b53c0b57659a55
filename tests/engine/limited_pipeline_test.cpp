// The move decision below full strength, on fixed candidate lines: the
// choice is drawn among the lines the widened loss limit allows, never a
// mate against us nor a level position played into a lost one, the same
// draw in the same game, and the full engine's choice unchanged at full
// strength; for a fitted personality and for the hand-set one.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "decision/strength.h"
#include "engine/personality_fixture.h"
#include "engine/style_engine.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::engine {
namespace {

using testing::TempDir;

const std::string MIDDLEGAME = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9";

// A line of the analysis engine: its move and score, centipawns unless a mate.
struct Row {
    Row(std::string move, int cp) : uci(std::move(move)), score(uci_client::Score::centipawns(cp)) {}
    Row(std::string move, uci_client::Score mate) : uci(std::move(move)), score(mate) {}
    std::string uci;
    uci_client::Score score;
};

// Level at +30; a line that lets us be mated, and two that lose the game.
const std::vector<Row> LINES = {
    {"f1d3", 30},   {"c4d5", 10},  {"a2a3", -60}, {"h2h3", -150}, {"b2b3", uci_client::Score::mate(-3)},
    {"g2g3", -400}, {"d1b3", -210}};
const std::set<std::string> ALLOWED_AT_1350 = {"f1d3", "c4d5", "a2a3", "h2h3"};

std::vector<MoveCandidate> make_candidates(const chess::Board& board, const std::vector<Row>& rows) {
    std::vector<MoveCandidate> out;
    for (const auto& r : rows) {
        MoveCandidate c;
        c.move = *board.parse_uci(r.uci).move;
        c.san = board.san(c.move);
        c.score = r.score;
        c.engine_rank = static_cast<int>(out.size()) + 1;
        out.push_back(c);
    }
    return out;
}

std::unique_ptr<StyleEngine> engine_with(const TempDir& dir, const fixture::Personality& personality) {
    fixture::write_personality(dir.path(), personality);
    StyleEngineOptions options;
    options.base_dir = dir.path();
    options.engine_path = dir.path() / "no_such_engine";
    return std::make_unique<StyleEngine>(options);
}

// The moves of `games` games that each decide MIDDLEGAME once at `rating`.
std::vector<std::string> play_games(StyleEngine& engine, int rating, int games, std::string* reason = nullptr) {
    const auto board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    const auto candidates = make_candidates(board, LINES);
    const CandidateSource source = [&](const decision::DecisionRequest&, const uci_client::SearchPlan&,
                                       const decision::InfoCallback&) {
        return CandidateSearch{candidates, {}};
    };
    decision::DecisionRequest request;
    request.board = board;
    request.settings.elo = rating;
    request.go.nodes = 20000;
    std::vector<std::string> moves;
    for (int game = 0; game < games; ++game) {
        engine.new_game();
        const DecidedMove decision = engine.decide_with(request, source);
        moves.push_back(decision.move ? decision.move->uci() : "none");
        if (reason) *reason = decision.reason;
    }
    return moves;
}

fixture::Personality fitted_personality() {
    fixture::Personality personality;
    personality.config = {{"fitted_decision", R"({"weights": {"loss": -1, "sqrt_loss": -1, "capture": 1}})"}};
    return personality;
}

TEST(LimitedDecision, LowStrengthDrawsOnlyAllowedLinesAndRepeatsItsDraws) {
    struct Case {
        std::string name;
        fixture::Personality personality;
        std::string reason;
    };
    const Case cases[] = {{"fitted", fitted_personality(), "fitted"}, {"hand-set", {}, "limited"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, again;
        const auto engine = engine_with(dir, c.personality);
        std::string reason;
        const auto moves = play_games(*engine, 1350, 200, &reason);
        EXPECT_EQ(reason, c.reason);
        std::map<std::string, int> played;
        for (const auto& m : moves) ++played[m];
        for (const auto& [move, count] : played) EXPECT_TRUE(ALLOWED_AT_1350.count(move)) << move << " x" << count;
        // A weaker player does not always find the first line.
        EXPECT_GE(played.size(), 3U);
        EXPECT_LT(played["f1d3"] + played["c4d5"], 200);
        // The same games draw the same moves.
        EXPECT_EQ(play_games(*engine_with(again, c.personality), 1350, 200), moves);
    }
}

TEST(LimitedDecision, FullStrengthPlaysTheFullEnginesChoice) {
    TempDir dir;
    const auto engine = engine_with(dir, fitted_personality());
    // Within the model's own 30 cp limit the capture is worth its 20 cp.
    const auto moves = play_games(*engine, decision::FULL_STRENGTH_RATING, 20);
    EXPECT_EQ(std::set<std::string>(moves.begin(), moves.end()), std::set<std::string>{"c4d5"});
    TempDir hand_set_dir;
    const auto hand_set = engine_with(hand_set_dir, {});
    std::string reason;
    play_games(*hand_set, decision::FULL_STRENGTH_RATING, 1, &reason);
    EXPECT_EQ(reason, "styled");
}

// However hot the draw, a mate against us is never taken while another line
// exists, nor more given away than the cap.
TEST(LimitedDecision, NoRatingDrawsAMateAgainstUs) {
    const auto board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    TempDir dir;
    const auto engine = engine_with(dir, fitted_personality());
    const auto candidates =
        make_candidates(board, {{"f1d3", -4800}, {"b2b3", uci_client::Score::mate(-50)}, {"a2a3", -4900}});
    const CandidateSource source = [&](const decision::DecisionRequest&, const uci_client::SearchPlan&,
                                       const decision::InfoCallback&) {
        return CandidateSearch{candidates, {}};
    };
    for (int rating = 800; rating < decision::FULL_STRENGTH_RATING; rating += 100) {
        decision::DecisionRequest request;
        request.board = board;
        request.settings.elo = rating;
        for (int game = 0; game < 20; ++game) {
            engine->new_game();
            const DecidedMove decision = engine->decide_with(request, source);
            ASSERT_TRUE(decision.move);
            EXPECT_NE(decision.move->uci(), "b2b3") << rating;
        }
    }
}

}  // namespace
}  // namespace ostrimel::engine
