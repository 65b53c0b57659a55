// Validators, completion tests and continuation generators of the plan themes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chess/board.h"
#include "plans/plan_memory.h"
#include "plans/plan_themes.h"

namespace ostrimel::plans {
namespace {

using chess::Board;
using chess::Color;
using chess::Move;
using chess::Square;

Board fen(const std::string& text) { return Board::from_fen_or_throw(text); }
// The text must name a move that parses on this very board, since the result is dereferenced
// without a check.
Move uci(const Board& board, const char* text) { return *board.parse_uci(text).move; }

constexpr double B = 0.35;

// Name and theme get the same string. Targets default to none, so a test that wants target-based
// proposals has to pass a bitboard itself.
ActivePlan plan_for(const std::string& theme, chess::Bitboard targets = 0) {
    ActivePlan plan;
    plan.plan_name = theme;
    plan.primary_theme = theme;
    plan.target_squares = targets;
    return plan;
}

// Calls the generator with the full list of legal moves and compares the FEN before and after, so
// a generator that tried moves on the board and left one standing would be caught here. An unknown
// theme makes at() throw.
Proposals run(const char* theme, const Board& board, const ActivePlan& plan) {
    const auto moves = board.legal_moves();
    const Board before = board;
    Proposals out = default_theme_continuations().at(theme)(board, Moves(moves.begin(), moves.end()), plan, B);
    EXPECT_EQ(board.fen(), before.fen()) << theme << " changed the board";
    return out;
}

Proposals run(const char* theme, const Board& board) { return run(theme, board, plan_for(theme)); }

// The proposals for one move, in order.
std::vector<std::pair<std::string, double>> for_move(const Proposals& all, Move move) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& p : all) {
        if (p.move == move) out.emplace_back(p.reason, p.boost);
    }
    return out;
}

// An empty expected list means the move must earn no proposal. Reasons are compared in order, so
// swapping two proposals fails even if both boosts are right.
void expect_proposals(const Proposals& all, Move move, const std::vector<std::pair<std::string, double>>& expected) {
    const auto got = for_move(all, move);
    // ASSERT leaves only this helper, not the calling test, so later moves are still checked. It
    // also keeps the loop from indexing past the shorter list.
    ASSERT_EQ(got.size(), expected.size()) << move.uci();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << move.uci();
        // The boosts are products of doubles, so they are compared within a tiny tolerance instead
        // of bit for bit.
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-12) << move.uci() << " " << got[i].first;
    }
}

// --- Validators ------------------------------------------------------------

