// The plan memory: activation, displacement, ageing and ending of plans,
// and how proposals of several plans combine into continuation moves.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chess/board.h"
#include "plans/plan_memory.h"
#include "platform/log.h"
#include "positional/material.h"

namespace ostrimel::plans {
namespace {

using chess::Board;
using chess::Move;

// Drives a real PlanMemory through activation, reported moves and continuation queries, and checks
// both its state and the lines it logs. Messages pass through a test sink into a vector, so the
// tests can compare exact wording and order. The usual path is to activate plans on a board,
// report a move together with the position after it, then look at the plans still held and at the
// last line. The sink is set only while an instance lives, so it has to exist before the calls
// whose messages are wanted.
class LogCapture {
public:
    LogCapture() {
        log::set_test_sink([this](log::Level, std::string_view message) { lines_.emplace_back(message); });
    }
    ~LogCapture() { log::set_test_sink(nullptr); }
    // The sink stores this object's address, so a copy would collect nothing of its own, and its
    // destructor would remove the sink while the original still expects messages.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};

Board fen(const std::string& text) { return Board::from_fen_or_throw(text); }
// Gives the start position with a chosen fullmove number, so that plans differ in their starting
// move and in nothing else on the board.
Board at_move(int fullmove) {
    return fen(fmt::format("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 {}", fullmove));
}

// The names come in the order active_plans() holds them, so comparing the vector checks that order
// as well.
std::vector<std::string> held_names(const PlanMemory& memory) {
    std::vector<std::string> names;
    for (const auto& p : memory.active_plans()) names.push_back(p.plan_name);
    return names;
}

TEST(PlanMemoryTest, EmptyMemoryReportsNothingAndProposesNothing) {
    LogCapture capture;
    PlanMemory memory;
    const Board start;
    memory.on_move_played(Move(), start);
    EXPECT_TRUE(memory.get_continuation_moves(start, start.legal_moves()).empty());
    const auto status = memory.get_plan_status();
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.to_json().dump(), R"({"active":false})");
    EXPECT_TRUE(capture.lines().empty());
}

TEST(PlanMemoryTest, FourthThemeDisplacesTheEarliestStartFirstActivatedOnTies) {
    LogCapture capture;
    PlanMemory memory;
    memory.activate_plan("late", "blockade", at_move(10));
    memory.activate_plan("early one", "king_attack", at_move(5));
    memory.activate_plan("early two", "prophylaxis", at_move(5));
    EXPECT_EQ(capture.lines().back(),
              "PLAN ACTIVATED: early two (prophylaxis) at move 5. Active themes: "
              "['blockade', 'king_attack', 'prophylaxis']");
    // Drops the three activation lines, so that the comparison below covers everything the fourth
    // activation logs, in order.
    capture.clear();
    memory.activate_plan("newest", "pawn_break", at_move(12));
    // The starts are 10, 5 and 5: move 5 is the earliest, and of the two plans with it "early one"
    // was activated first and goes. The others keep their order and the new plan joins at the end.
    EXPECT_EQ(held_names(memory), (std::vector<std::string>{"late", "early two", "newest"}));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "PLAN DISPLACED: early one to make room for new plan",
                                   "PLAN ACTIVATED: newest (pawn_break) at move 12. Active themes: "
                                   "['blockade', 'prophylaxis', 'pawn_break']",
                               }));
    const auto status = memory.get_plan_status();
    EXPECT_EQ(status.to_json().dump(),
              R"({"active":true,"plan_count":3,"themes":["blockade","prophylaxis","pawn_break"]})");
}

