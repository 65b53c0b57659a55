// The move decision on crafted positions and candidate lists: which stage
// ends it, with which log and "info string" lines; the endgame's own style
// weight; the book stage's fullmove limit; the engine's line of the move
// played.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/personality_fixture.h"
#include "engine/style_engine.h"
#include "fitted/fitted_decider.h"
#include "handset/handset_decider.h"
#include "knowledge/personality_layout.h"
#include "move_model/condition.h"
#include "move_model/encoding.h"
#include "platform/hash.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::engine {
namespace {

namespace fs = std::filesystem;
namespace layout = knowledge::layout;
using log::Level;
using testing::LogCapture;
using testing::TempDir;

// A line of the analysis engine: its move and score, centipawns unless a mate.
struct Row {
    // The two constructors let a case table write {"f1d3", 30} for centipawns and pass a Score for
    // a mate.
    Row(std::string move, int cp) : uci(std::move(move)), score(uci_client::Score::centipawns(cp)) {}
    Row(std::string move, uci_client::Score mate) : uci(std::move(move)), score(mate) {}
    std::string uci;
    uci_client::Score score;
};

// The default clock of 60000 ms is far above the 1500 ms where time pressure ends, so a test meets
// that stage only when it asks for it.
decision::DecisionRequest request_for(const chess::Board& board, long long clock_ms = 60000,
                                      double style_weight = 0.6) {
    decision::DecisionRequest request;
    request.board = board;
    request.clock_ms = clock_ms;
    request.settings.style_weight = style_weight;
    return request;
}

// Rows must be listed best first, because the rank is taken from the position in the list and not
// from the score. Each must name a move the board accepts, as the parsed move is dereferenced
// without a check.
std::vector<MoveCandidate> make_candidates(const chess::Board& board, const std::vector<Row>& rows) {
    std::vector<MoveCandidate> out;
    for (const auto& s : rows) {
        MoveCandidate c;
        c.move = *board.parse_uci(s.uci).move;
        c.san = board.san(c.move);
        c.score = s.score;
        // The size before the push plus one, so ranks run from 1.
        c.engine_rank = static_cast<int>(out.size()) + 1;
        out.push_back(c);
    }
    return out;
}

// Gives every test a fresh folder, engine and list of relayed lines, since the test framework
// builds a new fixture object for each one.
class Pipeline : public ::testing::Test {
protected:
    Pipeline() {
        fixture::write_personality(dir.path());
        StyleEngineOptions options;
        options.base_dir = dir.path();
        // The path names no program, so the candidates must come from the source a test passes in.
        options.engine_path = dir.path() / "no_such_engine";
        // The engine reads the personality while it is constructed, so it is built here, after the
        // files exist, and not in an initialiser.
        engine = std::make_unique<StyleEngine>(options);
    }

    // Runs one decision on the given lines and returns its move in UCI form. The position must
    // have a legal move, since the optional is dereferenced.
    std::string decide(const std::string& fen, const std::vector<Row>& rows, long long time_left_ms = 60000,
                       double style_weight = 0.6) {
        const auto board = chess::Board::from_fen_or_throw(fen);
        // Clearing first lets a test index the lines of its latest decision from 0.
        relayed.clear();
        return engine
            ->decide_with(request_for(board, time_left_ms, style_weight), fixture::lines(make_candidates(board, rows)),
                          [this](const std::string& line) { relayed.push_back(line); })
            .move->uci();
    }

