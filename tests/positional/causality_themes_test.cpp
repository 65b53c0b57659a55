// Theme detection of the causality matcher: the pattern tests, the themes of
// a position and the themes a move carries out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chess/board.h"
#include "positional/causality_themes.h"
#include "positional/detail/causality_themes.h"

namespace ostrimel::positional {
namespace {

using chess::Board;
using chess::Color;
using chess::Move;
using chess::Square;

Board fen(const std::string& text) { return Board::from_fen_or_throw(text); }
Square square(const char* name) { return *chess::parse_square(name); }

Move uci(const Board& board, const char* text) {
    const auto parsed = board.parse_uci(text);
    if (!parsed) throw std::invalid_argument(parsed.message);
    return *parsed.move;
}

std::vector<std::string> theme_names(const std::vector<ThemeMatch>& matches) {
    std::vector<std::string> names;
    for (const auto& m : matches) names.push_back(m.theme);
    return names;
}

// --- Pattern tests ---------------------------------------------------------

TEST(CausalityPatternTest, KnightSquareQualityFavoursCentreAndOutposts) {
    const Board empty = fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    const Board guarded = fen("4k3/3p4/8/8/8/8/8/4K3 w - - 0 1");  // d7 keeps e6 from being an outpost
    const struct {
        const Board* board;
        const char* square;
        double expected;
    } cases[] = {
        {&empty, "a1", -0.2},          {&empty, "b1", -0.157142857},      {&empty, "g1", -0.157142857},
        {&empty, "h3", -0.114285714},  {&empty, "c3", 0.171428571},       {&empty, "f3", 0.171428571},
        {&empty, "e4", 0.257142857},   {&empty, "e5", 0.257142857 + 0.4},  // outpost
        {&guarded, "e6", 0.214285714},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(detail::knight_square_quality(*c.board, square(c.square), Color::White), c.expected, 1e-6)
            << c.square;
    }
}

TEST(CausalityPatternTest, PawnStormAndMinorityAttack) {
    // Two White pawns on ranks 5+ within two files of the king on g8.
    EXPECT_TRUE(detail::detect_pawn_storm(fen("6k1/8/8/5PP1/8/8/8/4K3 w - - 0 1"), Color::White));
    // One is too few; pawns on the fourth rank are not advanced.
    EXPECT_FALSE(detail::detect_pawn_storm(fen("6k1/8/8/6P1/5P2/8/8/4K3 w - - 0 1"), Color::White));
    // Black storms downward.
    EXPECT_TRUE(detail::detect_pawn_storm(fen("4k3/8/8/8/1pp5/8/8/1K6 b - - 0 1"), Color::Black));

    // Fewer queenside pawns than the opponent, but at least one.
    EXPECT_TRUE(detail::detect_minority_attack(fen("4k3/ppp5/8/8/8/8/1P6/4K3 w - - 0 1"), Color::White));
    EXPECT_FALSE(detail::detect_minority_attack(fen("4k3/ppp5/8/8/8/8/8/4K3 w - - 0 1"), Color::White));
    EXPECT_FALSE(detail::detect_minority_attack(fen("4k3/pp6/8/8/8/8/PP6/4K3 w - - 0 1"), Color::White));
    EXPECT_TRUE(detail::detect_minority_attack(fen("4k3/p7/8/8/8/8/PP6/4K3 b - - 0 1"), Color::Black));
}

TEST(CausalityPatternTest, HarmonySpaceAndWeakSquares) {
    // Rooks on a1 and b1 see each other both ways.
    EXPECT_DOUBLE_EQ(detail::calculate_piece_harmony(fen("4k3/8/8/8/8/8/8/RR2K3 w - - 0 1"), Color::White), 1.0);
    EXPECT_DOUBLE_EQ(detail::calculate_piece_harmony(fen("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"), Color::White), 0.5);
    EXPECT_DOUBLE_EQ(detail::calculate_piece_harmony(fen("4k3/8/8/8/8/3N4/8/R3K3 w - - 0 1"), Color::White), 0.0);

    // Start position: nothing reaches the enemy half. A knight on e5 attacks
    // d7, f7, c6, g6 in it (and d3, f3, c4, g4 outside).
    const Board start;
    EXPECT_EQ(detail::calculate_space(start, Color::White), 0);
    EXPECT_EQ(detail::calculate_space(fen("4k3/8/8/4N3/8/8/8/4K3 w - - 0 1"), Color::White), 4);

    // No pawns and no bishop: the whole shade is weak; a bishop of the shade
    // covers it; pawns cover the squares they attack.
    EXPECT_EQ(chess::popcount(detail::get_weak_color_squares(fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1"), Color::White, true)),
              32);
    EXPECT_EQ(detail::get_weak_color_squares(fen("4k3/8/8/8/8/8/8/4KB2 w - - 0 1"), Color::White, true), 0u);
    EXPECT_EQ(
        chess::popcount(detail::get_weak_color_squares(fen("4k3/8/8/8/8/8/8/4KB2 w - - 0 1"), Color::White, false)),
        32);
    // e2 attacks d3 and f3, both light.
    const auto weak = detail::get_weak_color_squares(fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"), Color::White, true);
    EXPECT_FALSE(chess::contains(weak, square("d3")));
    EXPECT_TRUE(chess::contains(weak, square("d5")));
    EXPECT_EQ(chess::popcount(weak), 30);
}

TEST(CausalityPatternTest, BatteryAndProphylaxisLookAtTheTrialPosition) {
    // Qd1-d3 shares rank 3 with the rook on a3.
    const Board b = fen("4k3/8/8/8/8/R7/8/3QK3 w - - 0 1");
    EXPECT_TRUE(detail::creates_battery(b, uci(b, "d1d3"), Color::White));
    EXPECT_FALSE(detail::creates_battery(b, uci(b, "d1d2"), Color::White));
    // A battery that already stood counts too.
    EXPECT_TRUE(detail::creates_battery(b, uci(b, "d1a4"), Color::White));  // queen and rook share the a-file
    // No queen after the move.
    const Board no_queen = fen("4k3/8/8/8/8/R7/8/4K3 w - - 0 1");
    EXPECT_FALSE(detail::creates_battery(no_queen, uci(no_queen, "a3a4"), Color::White));

    // The knight on e5 is attacked by the pawn on d6: Nb2-d3 defends it, Nb2-a4 does not.
    const Board p = fen("4k3/8/3p4/4N3/8/8/1N6/4K3 w - - 0 1");
    EXPECT_TRUE(detail::is_prophylactic(p, uci(p, "b2d3"), Color::White));
    EXPECT_FALSE(detail::is_prophylactic(p, uci(p, "b2a4"), Color::White));
    EXPECT_FALSE(detail::is_prophylactic(p, Move(Square::H8, Square::H7), Color::White));  // empty origin
}

// --- Position themes -------------------------------------------------------

TEST(CausalityPositionThemesTest, StartPositionHasBatteryAndKnightThemesOnly) {
    EXPECT_EQ(detect_position_themes(Board()), (ThemeSet{"battery_formation", "knight_maneuver", "piece_regrouping"}));
}

struct PositionCase {
    const char* name;
    const char* fen;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(CausalityPositionThemesTest, RulesThatStopAtTheFirstPieceAndThresholds) {
    const PositionCase cases[] = {
        {"rook on a fully open file", "4k3/pp3ppp/8/8/8/8/PP3PPP/3R2K1 w - - 0 1", {"file_control", "rook_lift"}, {}},
        {"first rook's file still holds an opponent pawn",
         "4k3/p4ppp/8/8/8/8/1P3PPP/R2R2K1 w - - 0 1",
         {"file_control"},
         {"rook_lift", "doubled_rooks"}},
        {"rooks on one file", "4k3/8/8/8/8/8/3R4/3R2K1 w - - 0 1", {"doubled_rooks"}, {}},
        {"first passed pawn a3 decides",
         "4k3/8/1P6/8/8/P7/8/4K3 w - - 0 1",
         {"passed_pawn_advance"},
         {"passed_pawn_creation"}},
        {"passed pawn on the sixth",
         "4k3/8/1P6/8/8/8/8/4K3 w - - 0 1",
         {"passed_pawn_advance", "passed_pawn_creation"},
         {}},
        {"black passed pawn on the third",
         "4k3/8/8/8/8/1p6/8/4K3 b - - 0 1",
         {"passed_pawn_advance", "passed_pawn_creation"},
         {}},
        {"20 pieces in harmony", "4k3/pppppppp/8/8/8/8/PPPPPPPP/RR2K3 w - - 0 1", {"piece_harmony"}, {}},
        {"19 pieces never in harmony", "4k3/ppppppp1/8/8/8/8/PPPPPPPP/RR2K3 w - - 0 1", {}, {"piece_harmony"}},
        {"white piece behind a black passed pawn",
         "7k/8/8/3N4/3p4/8/8/K7 w - - 0 1",
         {"blockade", "outpost_occupation"},
         {}},
        {"piece in front of the pawn is no blockade", "7k/8/8/8/3p4/3N4/8/K7 w - - 0 1", {}, {"blockade"}},
        {"in check", "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", {"prophylaxis"}, {}},
        {"two minor pieces on the extended centre", "4k3/8/8/8/2B5/5N2/8/4K3 w - - 0 1", {"centralization"}, {}},
        {"rook and knight on the king zone", "7k/8/8/5N2/8/8/8/4K1R1 w - - 0 1", {"king_attack"}, {}},
        {"space against nothing", "4k3/8/8/4N3/8/8/8/4K3 w - - 0 1", {"space_advantage"}, {}},
        {"bishop facing a shade without bishop or pawns",
         "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1",
         {"color_complex_attack"},
         {}},
    };
    for (const auto& c : cases) {
        const ThemeSet themes = detect_position_themes(fen(c.fen));
        for (const auto& t : c.present) EXPECT_TRUE(themes.count(t)) << c.name << ": missing " << t;
        for (const auto& t : c.absent) EXPECT_FALSE(themes.count(t)) << c.name << ": unexpected " << t;
    }
}

// --- Move themes -----------------------------------------------------------

TEST(CausalityMoveThemesTest, KnightDevelopmentFromTheStart) {
    const Board start;
    const std::vector<ThemeMatch> expected = {
        {"knight_maneuver", 0.7, "Knight improving position"},
        {"piece_regrouping", 0.6, "Piece repositioning"},
        {"piece_regrouping", 0.5, "Piece repositioning"},
    };
    EXPECT_EQ(detect_move_themes(start, uci(start, "g1f3")), expected);
}

struct MoveCase {
    const char* fen;
    const char* move;
    std::vector<std::string> themes;  // in detection order
};

TEST(CausalityMoveThemesTest, ThemesInDetectionOrder) {
    const MoveCase cases[] = {
        // Pawn to the c-file: queenside, toward a king on files a to e, central space.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "c2c4",
         {"minority_attack", "pawn_storm", "space_advantage"}},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
         "c7c5",
         {"minority_attack", "pawn_storm", "space_advantage"}},
        {"6k1/pp6/8/8/8/8/2P5/6K1 w - - 0 1", "c2c4", {"minority_attack", "space_advantage"}},
        // Rook lift from the first rank onto an open file next to the other rook.
        {"4k3/8/8/8/8/8/8/R2RK3 w - - 0 1", "a1a3", {"file_control", "rook_lift"}},
        {"6k1/8/8/8/8/R7/8/3R2K1 w - - 0 1", "a3d3", {"file_control", "doubled_rooks"}},
        // A knight onto the square behind a black passed pawn, which is d5 for d4.
        {"7k/8/1N6/8/3p4/8/8/K7 w - - 0 1",
         "b6d5",
         {"outpost_occupation", "knight_maneuver", "piece_regrouping", "piece_regrouping", "blockade",
          "centralization"}},
        // The square in front of the pawn is no blockade square.
        {"7k/8/8/8/1N1p4/8/8/K7 w - - 0 1", "b4d3", {"piece_regrouping"}},
        // Black lifts its rook downward.
        {"r3k3/8/8/8/8/8/8/4K3 b - - 0 1", "a8a4", {"file_control", "rook_lift"}},
        // Taking the d5 pawn frees the c4 pawn.
        {"4k3/8/8/3p4/2P1P3/8/8/4K3 w - - 0 1", "e4d5", {"passed_pawn_creation", "pawn_storm", "space_advantage"}},
        // Pushing a passed pawn.
        {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", "a2a4", {"passed_pawn_advance", "minority_attack"}},
    };
    for (const auto& c : cases) {
        const Board board = fen(c.fen);
        EXPECT_EQ(theme_names(detect_move_themes(board, uci(board, c.move))), c.themes) << c.fen << " " << c.move;
    }
}

TEST(CausalityMoveThemesTest, ReasonsNameTheDestination) {
    const Board b = fen("6k1/8/8/8/8/R7/8/3R2K1 w - - 0 1");
    const auto themes = detect_move_themes(b, uci(b, "a3d3"));
    ASSERT_EQ(themes.size(), 2u);
    EXPECT_EQ(themes[0].reason, "Rook to d-file");
    EXPECT_EQ(themes[1], (ThemeMatch{"doubled_rooks", 0.95, "Doubled rooks on d-file"}));

    const Board lift = fen("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    EXPECT_EQ(detect_move_themes(lift, uci(lift, "a1a4"))[1].reason, "Rook lift to rank 4");
    const Board outpost = fen("7k/8/1N6/8/8/8/8/K7 w - - 0 1");
    EXPECT_EQ(detect_move_themes(outpost, uci(outpost, "b6d5"))[0].reason, "Outpost on d5");
}

TEST(CausalityMoveThemesTest, BadMovesGiveNoThemesAndTheBoardIsUnchanged) {
    const Board start;
    EXPECT_TRUE(detect_move_themes(start, Move(Square::E4, Square::E5)).empty());  // empty origin
    EXPECT_TRUE(detect_move_themes(start, Move(Square::E7, Square::E5)).empty());  // opponent's piece
    EXPECT_TRUE(detect_move_themes(start, Move(Square::G1, Square::G3)).empty());  // not a knight move

    const Board before = fen("7k/8/1N6/8/3p4/8/8/K7 w - - 0 1");
    const Board copy = before;
    (void)detect_move_themes(before, uci(before, "b6d5"));
    (void)detect_position_themes(before);
    EXPECT_EQ(before.fen(), copy.fen());
    EXPECT_TRUE(before.move_stack().empty());
}

}  // namespace
}  // namespace ostrimel::positional
