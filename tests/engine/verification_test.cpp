// The verification search: skip rules and the exact replies through the
// scripted stand-in engine (mate-only output, garbled scores, death in the
// middle of the search, silence), the behaviour that matters through the
// real analysis engine.
#include "handset/verification.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "decision/strength.h"
#include "engine/candidates.h"
#include "handset/selection.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "uci_client/connection.h"
#include "uci_client/search.h"

namespace ostrimel::handset {
namespace {

using namespace std::chrono_literals;
using chess::Board;
using chess::Move;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::HANDSHAKE;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;
using Level = log::Level;

MoveCandidate candidate(const Board& board, std::string_view uci, int eval_cp, int rank) {
    const Move move = *board.parse_uci(uci).move;
    return {move, board.san(move), uci_client::Score::centipawns(eval_cp), rank};
}

// Keeps the order and the full text of one level's records, so comparing the whole list also
// catches an extra line.
std::vector<std::string> messages(const LogCapture& log, Level level) {
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.level == level) lines.push_back(record.message);
    return lines;
}

// The stand-in records commands as it reads them, a moment after we wrote them.
std::vector<std::string> commands_after(const FakeEngine& fake, const std::string& last) {
    // Polls until the newest recorded command is the expected one, for at most five seconds. On
    // timeout it returns what has arrived, so the caller's matcher shows the difference instead of
    // the test hanging. The greeting also sends MultiPV 10, but isready follows it, so that
    // earlier command does not end the wait too soon.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto commands = fake.commands();
    while ((commands.empty() || commands.back() != last) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        commands = fake.commands();
    }
    return commands;
}

// The commands after the handshake (uci, Threads, Hash, MultiPV 10, isready).
std::vector<std::string> conversation(const std::vector<std::string>& commands) {
    // The clamp keeps the start iterator inside the list when fewer than five commands were
    // recorded; the result is then empty.
    return {commands.begin() + std::min<std::ptrdiff_t>(5, static_cast<std::ptrdiff_t>(commands.size())),
            commands.end()};
}

bool searched(const FakeEngine& fake) {
    const auto commands = fake.commands();
    return std::find(commands.begin(), commands.end(), "go depth 10") != commands.end();
}

// --- Reading the reply -------------------------------------------------------------

TEST(VerificationReply, LastBestmoveAndLastCentipawnScoreCount) {
    // The score goes from 35 to -12, the mate line leaves it alone, and the info string line still
    // counts, so 999 is the result.
    EXPECT_EQ(read_verification_reply({"info depth 1 score cp 35 pv e2e4", "info depth 2 score cp -12 pv d2d4",
                                       "info depth 3 score mate 4 pv g1f3", "info string score cp 999 ignored?",
                                       "bestmove d2d4 ponder d7d5"}),
              (VerificationReply{"d2d4", 999}));
    // A mate score gives no centipawn value, so the score stays empty while the move is still
    // read.
    EXPECT_EQ(read_verification_reply({"info depth 10 score mate -2 pv e2e4", "bestmove e2e4"}),
              (VerificationReply{"e2e4", std::nullopt}));
    // A bare bestmove has no move, and an indented one is not recognised, so the move stays empty
    // while the score of 20 is kept.
    EXPECT_EQ(read_verification_reply({"info depth 10 score cp 20", "bestmove", "  bestmove e2e4"}),
              (VerificationReply{std::nullopt, 20}));
    // Scores outside info lines are ignored. "(none)" is passed on as plain text; judging whether
    // a move can be played is left to the caller.
    EXPECT_EQ(read_verification_reply({"readyok", "id name x score cp 40", "bestmove e2e4", "bestmove (none)"}),
              (VerificationReply{"(none)", std::nullopt}));
    // The number right after "score cp ": the first such place that has one.
    EXPECT_EQ(read_verification_reply({"info score cp - score cp -7 score cp 9"}).score_cp, -7);
    // Digits are read up to the first other character, so "12abc" gives 12.
    EXPECT_EQ(read_verification_reply({"info score cp 12abc"}).score_cp, 12);
    // A second space, or "cpx" in place of "cp", means no number directly follows the marker, and
    // the score stays empty.
    EXPECT_EQ(read_verification_reply({"info score cp  5", "info score cpx 5"}).score_cp, std::nullopt);
    // A number too large for the score type is thrown and not clamped. verify_move_safety has to
    // catch this, which the garbled score test below covers.
    EXPECT_THROW(read_verification_reply({"info score cp 99999999999 pv e2e4"}), std::out_of_range);
}

// --- Skip rules ------------------------------------------------------------------

struct SkipCase {
    std::string name;
    long long time_left_ms;
    std::string selected_uci;
    // Compared with the engine's best move, which the test fixes at 100 centipawns.
    int selected_cp;
    bool verified;
};

class VerifySkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(VerifySkip, SearchesOnlyWhenTimeAndGapAllow) {
    const auto& c = GetParam();
    // The scripted score of 100 puts the largest loss in these cases at 100 - 0 = 100, below the
    // override limit. The selected move is therefore played in all of them, and the recorded
    // commands alone tell whether a search ran.
    FakeEngine fake(HANDSHAKE + "on go depth 10\nsay info depth 10 score cp 100 pv e2e4\nsay bestmove e2e4\n");
    uci_client::Connection client(fake.path());
    client.start(engine::analysis_greeting(1, 64));
    ASSERT_TRUE(client.ready());
    const Board board;
    const auto best = candidate(board, "e2e4", 100, 1);
    const auto selected = candidate(board, c.selected_uci, c.selected_cp, 3);