TEST(PlanMemoryTest, ActivatingAHeldThemeRefreshesOnlyTheTargets) {
    LogCapture capture;
    PlanMemory memory;
    const auto e5 = chess::square_bb(chess::Square::E5);
    const auto d4 = chess::square_bb(chess::Square::D4);
    memory.activate_plan("first", "blockade", at_move(3), e5);
    memory.activate_plan("second", "blockade", at_move(9));
    ASSERT_EQ(memory.active_plans().size(), 1u);
    EXPECT_EQ(memory.active_plans()[0].plan_name, "first");
    EXPECT_EQ(memory.active_plans()[0].started_at_move, 3);
    // A refresh without targets keeps the old ones; the one below with d4 replaces e5 outright
    // instead of adding to it.
    EXPECT_EQ(memory.active_plans()[0].target_squares, e5);
    memory.activate_plan("third", "blockade", at_move(9), d4);
    EXPECT_EQ(memory.active_plans()[0].target_squares, d4);
    EXPECT_EQ(capture.lines().size(), 1u);  // the refreshes log at DEBUG only
}

TEST(PlanMemoryTest, PlansEndAfterTheirDuration) {
    const Board start;
    const struct {
        const char* theme;
        int ends_on_move;
        const char* line;
    } cases[] = {
        // No validator: valid while fewer than 8 moves were reported.
        {"minority_attack", 8, "PLAN ABANDONED: p - position_changed"},
        // Always valid: outlives the duration by one move.
        {"prophylaxis", 9, "PLAN ABANDONED: p - max_duration_exceeded"},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        PlanMemory memory;
        memory.activate_plan("p", c.theme, start);
        // Reports one move fewer than ends the plan: 7 for minority_attack, 8 for prophylaxis. The
        // plan must still be held with that count, and the next report removes it.
        for (int move = 1; move < c.ends_on_move; ++move) memory.on_move_played(Move(), start);
        EXPECT_EQ(memory.active_plans().size(), 1u) << c.theme;
        EXPECT_EQ(memory.active_plans()[0].moves_in_plan, c.ends_on_move - 1);
        memory.on_move_played(Move(), start);
        EXPECT_TRUE(memory.active_plans().empty()) << c.theme;
        EXPECT_EQ(capture.lines().back(), c.line);
    }
}

TEST(PlanMemoryTest, MaterialSwingBeyond250AbandonsThePlan) {
    const Board start;
    // White gave knight and bishop (650) for four pawns (400): exactly 250.
    const Board even_trade = fen("rnbqkbnr/4pppp/8/8/8/8/PPPPPPPP/R2QKBNR b KQkq - 0 1");
    const Board knight_down = fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1BQKBNR b KQkq - 0 1");
    EXPECT_EQ(positional::material_balance_cp(start), 0);
    EXPECT_EQ(positional::material_balance_cp(even_trade), -250);
    EXPECT_EQ(positional::material_balance_cp(knight_down), -320);

    LogCapture capture;
    PlanMemory memory;
    memory.activate_plan("p", "prophylaxis", start);
    memory.on_move_played(Move(), even_trade);
    EXPECT_EQ(memory.active_plans().size(), 1u);
    // The balance at activation is the reference: from 0 to -320 is a swing of 320, beyond 250.
    // Against the position reported just before, at -250, it would be only 70 and the plan would
    // stay.
    memory.on_move_played(Move(), knight_down);
    EXPECT_TRUE(memory.active_plans().empty());
    EXPECT_EQ(capture.lines().back(), "PLAN ABANDONED: p - material_change");
}

TEST(PlanMemoryTest, ChecksJudgeTheSideThatJustMoved) {
    // White pursues a knight plan; after White's move Black, without knights,
    // is to move. The plan is White's and stays.
    PlanMemory memory;
    memory.activate_plan("knights", "knight_maneuver", fen("4k3/8/8/8/8/8/8/1N2K3 w - - 0 1"));
    memory.on_move_played(Move(), fen("4k3/8/8/8/8/8/8/1N2K3 b - - 0 1"));
    EXPECT_EQ(memory.active_plans().size(), 1u);
    // The knight became a bishop (material within 250): now the plan fails.
    LogCapture capture;
    memory.on_move_played(Move(), fen("4k3/8/8/8/8/8/8/1B2K3 b - - 0 1"));
    EXPECT_TRUE(memory.active_plans().empty());
    EXPECT_EQ(capture.lines().back(), "PLAN ABANDONED: knights - position_changed");
}