TEST(PlanValidatorTest, VerdictsForTheGivenSide) {
    // The side is passed apart from the FEN, so a verdict must not depend on whose turn it is: all
    // rows have White to move, yet several ask about Black. Many rows come in pairs that differ in
    // one detail. For example, a white bishop on d5 holds an outpost until a black pawn stands on
    // e7, from where it could advance to e6 and attack d5.
    const struct {
        const char* theme;
        const char* fen;
        Color side;
        bool valid;
    } cases[] = {
        // The blockade square of the black d5 pawn is d6, behind it as it moves.
        {"blockade", "7k/8/3N4/3p4/8/8/8/4K3 w - - 0 1", Color::White, true},
        {"blockade", "4k3/8/8/3p4/3N4/8/8/4K3 w - - 0 1", Color::White, false},
        {"blockade", "4k3/8/8/8/3p4/3n4/8/4K3 w - - 0 1", Color::Black, false},
        {"blockade", "4k3/8/8/3n4/3P4/8/8/4K3 w - - 0 1", Color::Black, false},
        {"blockade", "4k3/8/8/8/3P4/3n4/8/4K3 w - - 0 1", Color::Black, true},
        {"file_control", "4k3/8/8/8/8/8/4P3/3RK3 w - - 0 1", Color::White, true},
        {"file_control", "4k3/8/8/8/8/8/3P4/3QK3 w - - 0 1", Color::White, false},
        {"knight_maneuver", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", Color::White, true},
        {"knight_maneuver", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", Color::Black, false},
        {"king_attack", "6k1/8/8/5N2/7R/8/8/4K3 w - - 0 1", Color::White, false},  // the rook is 4 away
        {"king_attack", "6k1/8/8/5N1P/8/8/8/4K3 w - - 0 1", Color::White, true},   // pawns count
        {"passed_pawn_advance", "4k3/8/8/8/8/8/P7/4K3 w - - 0 1", Color::White, true},
        {"passed_pawn_advance", "4k3/1p6/8/8/8/8/P7/4K3 w - - 0 1", Color::White, false},
        {"doubled_rooks", "4k3/8/8/8/8/8/8/R3K2R w - - 0 1", Color::White, true},  // a rank counts
        {"doubled_rooks", "4k3/8/8/8/8/8/R7/4K2R w - - 0 1", Color::White, false},
        {"outpost_occupation", "4k3/8/8/3B4/8/8/8/4K3 w - - 0 1", Color::White, true},
        {"outpost_occupation", "4k3/4p3/8/3B4/8/8/8/4K3 w - - 0 1", Color::White, false},
        {"prophylaxis", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", Color::Black, true},
        {"centralization", "4k3/8/8/8/4K3/8/8/8 w - - 0 1", Color::White, true},  // the king counts
        {"centralization", "4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", Color::White, false},
        {"pawn_break", "7k/3P4/8/8/8/8/8/4K3 w - - 0 1", Color::White, false},  // too far up
        {"pawn_break", "4k3/8/3P4/8/8/8/8/4K3 w - - 0 1", Color::White, true},
        {"pawn_break", "4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", Color::Black, false},
        {"pawn_break", "4k3/8/8/8/8/3p4/8/4K3 w - - 0 1", Color::Black, true},
        {"pawn_break", "4k3/8/8/8/8/8/PP4PP/4K3 w - - 0 1", Color::White, false},  // no c- to f-pawn
    };
    const auto validators = default_theme_validators();
    // The table above uses ten theme names, so this count fails when a validator is added and
    // points to the rows that are still needed.
    ASSERT_EQ(validators.size(), 10u);
    for (const auto& c : cases) {
        EXPECT_EQ(validators.at(c.theme)(fen(c.fen), c.side), c.valid) << c.theme << " " << c.fen;
    }
}

// In all these positions the side asked about is the one that is not to move, as it is right after
// that side has played.
TEST(PlanValidatorTest, CompletionTests) {
    // The rooks on a7 and h7 share a rank, which completes the plan just as sharing a file would.
    EXPECT_TRUE(
        check_plan_completed_for(plan_for("doubled_rooks"), fen("4k3/R6R/8/8/8/8/8/4K3 b - - 0 1"), Color::White));
    // With rooks on a7 and h1 neither file nor rank is shared, so having two rooks is not enough.
    EXPECT_FALSE(
        check_plan_completed_for(plan_for("doubled_rooks"), fen("4k3/R7/8/8/8/8/8/4K2R b - - 0 1"), Color::White));
    EXPECT_TRUE(
        check_plan_completed_for(plan_for("doubled_rooks"), fen("4k3/8/8/8/8/8/r6r/4K3 w - - 0 1"), Color::Black));
    // The queen on g7 is guarded by the king and covers every flight square, so Black is mated.
    // That completes a king attack, but the same board must not complete the other two plans: a
    // won game is not a general sign of completion.
    const Board mated = fen("6k1/6Q1/6KP/8/8/8/8/8 b - - 0 1");
    EXPECT_TRUE(check_plan_completed_for(plan_for("king_attack"), mated, Color::White));
    EXPECT_FALSE(check_plan_completed_for(plan_for("passed_pawn_advance"), mated, Color::White));
    EXPECT_FALSE(check_plan_completed_for(plan_for("blockade"), mated, Color::White));
}

// --- Generators ------------------------------------------------------------

TEST(PlanContinuationTest, KnightToACentralOutpostNearTheKing) {
    const Board b = fen("6k1/8/8/8/5N2/8/8/4K3 w - - 0 1");
    // From f4 the knight is four king steps from g8, from d5 only three, and no black pawn can
    // challenge it there. One move therefore earns all three reasons, in this order.
    expect_proposals(run("knight_maneuver", b), uci(b, "f4d5"),
                     {{"knight_to_outpost", 1.2 * B}, {"knight_centralizes", B}, {"knight_approaches_king", 0.9 * B}});
    // On d3 the knight is five steps from the king and off the central squares, so the same piece
    // earns nothing.
    expect_proposals(run("knight_maneuver", b), uci(b, "f4d3"), {});
}

TEST(PlanContinuationTest, KingAttackCheckTakesPrecedence) {
    const Board b = fen("6k1/8/8/8/8/8/8/4KR2 w - - 0 1");
    // One run covers all legal moves, so the three checks below read different moves out of the
    // same list.
    const auto all = run("king_attack", b);
    expect_proposals(all, uci(b, "f1f8"), {{"gives_check", 1.5 * B}});  // also in the zone, but only the check
    // From f6 the rook does not check the king on g8, so both zone reasons come through, the entry
    // before the attack.
    expect_proposals(all, uci(b, "f1f6"), {{"enters_king_zone", B}, {"attacks_king_zone", 0.8 * B}});
    // The rook still bears on the zone whatever moves.
    expect_proposals(all, uci(b, "e1d1"), {{"attacks_king_zone", 0.8 * B}});
}

TEST(PlanContinuationTest, PassedPawnAdvanceGrowsTowardPromotion) {
    const Board promote = fen("k7/4P3/8/8/8/8/8/4K3 w - - 0 1");
    // 0.595 is 1.7 * B. Together with the values below it fits a factor that grows by 0.1 for each
    // rank reached: 1.2 on the third, 1.3 on the fourth and 1.7 on the eighth. Using at(0) makes a
    // missing proposal throw instead of reading past the end.
    EXPECT_NEAR(for_move(run("passed_pawn_advance", promote), uci(promote, "e7e8q")).at(0).second, 0.595, 1e-12);
    const Board start = fen("4k3/8/8/8/8/8/P7/4K3 w - - 0 1");
    const auto all = run("passed_pawn_advance", start);
    // The double step is rated by the rank it reaches, not by the rank it leaves, so a4 gives 1.3
    // * B and a3 gives 1.2 * B.
    expect_proposals(all, uci(start, "a2a4"), {{"advances_passed_pawn", 0.455}});
    expect_proposals(all, uci(start, "a2a3"), {{"advances_passed_pawn", 0.42}});
    // The king comes near the pawn; d1 is three files away.
    expect_proposals(all, uci(start, "e1d2"), {});
    const Board near = fen("4k3/8/8/8/8/8/P7/2K5 w - - 0 1");
    // On b1 the king touches a2, so it both supports the pawn and escorts it. The pawn itself does
    // not move, hence no advance reason.
    expect_proposals(run("passed_pawn_advance", near), uci(near, "c1b1"),
                     {{"supports_passed_pawn", 0.7 * B}, {"king_escorts_pawn", 0.8 * B}});
}

TEST(PlanContinuationTest, BlockadeSupportCountsAnyPieceOfTheSide) {
    // The knight on d6 blockades d5 and is guarded by the c5 pawn, whatever moves.
    const Board b = fen("7k/8/3N4/2Pp4/8/8/8/4K3 w - - 0 1");
    const auto all = run("blockade", b);
    // Every legal move is checked, so king and knight moves are covered too. Pushing c5 to c6 is
    // the one exception, because the pawn then no longer guards d6. When the knight leaves, the
    // pawn still covers the blockade square and the support stays.
    for (Move m : b.legal_moves()) {
        if (m == uci(b, "c5c6")) {
            expect_proposals(all, m, {});
        } else {
            expect_proposals(all, m, {{"supports_blockade", B}});
        }
    }
    // Target squares: c7 comes under fire from the knight on b5 or e8.
    const auto targeted = run("blockade", b, plan_for("blockade", chess::square_bb(Square::C7)));
    expect_proposals(targeted, uci(b, "d6b5"), {{"supports_blockade", B}, {"pressures_target", 0.8 * B}});
    expect_proposals(targeted, uci(b, "d6e8"), {{"supports_blockade", B}, {"pressures_target", 0.8 * B}});
    // From f5 the knight does not reach c7, so the target reason drops out while the blockade
    // reason, owed to the c5 pawn, remains.
    expect_proposals(targeted, uci(b, "d6f5"), {{"supports_blockade", B}});
}

TEST(PlanContinuationTest, RookPlansOnFilesAndRanks) {
    // Three rooks: a1, h1 and c3. Only the first other rook in square order counts.
    const Board three = fen("4k3/8/8/8/8/2R5/4K3/R6R w - - 0 1");
    const auto doubled = run("doubled_rooks", three);
    expect_proposals(doubled, uci(three, "c3c1"), {{"doubles_on_rank", B}});
    expect_proposals(doubled, uci(three, "h1h3"), {});  // c3 shares rank 3, but a1 is the other rook
    expect_proposals(doubled, uci(three, "a1a3"), {});  // for a1 the other rook is h1
    // Here a1 is the first other rook and shares the file, which is worth more than sharing a
    // rank: 1.2 * B against B.
    expect_proposals(doubled, uci(three, "c3a3"), {{"doubles_on_file", 1.2 * B}});
    // With a single rook there is no partner to double with, so the whole list must be empty, not
    // just the entry for one move.
    EXPECT_TRUE(run("doubled_rooks", fen("4k3/8/8/8/8/8/8/R3K3 w - - 0 1")).empty());

    const Board files = fen("4k3/8/8/8/8/8/3P4/R2QK2R w - - 0 1");
    // Control is judged before the move. The b- and f-files have no pawns either, but no rook or
    // queen stands on them yet, so a1b1 and h1f1 earn nothing, while a5 and a4 lie on the a-file
    // that the rook already holds.
    const auto control = run("file_control", files);
    // a and h are controlled; d holds a white pawn.
    expect_proposals(control, uci(files, "a1a5"), {{"reinforces_file", B}});
    expect_proposals(control, uci(files, "h1f1"), {});
    // The queen reinforces a file just as a rook does.
    expect_proposals(control, uci(files, "d1a4"), {{"reinforces_file", B}});
    expect_proposals(control, uci(files, "a1b1"), {});
    // A rook that stays on its own controlled file also counts as reinforcing it, though it brings
    // no new piece there.
    const Board pair = fen("4k3/8/8/8/8/8/8/R2RK3 w - - 0 1");
    expect_proposals(run("file_control", pair), uci(pair, "a1a4"), {{"reinforces_file", B}});
    expect_proposals(run("file_control", pair), uci(pair, "d1d4"),
                     {{"reinforces_file", B}});  // no other rook on the d-file
    const Board stacked = fen("4k3/8/8/8/8/3R4/8/R3K3 w - - 0 1");
    // The rook on d3 already controls the d-file, so the arriving rook both reinforces it and
    // doubles on it. The second reason needs that other rook on the file.
    expect_proposals(run("file_control", stacked), uci(stacked, "a1d1"),
                     {{"reinforces_file", B}, {"doubles_rooks", 1.2 * B}});
}

TEST(PlanContinuationTest, SquareAndPawnPlans) {
    const Board b = fen("4k3/8/8/8/P7/8/1P5P/1NB1K3 w - - 0 1");
    const auto prophylaxis = run("prophylaxis", b);
    expect_proposals(prophylaxis, uci(b, "h2h3"), {{"prophylactic_pawn", 0.7 * B}});
    expect_proposals(prophylaxis, uci(b, "a4a5"), {});  // a5 is the fifth rank
    // The knight here and the king below earn the same reason and boost, so it is not tied to one
    // kind of piece.
    expect_proposals(prophylaxis, uci(b, "b1d2"), {{"controls_invasion", 0.8 * B}});
    expect_proposals(prophylaxis, uci(b, "e1f2"), {{"controls_invasion", 0.8 * B}});

    const auto centre = run("centralization", b);
    // f4 lies beside the central square e4 and gets the reduced boost. c3 only touches d4
    // diagonally and gets nothing.
    expect_proposals(centre, uci(b, "c1f4"), {{"near_center", 0.7 * B}});
    expect_proposals(centre, uci(b, "b1c3"), {});
    expect_proposals(centre, uci(b, "e1d2"), {});  // kings do not centralize
    const Board knight = fen("4k3/8/8/8/8/5N2/8/4K3 w - - 0 1");
    // e5 is itself a central square, so the full boost applies in place of the reduced one.
    expect_proposals(run("centralization", knight), uci(knight, "f3e5"), {{"centralizes", B}});

    const Board pawns = fen("4k3/8/8/8/2P1P3/8/3P4/4K3 w - - 0 1");
    // White's break is a step to the fifth rank: the e-pawn gets the full boost and the c-pawn the
    // flank rate. The double step d2d4 ends on the fourth rank and is no break, though it is on a
    // central file.
    const auto breaks = run("pawn_break", pawns);
    expect_proposals(breaks, uci(pawns, "e4e5"), {{"central_break", B}});
    expect_proposals(breaks, uci(pawns, "c4c5"), {{"flank_break", 0.8 * B}});
    expect_proposals(breaks, uci(pawns, "d2d4"), {});
    const Board black = fen("4k3/3p4/8/5p2/8/8/8/4K3 b - - 0 1");
    // Black mirrors White: f5f4 reaches the fourth rank, which is Black's fifth, while d7d5
    // corresponds to d2d4 and earns nothing.
    expect_proposals(run("pawn_break", black), uci(black, "f5f4"), {{"flank_break", 0.8 * B}});
    expect_proposals(run("pawn_break", black), uci(black, "d7d5"), {});

    const Board outpost = fen("4k3/8/8/8/8/5N2/8/4KB2 w - - 0 1");
    // No black pawns are left, so no pawn can challenge any square and only the rank decides: g5
    // and b5 on the fifth count, d4 on the fourth does not. Knight and bishop are treated alike.
    const auto occupy = run("outpost_occupation", outpost);
    expect_proposals(occupy, uci(outpost, "f3g5"), {{"occupies_outpost", 1.2 * B}});
    expect_proposals(occupy, uci(outpost, "f1b5"), {{"occupies_outpost", 1.2 * B}});
    expect_proposals(occupy, uci(outpost, "f3d4"), {});
}

}  // namespace
}  // namespace ostrimel::plans