    EXPECT_EQ(verify_move_safety(client, board, selected, best, c.time_left_ms), selected.move);
    EXPECT_EQ(searched(fake), c.verified);
}

// Time is enough from 15000 ms on. The gap is taken as an absolute value from 100: 70 gives 30 and
// skips, while 69 and 131 both give 31 and search. AlreadyEngineBest has a gap of 100, so it is
// the identical move that stops the search there. The first string of a row becomes part of the
// test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rules, VerifySkip,
                         ::testing::Values(SkipCase{"TimePressure", 14999, "a2a3", 0, false},
                                           SkipCase{"EnoughTime", 15000, "a2a3", 0, true},
                                           SkipCase{"AlreadyEngineBest", 60000, "e2e4", 0, false},
                                           SkipCase{"GapOf30", 20000, "a2a3", 70, false},
                                           SkipCase{"GapOf31", 20000, "a2a3", 69, true},
                                           SkipCase{"GapOf31Above", 20000, "a2a3", 131, true}),
                         [](const auto& info) { return info.param.name; });

TEST(VerifyMoveSafety, EngineNotReadyPlaysTheSelectedMove) {
    testing::TempDir dir;
    LogCapture log;
    // The client is never started, so it is not ready. The selected move is 240 centipawns worse
    // than the best and is played all the same, without an error in the log.
    uci_client::Connection client(dir.path() / "corvath.exe");
    const Board board;
    const auto selected = candidate(board, "a2a3", -200, 5);
    EXPECT_EQ(verify_move_safety(client, board, selected, candidate(board, "e2e4", 40, 1), 60000), selected.move);
    EXPECT_THAT(messages(log, Level::Error), IsEmpty());
}

// --- Replies of the verification search --------------------------------------------

struct ReplyCase {
    std::string name;
    std::string replies;  // stand-in script lines answering "go depth 10"
    int selected_cp;
    std::string played;
    // Both lists are compared whole and in order. An empty infos list therefore states that no
    // comparison line was logged at all.
    std::vector<std::string> infos;
    std::vector<std::string> warnings;
};

class VerifyReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(VerifyReply, PlaysTheSearchMoveOnlyWhenTheLossIsTooLarge) {
    const auto& c = GetParam();
    FakeEngine fake(HANDSHAKE + "on go depth 10\n" + c.replies);
    uci_client::Connection client(fake.path());
    client.start(engine::analysis_greeting(1, 64));
    Board board;
    // Two plies are played first so that the position command must carry the move history; White
    // is to move again afterwards.
    board.push_uci("g1f3");
    board.push_uci("g8f6");
    const auto best = candidate(board, "e2e4", 100, 1);
    const auto selected = candidate(board, "a2a3", c.selected_cp, 4);