TEST(PlanMemoryTest, MateCompletesAKingAttack) {
    LogCapture capture;
    PlanMemory memory;
    Board board = fen("6k1/Q7/6KP/8/8/8/8/8 w - - 0 1");
    memory.activate_plan("mate", "king_attack", board);
    // push_uci plays the move on the board and returns it, so the board reported next already
    // shows the mate. The move is counted before the completion is logged, hence "after 1 moves".
    const Move mate = board.push_uci("a7g7");
    memory.on_move_played(mate, board);
    EXPECT_TRUE(memory.active_plans().empty());
    EXPECT_EQ(capture.lines().back(), "PLAN COMPLETED: mate after 1 moves");
}

TEST(PlanMemoryTest, ProposalsForOneMoveCombineUpToTheCap) {
    const Board board = fen("4k3/8/8/8/8/5N2/8/4K3 w - - 0 1");
    const Move to_e5(chess::Square::F3, chess::Square::E5);
    PlanMemory memory;
    memory.activate_plan("centre", "centralization", board);
    memory.activate_plan("outpost", "outpost_occupation", board);

    auto moves = memory.get_continuation_moves(board, board.legal_moves());
    // Order of first proposal: centralization's d4 and e5, then the outpost g5.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0].move, Move(chess::Square::F3, chess::Square::D4));
    EXPECT_EQ(moves[1].move, to_e5);
    // Centralization gives Ne5 0.35 and the outpost plan adds 0.21; 0.56 is below the cap of 0.6,
    // so the sum stands. The reasons are joined in order of proposal.
    EXPECT_NEAR(moves[1].boost, 0.35 + 0.21, 1e-12);
    EXPECT_EQ(moves[1].reason, "centralization:centralizes+outpost_occupation:occupies_outpost");
    EXPECT_EQ(moves[2].move, Move(chess::Square::F3, chess::Square::G5));
    EXPECT_NEAR(moves[2].boost, 0.42, 1e-12);

    memory.activate_plan("knight", "knight_maneuver", board);
    moves = memory.get_continuation_moves(board, board.legal_moves());
    // The third plan proposes e5 too and lifts the sum past 0.6, where it is cut. The move keeps
    // index 1 because its place was set by its first proposal.
    EXPECT_NEAR(moves[1].boost, 0.6, 1e-12);
}

TEST(PlanMemoryTest, OneGeneratorProposingAMoveThriceIsCappedToo) {
    // Nf4-d5 with the king on g8: outpost 0.42, centre 0.35, approach 0.315.
    const Board board = fen("6k1/8/8/8/5N2/8/8/4K3 w - - 0 1");
    PlanMemory memory;
    memory.activate_plan("knight", "knight_maneuver", board);
    const Move to_d5(chess::Square::F4, chess::Square::D5);
    const std::vector<Move> only{to_d5};
    const auto moves = memory.get_continuation_moves(board, only);
    ASSERT_EQ(moves.size(), 1u);
    // 0.42 + 0.35 + 0.315 makes 1.085, cut to 0.6. The cap touches only the boost: the reason
    // still names all three proposals.
    EXPECT_NEAR(moves[0].boost, 0.6, 1e-12);
    EXPECT_EQ(moves[0].reason,
              "knight_maneuver:knight_to_outpost+knight_maneuver:knight_centralizes+"
              "knight_maneuver:knight_approaches_king");
}

TEST(PlanMemoryTest, ThemesWithoutGeneratorProposeNothing) {
    const Board start;
    PlanMemory memory;
    memory.activate_plan("m", "minority_attack", start);
    EXPECT_TRUE(memory.get_continuation_moves(start, start.legal_moves()).empty());
    // Shows that the empty answer comes from the theme and not from a memory without plans.
    EXPECT_TRUE(memory.get_plan_status().active);
}

}  // namespace
}  // namespace ostrimel::plans