    // Declared before the engine and so destroyed after it: the folder outlives the files the
    // engine holds open in it.
    TempDir dir;
    std::unique_ptr<StyleEngine> engine;
    std::vector<std::string> relayed;
};

// White can capture with c4d5 or develop with f1d3, which lets the cases tell a liking for
// captures from the engine's first choice.
const std::string MIDDLEGAME = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9";
// Eight men with one rook each, the count and kind the endgame log line reports.
const std::string ROOK_ENDGAME = "8/5pk1/6p1/8/3R4/6P1/r4PK1/8 w - - 0 40";
// Ten men: two kings, a queen, seven pawns.
const std::string TEN_MEN = "6k1/5ppp/8/8/8/8/4PPPP/3Q2K1 w - - 0 40";
// One black pawn more than TEN_MEN, which puts it just past the limit of the "won" stage.
const std::string ELEVEN_MEN = "6k1/4pppp/8/8/8/8/4PPPP/3Q2K1 w - - 0 40";
// Black without queen and rooks: 19 points behind.
const std::string QUEEN_UP = "1nb1kbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 5";

// Every case is arranged so that one stage before style scoring ends the decision. Move, log line
// and relayed line are checked together, since they could drift apart.
TEST_F(Pipeline, EachShortcutEndsTheDecisionWithItsLines) {
    struct Case {
        std::string name, fen;
        std::vector<Row> candidates;
        long long time_left_ms;
        std::string played, log_line, info_line;
    };
    // A mate is logged as 10000 less 100 for each move of distance: mate in 3 gives 9700, and
    // being mated in 5 gives -9500. The second case keeps the engine's first line, which is also
    // the longer defence. In the last, Bc5 is 30 - (-20) = 50 below the best and still counts as
    // close.
    const Case cases[] = {
        {"mate for us",
         MIDDLEGAME,
         {{"c4d5", uci_client::Score::mate(3)}, {"f1d3", 30}},
         60000,
         "c4d5",
         "MATE FOUND: cxd5 (eval=9700cp)",
         "info string MATE FOUND: cxd5"},
        {"being mated",
         MIDDLEGAME,
         {{"f1d3", uci_client::Score::mate(-5)}, {"c4d5", uci_client::Score::mate(-4)}},
         60000,
         "f1d3",
         "MATE FOUND: Bd3 (eval=-9500cp)",
         "info string MATE FOUND: Bd3"},
        {"won with ten men",
         TEN_MEN,
         {{"d1d5", 900}, {"g2g3", 880}},
         60000,
         "d1d5",
         "WINNING POSITION (10 pieces): Qd5 (eval=900cp)",
         "info string WINNING: Qd5 (900cp)"},
        {"overwhelming material",
         QUEEN_UP,
         {{"b1c3", 200}, {"g1f3", 190}},
         60000,
         "b1c3",
         "OVERWHELMING ADVANTAGE: Nc3 (eval=200cp)",
         "info string OVERWHELMING: Nc3 (200cp)"},
        {"won endgame",
         ROOK_ENDGAME,
         {{"d4d7", 300}, {"g2h3", 250}},
         60000,
         "d4d7",
         "WINNING ENDGAME (rook, 8 pieces, eval=300cp): Rd7",
         "info string ENDGAME +300cp: Rd7"},
        {"time pressure",
         MIDDLEGAME,
         {{"f1d3", 30}, {"c4d5", 20}},
         1499,
         "f1d3",
         "TIME PRESSURE (1499ms): playing engine best Bd3",
         "info string TIME PRESSURE: Bd3"},
        {"the player's move, close to the best",
         fixture::ITALIAN_FEN,
         {{"g8f6", 30}, {"f8c5", -20}},
         60000,
         "f8c5",
         "PREDICTED MOVE: Bc5 (freq=5, db_exact_match)",
         "info string QUILLANE PLAYED: Bc5 (x5, db_exact_match)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(decide(c.fen, c.candidates, c.time_left_ms), c.played);
        EXPECT_EQ(log.count(Level::Info, c.log_line), 1);
        // Exactly two lines: the candidates and the stage's own result. A third would mean that
        // the decision went on to a later stage. It is an assertion because the checks below index
        // into the list.
        ASSERT_EQ(relayed.size(), 2u);
        EXPECT_TRUE(relayed[0].starts_with("info string CANDIDATES: "));
        EXPECT_EQ(relayed[1], c.info_line);
    }
}

TEST_F(Pipeline, CandidatesLineShowsTheFirstFiveWithSignedEvaluations) {
    // With 1000 ms left the decision ends at time pressure, but the candidates line is relayed
    // before that. The sixth move, g2g3, must be missing from it, and a zero evaluation carries a
    // plus sign.
    decide(MIDDLEGAME, {{"f1d3", 30}, {"c4d5", 0}, {"a2a3", -5}, {"h2h3", -10}, {"b2b3", -12}, {"g2g3", -20}}, 1000);
    EXPECT_EQ(relayed[0], "info string CANDIDATES: Bd3 +30 | cxd5 +0 | a3 -5 | h3 -10 | b3 -12");
}

TEST_F(Pipeline, ThresholdsAtTheEdgesOfTheShortcuts) {
    // One capture spans all the decisions below, so its counts add up from one to the next.
    LogCapture log;
    // Eleven men at +900 is not yet "won" (the queen against pawns is
    // overwhelming instead).
    decide(ELEVEN_MEN, {{"d1d5", 900}, {"g2g3", 880}});
    EXPECT_EQ(log.count_prefix(Level::Info, "WINNING POSITION"), 0);
    EXPECT_EQ(log.count(Level::Info, "OVERWHELMING ADVANTAGE: Qd5 (eval=900cp)"), 1);
    // A mate is one at any distance, and no score in centipawns is one,
    // however high.
    decide(MIDDLEGAME, {{"c4d5", uci_client::Score::mate(15)}, {"f1d3", 30}});
    EXPECT_EQ(log.count(Level::Info, "MATE FOUND: cxd5 (eval=8500cp)"), 1);
    // 9500 is more than the 8500 that the mate in 15 was logged with, so a stage that compared
    // plain numbers would take it for a mate.
    decide(MIDDLEGAME, {{"c4d5", 9500}, {"f1d3", 30}});
    // Still the one from the mate in 15; a second would come from the 9500 line.
    EXPECT_EQ(log.count_prefix(Level::Info, "MATE FOUND"), 1);
    // 1500 ms is no time pressure.
    decide(MIDDLEGAME, {{"f1d3", 30}, {"c4d5", 20}}, 1500);
    EXPECT_EQ(log.count_prefix(Level::Info, "TIME PRESSURE"), 0);
    // The absence of a time pressure line alone would not show where the decision went; this line
    // shows that it reached style scoring.
    EXPECT_THAT(relayed, ::testing::Contains("info string STYLE SCORING (2 candidates)..."));
}

// There are two ways to accept the player's own move. Among the candidates it may be up to 50
// centipawns below the best, however rarely it was played; outside them it needs at least 3
// earlier games. A recorded move that does not exist in the position is passed over.
TEST_F(Pipeline, PredictionIsPlayedOnlyWhenSafe) {
    struct Case {
        std::string name, player_moves;
        std::vector<Row> candidates;
        bool played;
    };
    const Case cases[] = {
        {"a candidate 50 below the best",
         R"([{"move_san": "Bc5", "frequency": 1}])",
         {{"g8f6", 30}, {"f8c5", -20}},
         true},
        {"a candidate 51 below the best",
         R"([{"move_san": "Bc5", "frequency": 99}])",
         {{"g8f6", 30}, {"f8c5", -21}},
         false},
        {"not a candidate, played 3 times",
         R"([{"move_san": "Bc5", "frequency": 3}])",
         {{"g8f6", 30}, {"f8e7", 20}},
         true},
        {"not a candidate, played twice",
         R"([{"move_san": "Bc5", "frequency": 2}])",
         {{"g8f6", 30}, {"f8e7", 20}},
         false},
        {"not a move here", R"([{"move_san": "Qxz9", "frequency": 40}])", {{"g8f6", 30}, {"f8e7", 20}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder and engine, because the recorded moves are part of the
        // personality and are fixed before the engine starts.
        TempDir other;
        fixture::Personality personality;
        personality.player_moves = {{fixture::ITALIAN_FEN, c.player_moves}};
        fixture::write_personality(other.path(), personality);
        StyleEngineOptions options;
        options.base_dir = other.path();
        options.engine_path = other.path() / "none";
        StyleEngine local(options);
        const auto board = chess::Board::from_fen_or_throw(fixture::ITALIAN_FEN);
        LogCapture log;
        const chess::Move played =
            *local.decide_with(request_for(board), fixture::lines(make_candidates(board, c.candidates))).move;
        // In the cases where f8c5 is not among the candidates, playing it can come only from the
        // recorded moves.
        EXPECT_EQ(played.uci() == "f8c5", c.played);
        EXPECT_EQ(log.count_prefix(Level::Info, "PREDICTED MOVE: Bc5"), c.played ? 1 : 0);
        // Limits the check to the case 51 below the best, the one whose frequency is the 99 in the
        // expected text. The other refusals have different reasons and are not checked for a
        // warning.
        if (!c.played && c.name.starts_with("a candidate")) {
            EXPECT_EQ(log.count(Level::Warning, "REJECTED PREDICTION: Bc5 - not safe (freq=99)"), 1);
        }
    }
}

TEST_F(Pipeline, StyleScoringSelectsAndReportsTheDecision) {
    LogCapture log;
    const std::string played =
        decide(MIDDLEGAME, {{"f1d3", 30}, {"c4d5", 25}, {"a2a3", 20}, {"f1e2", 18}, {"h2h3", 5}, {"b2b3", -200}});
    // The candidates line, the scoring line and the final choice are the least a styled decision
    // relays.
    ASSERT_GE(relayed.size(), 3u);
    EXPECT_EQ(relayed[1], "info string STYLE SCORING (6 candidates)...");
    // The style table: three blanks, the SAN padded to six, signed eval.
    int table_rows = 0;
    for (const auto& line : relayed) {
        // Three blanks mark a table row; the closing line has a single blank before its >>> and is
        // not counted.
        if (line.starts_with("info string   ")) {
            ++table_rows;
            EXPECT_THAT(
                line, ::testing::MatchesRegex(R"(info string   \S+ +eval=[-+][0-9]+ style=[0-9]\.[0-9][0-9] \[.*\])"));
        }
    }
    EXPECT_GE(table_rows, 1);
    // Six candidates go in, so this also checks that the table is cut at five.
    EXPECT_LE(table_rows, 5);
    EXPECT_TRUE(relayed.back().starts_with("info string >>> ")) << relayed.back();
    EXPECT_EQ(log.count_prefix(Level::Info, "Selected: "), 1);
    EXPECT_NE(played, "b2b3");  // 230 cp below the best is out of bounds
}

// The endgame's lower weight is the decision's own: scoring and selection
// use it, the next decision starts again from its request's weight.
TEST_F(Pipeline, EndgameLowersTheStyleWeightOfItsOwnDecisionOnly) {
    struct Case {
        std::string fen;
        std::vector<Row> candidates;
        std::string weight;
    };
    // The rook endgame turns the requested 0.8 into 0.8 * 0.1 = 0.08, and the middlegame keeps
    // 0.80. The order matters: the middlegame after an endgame shows that the lowered weight did
    // not stick, and the second endgame that it is not lowered twice.
    const Case cases[] = {
        {ROOK_ENDGAME, {{"d4d7", 40}, {"g2h3", 30}}, "0.08"},  // a rook endgame keeps a tenth
        {MIDDLEGAME, {{"f1d3", 30}, {"c4d5", 25}}, "0.80"},
        {ROOK_ENDGAME, {{"d4d7", 40}, {"g2h3", 30}}, "0.08"},
    };
    for (const auto& c : cases) {
        // A new capture for each decision, so that the counts of 1 refer to this case and not to
        // the ones before.
        LogCapture log;
        decide(c.fen, c.candidates, 60000, 0.8);
        EXPECT_EQ(log.count_prefix(Level::Info, "SCORING ["), 1);
        for (const auto& record : log.records()) {
            if (record.message.starts_with("SCORING [")) {
                // The blanks on both sides make the match cover the whole printed number.
                EXPECT_NE(record.message.find(" style_w=" + c.weight + " "), std::string::npos) << record.message;
            }
        }
        // The first check covers scoring, this one selection; a weight lowered in just one of them
        // would fail here.
        EXPECT_EQ(log.count(Level::Info, "  Combined scores (style_w=" + c.weight + "):"), 1);
    }
}

TEST_F(Pipeline, BookStageStopsAfterFullmoveTwentyFive) {
    // The two FENs differ in nothing but the fullmove number, so a different outcome can come only
    // from the limit.
    const std::string at_25 = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 25";
    const std::string at_26 = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 26";
    LogCapture log;
    std::vector<std::string> lines;
    const auto relay = [&](const std::string& line) { lines.push_back(line); };
    // Called without a candidate source, so the engine would have to search for itself if the book
    // did not answer.
    const DecidedMove book = engine->decide(request_for(chess::Board::from_fen_or_throw(at_25)), relay);
    ASSERT_TRUE(book.move);
    EXPECT_EQ(book.move->uci(), "e2e4");
    EXPECT_EQ(log.count(Level::Info, "OPENING BOOK: e4"), 1);
    // The book answers before any candidates are gathered, so its line stands alone, without a
    // CANDIDATES line.
    EXPECT_THAT(lines, ::testing::ElementsAre("info string BOOK: e4"));
    EXPECT_FALSE(book.line);  // no analysis engine to score it

    // At 26 the book is not asked; without an analysis engine the decision
    // still plays a legal move.
    const auto board = chess::Board::from_fen_or_throw(at_26);
    const DecidedMove decision = engine->decide(request_for(board), relay);
    ASSERT_TRUE(decision.move);
    EXPECT_TRUE(board.is_legal(*decision.move));
    EXPECT_EQ(decision.reason, "no engine lines");
    // The count is still the one from move 25, since both decisions share the capture.
    EXPECT_EQ(log.count_prefix(Level::Info, "OPENING BOOK"), 1);
    EXPECT_FALSE(decision.line);
}

TEST_F(Pipeline, NoLegalMoveGivesNoMove) {
    // Black is stalemated: the king on h8 is not in check, but the queen and king cover g8, g7 and
    // h7. The result is an empty move, not an exception.
    EXPECT_FALSE(engine->decide(request_for(chess::Board::from_fen_or_throw("7k/5Q2/6K1/8/8/8/8/8 b - - 0 50"))).move);
}

TEST_F(Pipeline, PlayedLineIsTheEngineLineOfTheMovePlayed) {
    const auto board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    auto candidates = make_candidates(board, {{"c4d5", uci_client::Score::mate(3)}, {"f1d3", 30}});
    // The search lines carry the depth and the continuation, which the candidates do not; they are
    // listed in the same order here.
    std::vector<SearchLine> lines = {{candidates[0].move, uci_client::Score::mate(3), 21, "c4d5 e6d5 d1b3"},
                                     {candidates[1].move, uci_client::Score::centipawns(30), 21, "f1d3 d5c4"}};
    const DecidedMove scored = engine->decide_with(request_for(board), fixture::lines(candidates, lines));
    ASSERT_TRUE(scored.line);
    // Compares the whole line, so score, depth and continuation must all belong to the move
    // played.
    EXPECT_EQ(*scored.line, lines[0]);
    // The same candidates without search lines give no line, so it is looked up in the search
    // result and not made up from the candidate.
    EXPECT_FALSE(engine->decide_with(request_for(board), fixture::lines(candidates)).line);
}

// Once the analysis engine has answered, a failure anywhere in the style
// layer (here every stage that reads the database, which is gone) plays the
// engine's best line, never a move picked without it.
TEST(PipelineFallback, AFailingStyleLayerPlaysTheAnalysisEnginesBestLine) {
    TempDir dir;
    fixture::write_personality(dir.path());
    // The script ranks c4d5 first at 30 and f1d3 second at 25, so the expected move is known
    // without a real engine.
    const testing::FakeEngine analysis(testing::HANDSHAKE +
                                       "on go\nsay info depth 5 multipv 1 score cp 30 pv c4d5 e6d5\n"
                                       "say info depth 5 multipv 2 score cp 25 pv f1d3\nsay bestmove c4d5\n");
    StyleEngineOptions options;
    options.base_dir = dir.path();
    options.engine_path = analysis.path();
    StyleEngine engine(options);
    // The order creates the state under test: closing takes the database away, and starting the
    // engine afterwards brings back the analysis without it. A search then succeeds while each
    // database read fails.
    engine.close();
    engine.start_engine();  // the analysis engine again, its database still closed
    LogCapture log;
    const DecidedMove decision = engine.decide(request_for(chess::Board::from_fen_or_throw(MIDDLEGAME)));
    ASSERT_TRUE(decision.move);
    EXPECT_EQ(decision.move->uci(), "c4d5");
    // Matched by prefix because the cause of the failure follows the colon.
    EXPECT_EQ(log.count_prefix(Level::Error, "Style decision failed, playing the analysis engine's best move cxd5: "),
              1);
    // The book is asked first and fails on the same closed database. That is just a warning, since
    // the search can still answer; the error above comes later, after the search.
    EXPECT_EQ(log.count_prefix(Level::Warning, "Opening book lookup failed, searching instead: "), 1);
    ASSERT_TRUE(decision.line);
    // The full continuation of the first line is kept, so the fallback can still report how the
    // engine saw the move.
    EXPECT_EQ(decision.line->pv, "c4d5 e6d5");
}

// A config document of a shape its reader cannot use is left out when the
// personality loads, with a warning that names it, and the engine plays on
// with the rest (here a bishop move the patterns' table would have failed).
TEST(PipelineDocuments, MalformedConfigDocumentsAreLeftOutAndTheEnginePlays) {
    TempDir dir;
    fixture::Personality personality;
    // In each document one text stands where a number belongs. The valid e2 entry beside the bad
    // d3 does not save the first: a document is refused as a whole.
    personality.config = {{"patterns", R"({"piece_squares": {"B": {"d3": "often", "e2": 0.2}}})"},
                          {"decision_formula", R"({"harmonics_weights": {"mobility": "high"}})"}};
    fixture::write_personality(dir.path(), personality);
    // The capture must start before the engine is built, because the documents are read and
    // refused in its constructor.
    LogCapture log;
    StyleEngineOptions options;
    options.base_dir = dir.path();
    options.engine_path = dir.path() / "no_such_engine";
    StyleEngine engine(options);
    EXPECT_EQ(log.count(Level::Warning,
                        R"(Personality document patterns refused: piece_squares B: d3 holds "often", not a number)"),
              1);
    EXPECT_EQ(
        log.count(Level::Warning, R"(Personality document decision_formula refused: mobility is "high", not a number)"),
        1);
    const auto board = chess::Board::from_fen_or_throw(MIDDLEGAME);
    const chess::Move played =
        *engine
             .decide_with(request_for(board),
                          fixture::lines(make_candidates(board, {{"f1d3", 30}, {"c4d5", 25}, {"a2a3", 20}})))
             .move;
    EXPECT_TRUE(board.is_legal(played));
    // The engine reached the end of style scoring, with the bishop move f1d3 among the candidates,
    // and did not fall back.
    EXPECT_EQ(log.count_prefix(Level::Info, "Selected: "), 1);
}

// A personality fitted to the player chooses by its model's utility among
// the candidates within its loss limit, skips the book when told to, and asks
// its source for its own search plan.
TEST(PipelineFitted, FittedModelChoosesAmongTheCandidates) {
    // Each case pairs a model with candidates so that one weight or limit decides the outcome.
    struct Case {
        const char* name;
        std::string fen;
        std::string model;
        std::vector<Row> rows;
        std::string played;
    };
    const std::string italian = fixture::ITALIAN_FEN;
    // The capture c4d5 gives away 30 - 25 = 5 centipawns. The first model likes captures enough to
    // pay that; the second has the same weights but a limit of 4, so the capture is dropped before
    // it is scored. With no weights all utilities are equal and the order of the lines decides.
    // The last model finds Bc5 through the fixture's player_moves row, which holds it 5 times.
    const Case cases[] = {
        {"captures liked",
         MIDDLEGAME,
         R"({"weights": {"capture": 3, "loss": -1}})",
         {{"f1d3", 30}, {"c4d5", 25}, {"a2a3", 20}},
         "c4d5"},
        {"the capture gives away more than the limit",
         MIDDLEGAME,
         R"({"weights": {"capture": 3, "loss": -1}, "max_loss_cp": 4})",
         {{"f1d3", 30}, {"c4d5", 25}},
         "f1d3"},
        {"the first line wins ties", MIDDLEGAME, R"({"weights": {}})", {{"f1d3", 30}, {"a2a3", 30}}, "f1d3"},
        {"his own move from other games",
         italian,
         R"({"weights": {"repertoire_log": 2, "loss": -1}})",
         {{"g8f6", 20}, {"f8c5", 15}, {"f8e7", 0}},
         "f8c5"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fixture::Personality personality;
        personality.config = {{"fitted_decision", c.model}};
        fixture::write_personality(dir.path(), personality);
        StyleEngineOptions options;
        options.base_dir = dir.path();
        options.engine_path = dir.path() / "no_such_engine";
        StyleEngine engine(options);
        // A document that was refused would leave the hand-set decider, and the cases would then
        // test the wrong code.
        ASSERT_NE(dynamic_cast<const fitted::FittedDecider*>(&engine.decider()), nullptr) << c.name;
        const auto board = chess::Board::from_fen_or_throw(c.fen);
        LogCapture log;
        const auto candidates = make_candidates(board, c.rows);
        uci_client::SearchPlan asked;
        // Records the plan it was asked for before handing out the fixed lines, so that the search
        // a real engine would be given can be checked too.
        const CandidateSource source = [&](const decision::DecisionRequest&, const uci_client::SearchPlan& plan,
                                           const decision::InfoCallback&) {
            asked = plan;
            return CandidateSearch{candidates, {}};
        };
        const DecidedMove decision = engine.decide_with(request_for(board), source);
        ASSERT_TRUE(decision.move) << c.name;
        EXPECT_EQ(decision.move->uci(), c.played) << c.name;
        EXPECT_EQ(decision.reason, "fitted") << c.name;
        EXPECT_EQ(log.count_prefix(Level::Info, "FITTED: "), 1) << c.name;
        // The plan is the same for all the cases, including the one with its own loss limit.
        EXPECT_EQ(asked, (uci_client::SearchPlan{1, 0.9, 10})) << c.name;
    }
}

// The same start position and the same lines go to two personalities that differ in their fitted
// document, so the document alone decides whether the book is used.
TEST(PipelineFitted, FittedPersonalitySkipsTheBookAndARefusedModelPlaysTheHandSetWay) {
    TempDir dir;
    fixture::Personality personality;
    personality.config = {{"fitted_decision", R"({"weights": {"loss": -1}})"}};
    fixture::write_personality(dir.path(), personality);
    StyleEngineOptions options;
    options.base_dir = dir.path();
    options.engine_path = dir.path() / "no_such_engine";
    StyleEngine fitted(options);
    const chess::Board start;
    // The book's move e2e4 is listed second, so the refused personality below can be seen to
    // follow the book and not the first line.
    const auto lines = make_candidates(start, {{"d2d4", 30}, {"e2e4", 25}});
    const CandidateSource source = [&](const decision::DecisionRequest&, const uci_client::SearchPlan&,
                                       const decision::InfoCallback&) {
        return CandidateSearch{lines, {}};
    };
    // The fixture's book answers the start position with 1.e4.
    EXPECT_EQ(fitted.decide_with(request_for(start), source).reason, "fitted");

    TempDir other;
    // The feature name is unknown, so the whole document is refused and the engine behaves like
    // one that was not fitted.
    personality.config = {{"fitted_decision", R"({"weights": {"elegance": 1}})"}};
    fixture::write_personality(other.path(), personality);
    // The options are reused with a new folder; the first engine keeps working on its own.
    options.base_dir = other.path();
    LogCapture log;
    StyleEngine refused(options);
    EXPECT_NE(dynamic_cast<const handset::HandSetDecider*>(&refused.decider()), nullptr);
    EXPECT_EQ(log.count(Level::Warning, "Personality document fitted_decision refused: unknown feature 'elegance'"), 1);
    const DecidedMove book = refused.decide_with(request_for(start), source);
    EXPECT_EQ(book.reason, "book");
    EXPECT_EQ(book.move->uci(), "e2e4");
}

// Model files that pass every check but one, built as the model file
// writes them: magic, version, header, then the weights, then an FNV-1a
// checksum of all before it, so that the checksum cannot be what refuses them.
std::string with_model_checksum(std::string body) {
    // Computed before the append, so the sum covers everything in front of it and not itself. The
    // shape matters to each builder below: a wrong checksum would be refused first and hide the
    // fault being tested.
    const std::uint64_t sum = fnv1a(body);
    body.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    return body;
}

// 40 blocks of 512 filters and 1,000 players declared in a few dozen bytes.
std::string model_declaring_a_huge_network() {
    std::string body = "OSTRIMEL MOVE MODEL\n";
    // Appends a value's raw bytes. The width follows from the argument's type, which is why the
    // calls below spell out 32-bit integers.
    const auto put = [&](auto value) { body.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(std::uint32_t{2});
    // The file comes to 20 bytes of magic, 4 of version, nine header numbers at 4 each, 4 more and
    // the checksum's 8, so 72 bytes. A loader that trusted the header would reserve memory for the
    // declared network before noticing that the weights are missing.
    for (const std::int32_t v : {40, 512, 64, move_model::INPUT_PLANES, move_model::POLICY_SIZE, 256, 1000,
                                 move_model::BANDS, move_model::ERAS})
        put(v);
    put(std::uint32_t{0});
    return with_model_checksum(body);
}

// The shipped model with its last half-precision weight (just before the
// checksum) made a NaN.
std::string shipped_model_with_a_nan() {
    std::string body = ostrimel::testing::read_file(fs::path(OSTRIMEL_SOURCE_DIR) / "models/masters.model");
    // Takes off the old checksum, which would no longer match after the change; a new one is added
    // at the end.
    body.resize(body.size() - sizeof(std::uint64_t));
    // A half-precision number with all exponent bits set and a fraction that is not zero is a NaN.
    const std::uint16_t nan = 0x7e00;
    std::memcpy(body.data() + body.size() - sizeof nan, &nan, sizeof nan);
    return with_model_checksum(body);
}

// A personality fitted with the masters' move model whose file is missing
// or unreadable says so once and plays the choice fitted without the model:
// its own weights and its own book, not the model's.
TEST(PipelineFitted, WithoutItsMoveModelTheFitWithoutItPlaysWithItsOwnBook) {
    // The outer fit and the one inside it differ on purpose. The outer one closes the book at 0
    // while the inner one opens it until move 10, and only the inner one likes captures, so the
    // decisions below reveal which of them is in use.
    const std::string document = R"({"weights": {"loss": -1, "move_model_log_prob": 1}, "book_last_fullmove": 0,
        "move_model": "base", "without_move_model": {"weights": {"capture": 3, "loss": -1}, "book_last_fullmove": 10}})";
    // The cases fail at different depths of loading: no file, no valid magic, a size that does not
    // match the header, and a weight found only by reading the values.
    const struct {
        const char* name;
        std::optional<std::string> model_bytes;  // none: no file
        const char* says;                        // in the warning: why
    } cases[] = {{"missing", std::nullopt, "masters.model"},
                 {"not a model", "PK\x03\x04 a zip", "masters.model"},
                 {"a header far larger than its file", model_declaring_a_huge_network(), "bytes"},
                 {"a weight that is not a number", shipped_model_with_a_nan(), "not a finite number"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fixture::Personality personality;
        personality.config = {{"fitted_decision", document}};
        fixture::write_personality(dir.path(), personality);
        if (c.model_bytes) {
            // The model is looked up under the personality's base folder, in a subfolder that the
            // fixture does not create.
            const fs::path model = dir.path() / layout::MASTERS_MOVE_MODEL_FILE;
            fs::create_directories(model.parent_path());
            ostrimel::testing::write_file(model, *c.model_bytes);
        }
        StyleEngineOptions options;
        options.base_dir = dir.path();
        options.engine_path = dir.path() / "no_such_engine";
        // Started before the engine, since the move model is loaded, and its absence reported,
        // during construction.
        LogCapture log;
        StyleEngine engine(options);
        // One warning for the whole load, and the next check allows no other beside it.
        EXPECT_EQ(log.count_prefix(Level::Warning, "Move model not used: "), 1);
        EXPECT_EQ(log.count_prefix(Level::Warning, ""), 1);
        for (const auto& record : log.records()) {
            if (record.level != Level::Warning) continue;
            // The warning must give the cause, so that a missing file can be told from a damaged
            // one.
            EXPECT_THAT(record.message, ::testing::HasSubstr(c.says));
        }

        // This position is at fullmove 3, inside the inner fit's limit of 10 and beyond the outer
        // one's 0.
        const auto italian = chess::Board::from_fen_or_throw(fixture::ITALIAN_FEN);
        const DecidedMove book =
            engine.decide_with(request_for(italian), fixture::lines(make_candidates(italian, {{"g8f6", 20}})));
        EXPECT_EQ(book.reason, "book");
        ASSERT_TRUE(book.move);
        // The source offers nothing but g8f6, so f8c5 must come from the personality's recorded
        // moves.
        EXPECT_EQ(book.move->uci(), "f8c5");

        const auto board = chess::Board::from_fen_or_throw(MIDDLEGAME);
        const DecidedMove fitted = engine.decide_with(
            request_for(board), fixture::lines(make_candidates(board, {{"f1d3", 30}, {"c4d5", 25}, {"a2a3", 20}})));
        EXPECT_EQ(fitted.reason, "fitted");
        ASSERT_TRUE(fitted.move);
        // The engine's first line is f1d3; the capture is chosen for the inner fit's capture
        // weight, at a loss of 5 centipawns.
        EXPECT_EQ(fitted.move->uci(), "c4d5");
    }
}

TEST(PipelineTablebase, TablebasePositionsPlayTheProbedMoveWithoutStyle) {
    // The test needs real Syzygy tables and a real Stockfish, which the two macros look for before
    // anything is set up.
    OSTRIMEL_REQUIRE_SHARED(syzygy, "syzygy");
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    TempDir dir;
    fixture::write_personality(dir.path());
    StyleEngineOptions options;
    options.base_dir = dir.path();
    options.engine_path = stockfish;
    StyleEngine engine(options);
    // The tables' folder is handed over here. The check that follows matters because without open
    // tables the decision would go on to the other stages and fail less clearly.
    engine.start_engine(1, 16, syzygy.string());
    ASSERT_TRUE(engine.tablebase().is_open());
    // KQ vs K (4 men with a pawn): a drawn-looking evaluation that only the tables settle.
    const auto board = chess::Board::from_fen_or_throw("8/8/8/4k3/8/8/3PK3/7Q w - - 0 60");
    LogCapture log;
    std::vector<std::string> lines;
    const auto move =
        *engine
             .decide_with(request_for(board), fixture::lines(make_candidates(board, {{"h1h5", 100}, {"d2d4", 90}})),
                          [&](const std::string& l) { lines.push_back(l); })
             .move;
    // Several moves may keep the win, so no particular one is demanded; the relayed line is
    // compared with whichever was played.
    EXPECT_TRUE(board.is_legal(move));
    EXPECT_EQ(log.count_prefix(Level::Info, "TABLEBASE (4 pieces): "), 1);
    // The candidates line and the tablebase line, with no STYLE SCORING between them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "info string TABLEBASE: " + board.san(move));
    engine.close();
}

}  // namespace
}  // namespace ostrimel::engine