    // Created after the client has started, so the lists hold nothing from the handshake.
    LogCapture log;
    EXPECT_EQ(verify_move_safety(client, board, selected, best, 60000).uci(), c.played);
    EXPECT_EQ(messages(log, Level::Info), c.infos);
    EXPECT_EQ(messages(log, Level::Warning), c.warnings);
    EXPECT_THAT(messages(log, Level::Error), IsEmpty());
    // The search runs with a single line, and ten lines are set again in all cases, whether the
    // move is kept or replaced. Without that last command the next candidate search would still
    // get one line.
    EXPECT_THAT(conversation(commands_after(fake, "setoption name MultiPV value 10")),
                ElementsAre("setoption name MultiPV value 1", "position startpos moves g1f3 g8f6", "go depth 10",
                            "setoption name MultiPV value 10"));
}

// Loss is the search score minus the selected move's score, and an override needs more than 150:
// 200 - 50 = 150 keeps the move, 200 - 49 = 151 replaces it, and -100 - (-300) = 200 replaces it
// too. LastScoreCounts gives 100 - (-40) = 140; using the earlier 900 would have overridden. When
// the score or the move is absent, no comparison is logged. An illegal or null reply is logged
// with its loss of 400 but never played.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyReply,
    ::testing::Values(
        ReplyCase{"LossOf150Keeps",
                  "say info depth 10 seldepth 14 multipv 1 score cp 200 nodes 9 pv d2d4 d7d5\nsay bestmove d2d4\n",
                  50,
                  "a2a3",
                  {"VERIFY: style=a3 (50cp) vs verify_best=d2d4 (200cp) -> loss=150cp"},
                  {}},
        ReplyCase{"LossOf151Overrides",
                  "say info depth 10 seldepth 14 multipv 1 score cp 200 nodes 9 pv d2d4 d7d5\nsay bestmove d2d4\n",
                  49,
                  "d2d4",
                  {"VERIFY: style=a3 (49cp) vs verify_best=d2d4 (200cp) -> loss=151cp"},
                  {"VERIFY OVERRIDE: a3 loses 151cp, falling back to d4"}},
        ReplyCase{"NegativeScores",
                  "say info depth 10 score cp -100 pv d2d4\nsay bestmove d2d4 ponder d7d5\n",
                  -300,
                  "d2d4",
                  {"VERIFY: style=a3 (-300cp) vs verify_best=d2d4 (-100cp) -> loss=200cp"},
                  {"VERIFY OVERRIDE: a3 loses 200cp, falling back to d4"}},
        ReplyCase{"LastScoreCounts",
                  "say info depth 9 score cp 900 pv d2d4\nsay info depth 10 score cp 100 pv d2d4\nsay bestmove d2d4\n",
                  -40,
                  "a2a3",
                  {"VERIFY: style=a3 (-40cp) vs verify_best=d2d4 (100cp) -> loss=140cp"},
                  {}},
        ReplyCase{"MateOnlyKeeps", "say info depth 10 score mate 3 pv d2d4\nsay bestmove d2d4\n", -500, "a2a3", {}, {}},
        ReplyCase{
            "NoBestmoveMoveKeeps", "say info depth 10 score cp 400 pv d2d4\nsay bestmove\n", -500, "a2a3", {}, {}},
        ReplyCase{"IllegalMoveKeeps",
                  "say info depth 10 score cp 400 pv e2e5\nsay bestmove e2e5\n",
                  0,
                  "a2a3",
                  {"VERIFY: style=a3 (0cp) vs verify_best=e2e5 (400cp) -> loss=400cp"},
                  {}},
        ReplyCase{"NullMoveKeeps",
                  "say info depth 10 score cp 400\nsay bestmove 0000\n",
                  0,
                  "a2a3",
                  {"VERIFY: style=a3 (0cp) vs verify_best=0000 (400cp) -> loss=400cp"},
                  {}}),
    [](const auto& info) { return info.param.name; });

// --- Failures ----------------------------------------------------------------------

TEST(VerifyMoveSafety, GarbledScoreIsAnErrorAndMultiPvIsSetBack) {
    FakeEngine fake(HANDSHAKE + "on go depth 10\nsay info depth 10 score cp 99999999999 pv d2d4\nsay bestmove d2d4\n");
    uci_client::Connection client(fake.path());
    client.start(engine::analysis_greeting(1, 64));
    const Board board;
    const auto selected = candidate(board, "a2a3", -300, 6);
    LogCapture log;
    EXPECT_EQ(verify_move_safety(client, board, selected, candidate(board, "e2e4", 40, 1), 60000), selected.move);
    // The parser's exception must not leave verify_move_safety. It becomes this single error line,
    // and the selected move is returned.
    EXPECT_THAT(messages(log, Level::Error), ElementsAre("VERIFY ERROR: verification score out of range: 99999999999"));
    EXPECT_THAT(messages(log, Level::Warning), IsEmpty());
    const auto commands = conversation(commands_after(fake, "setoption name MultiPV value 10"));
    // Stops the test before commands[2] is read from a list that is too short.
    ASSERT_GE(commands.size(), 4u);
    // Index 0 is the switch to one line and index 1 the position, so the search is third. The
    // command after it shows that MultiPV is set back on the error path as well.
    EXPECT_EQ(commands[2], "go depth 10");
    EXPECT_EQ(commands.back(), "setoption name MultiPV value 10");
}

TEST(VerifyMoveSafety, EngineDyingMidSearchKeepsTheMoveAndLeavesMultiPv10) {
    FakeEngine fake(HANDSHAKE +
                    "on go depth 10\nsay info depth 6 score cp 900 pv d2d4\nexit_once {dir}/died 1\n"
                    "say bestmove d2d4\n");
    uci_client::Connection client(fake.path());
    client.start(engine::analysis_greeting(1, 64));
    const Board board;
    const auto selected = candidate(board, "a2a3", -300, 6);
    LogCapture log;
    EXPECT_EQ(verify_move_safety(client, board, selected, candidate(board, "e2e4", 40, 1), 60000), selected.move);
    // Just the override line is ruled out; other warnings are allowed here.
    EXPECT_THAT(messages(log, Level::Warning), Not(Contains(::testing::StartsWith("VERIFY OVERRIDE"))));
    // The replacement engine starts in MultiPV 10 and is told so once more.
    EXPECT_TRUE(client.ready());
    const auto commands = commands_after(fake, "setoption name MultiPV value 10");
    // Two uci commands mean two processes were greeted, the original and its replacement.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "uci"), 2);
    EXPECT_EQ(commands.back(), "setoption name MultiPV value 10");
}

TEST(VerifyMoveSafety, SilentSearchEndsAfterEightSecondsWithTheSelectedMove) {
    // The script has no bestmove, so only the time limit can end the wait. The score of 900 that
    // did arrive must not lead to an override.
    FakeEngine fake(HANDSHAKE + "on go depth 10\nsay info depth 3 score cp 900 pv d2d4\n");
    uci_client::Connection client(fake.path());
    client.start(engine::analysis_greeting(1, 64));
    const Board board;
    const auto selected = candidate(board, "a2a3", -300, 6);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(verify_move_safety(client, board, selected, candidate(board, "e2e4", 40, 1), 60000), selected.move);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound leaves a little room under eight seconds for timer rounding, and the upper
    // one leaves room for a slow machine while still catching a wait that does not end on its own.
    EXPECT_GE(waited, 7.9);
    EXPECT_LT(waited, 12.0);
    EXPECT_EQ(commands_after(fake, "setoption name MultiPV value 10").back(), "setoption name MultiPV value 10");
}

// --- Against the real analysis engine ------------------------------------------------

class RealVerification : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = testing::stockfish_path();
        if (!path) GTEST_SKIP() << "stockfish (the analysis engine) not installed";
        client_ = std::make_unique<uci_client::Connection>(*path);
        client_->start(engine::analysis_greeting(1, 64));
        ASSERT_TRUE(client_->ready());
    }

    std::vector<MoveCandidate> candidates(const Board& board, int depth) {
        decision::DecisionRequest request;
        request.board = board;
        request.go.depth = depth;
        return engine::get_candidates(*client_, request, {}, nullptr).candidates;
    }

    // How many lines the engine reports now for a short search.
    int lines_reported(const Board& board) {
        // Runs a short search and counts the distinct line numbers in the reply. This shows the
        // setting the engine really works with, where the scripted tests can only check which
        // commands were sent.
        client_->send(uci_client::position_command(board));
        client_->send("go depth 6");
        std::set<long long> numbers;
        for (const auto& [number, line] : uci_client::collect_multipv(client_->wait_for("bestmove", 20.0).lines))
            numbers.insert(number);
        return static_cast<int>(numbers.size());
    }

    std::unique_ptr<uci_client::Connection> client_;
};

// Black's queen hangs to Bxg5; the engine's worst line ignores it.
TEST_F(RealVerification, MoveThatMissesTheQueenIsReplacedByTheEnginesMove) {
    const Board board = Board::from_fen_or_throw("rnb1kbnr/pppp1ppp/8/4p1q1/4P3/3P4/PPP2PPP/RNBQKBNR w KQkq - 1 3");
    const auto found = candidates(board, 10);
    ASSERT_EQ(found.size(), 10u);
    ASSERT_EQ(found.front().move.uci(), "c1g5");
    const MoveCandidate& selected = found.back();
    ASSERT_GT(found.front().eval_cp() - selected.eval_cp(), 150);

    LogCapture log;
    EXPECT_EQ(verify_move_safety(*client_, board, selected, found.front(), 60000).uci(), "c1g5");
    EXPECT_THAT(messages(log, Level::Warning),
                Contains(::testing::StartsWith(fmt::format("VERIFY OVERRIDE: {} loses ", selected.san))));
    EXPECT_THAT(messages(log, Level::Warning), Contains(::testing::EndsWith(", falling back to Bxg5")));
    EXPECT_EQ(lines_reported(board), 10);
}

TEST_F(RealVerification, CloseChoiceIsKeptAndTenLinesComeBack) {
    const Board board;
    const auto best = candidate(board, "e2e4", 40, 1);
    // The scores are set by hand: 40 - 0 = 40 is above the gap of 30, so the search does run. The
    // real loss of Nf3 from the start position is then far too small for an override.
    const auto selected = candidate(board, "g1f3", 0, 2);
    LogCapture log;
    EXPECT_EQ(verify_move_safety(*client_, board, selected, best, 60000), selected.move);
    EXPECT_THAT(messages(log, Level::Info), Contains(::testing::StartsWith("VERIFY: style=Nf3 (0cp) vs verify_best=")));
    EXPECT_EQ(lines_reported(board), 10);
}

// Real lines of a sharp position whose second line is far below the first,
// with style scores that favour it and a formula that leaves it room: the
// selection takes it, the verification searches again and plays by its rule
// (the selected move stays unless the loss it reports is above 150).
TEST_F(RealVerification, SelectionThenVerificationOnRealLines) {
    const Board board =
        Board::from_fen_or_throw("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 20");
    const auto lines = candidates(board, 10);
    ASSERT_GE(lines.size(), 2u);
    std::vector<StyledCandidate> found;
    for (const auto& c : lines) found.push_back({c, c.engine_rank == 2 ? 0.9 : 0.3, ""});
    const handset::DecisionFormulaScorer formula{handset::Json::parse(R"({"position_adaptive": {
        "when_winning_big": 60, "when_winning": 60, "when_equal": 60, "when_losing": 60, "when_losing_big": 60}})")};
    const handset::PositionAdaptiveSacrifice adaptive{50, 50, 50, 50, 50};

    LogCapture log;
    const auto selected = select_move(board, found, {std::nullopt, 0.6, formula, adaptive, nullptr});
    ASSERT_TRUE(selected);
    ASSERT_EQ(selected->engine_rank, 2) << "the second line was not within the threshold";
    const Move played = verify_move_safety(*client_, board, *selected, found.front(), 60000);
    EXPECT_TRUE(board.is_legal(played));

    const auto infos = messages(log, Level::Info);
    const auto verify_line =
        std::find_if(infos.begin(), infos.end(), [](const std::string& m) { return m.starts_with("VERIFY: style="); });
    ASSERT_NE(verify_line, infos.end()) << "gap " << found.front().eval_cp() - selected->eval_cp();
    const long long loss = std::stoll(verify_line->substr(verify_line->rfind("loss=") + 5));
    if (loss > 150) {
        EXPECT_NE(played, selected->move) << *verify_line;
    } else {
        EXPECT_EQ(played, selected->move) << *verify_line;
    }
    EXPECT_EQ(lines_reported(board), 10);
}

}  // namespace
}  // namespace ostrimel::handset
