/*
 * Checks how positions are sorted into endgame kinds and how material is counted. Both tests walk
 * a table of FEN strings and compare the library's answers with values worked out by hand. The
 * second also holds the separate counting functions against each other, so a change to one scale
 * that misses another shows up here.
 */
#include "positional/material.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ostrimel::positional {
namespace {

using chess::Board;

TEST(Material, EndgameKindFollowsTheRemainingPieces) {
    struct Case {
        std::string fen;
        bool is_endgame;
        bool is_pawn_endgame;
        std::optional<std::string_view> type;
    };
    // Material here is the sum of both sides in pawns: two queens, a knight and a rook make 9 + 9
    // + 3 + 5 = 26, a queen and a bishop 9 + 3 = 12. With both queens gone, even nearly full
    // armies count as an endgame.
    const Case cases[] = {
        {"4k3/pppp4/8/8/8/8/PPPP4/4K3 w - - 0 1", true, true, "pawn"},
        {"3rk3/p7/8/8/8/8/P7/3RK3 w - - 0 1", true, false, "rook"},
        {"2b1k3/8/8/8/8/8/8/2N1K3 w - - 0 1", true, false, "minor"},
        {"3qk3/8/8/8/8/8/8/3QK3 w - - 0 1", true, false, "queen"},
        {"r1b1k3/8/8/8/8/8/8/R1B1K3 w - - 0 1", true, false, "mixed"},
        {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1", true, false, "mixed"},  // no queens at all
        {"3qk1n1/8/8/8/8/8/8/3QK2R w - - 0 1", false, false, std::nullopt},                  // material 26
        {"3bk3/8/8/8/8/8/8/3QK3 w - - 0 1", true, false, "mixed"},                           // material 12
        {std::string(chess::STARTING_FEN), false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const EndgameInfo info = detect_endgame(Board::from_fen_or_throw(c.fen));
        EXPECT_EQ(info.is_endgame, c.is_endgame) << c.fen;
        EXPECT_EQ(info.is_pawn_endgame, c.is_pawn_endgame) << c.fen;
        EXPECT_EQ(info.endgame_type, c.type) << c.fen;
    }
}

// The two scales of material, on the same positions: centipawns for the
// classifiers and the plan memory, whole pawns for the harmonics and the
// assessment (SideMaterial::points agrees with the latter).
TEST(Material, CentipawnsAndPawnsOfEachSide) {
    struct Case {
        std::string fen;
        chess::Color side;
        int cp;
        int pawns;
    };
    // In the start position the sum is 800 + 640 + 660 + 1000 + 900 = 4000 centipawns, or 8 + 6 +
    // 6 + 10 + 9 = 39 pawns.
    const Case cases[] = {
        {std::string(chess::STARTING_FEN), chess::Color::White, 8 * 100 + 2 * 320 + 2 * 330 + 2 * 500 + 900, 39},
        {std::string(chess::STARTING_FEN), chess::Color::Black, 4000, 39},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", chess::Color::White, 0, 0},
        {"r3k3/pp6/8/8/8/8/8/1N2K2Q w - - 0 1", chess::Color::White, 320 + 900, 12},
        {"r3k3/pp6/8/8/8/8/8/1N2K2Q w - - 0 1", chess::Color::Black, 500 + 200, 7},
        {"4k3/8/8/8/8/8/5B2/4K3 b - - 0 1", chess::Color::White, 330, 3},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(c.fen);
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(material_cp(board, c.side), c.cp);
        EXPECT_EQ(material_in_pawns(board, c.side), c.pawns);
        EXPECT_EQ(side_material(board, c.side).points(), c.pawns);
        // The balance is White minus Black whichever side the row names: with the queen and knight
        // against rook and two pawns, 1220 - 700 = 520.
        EXPECT_EQ(material_balance_cp(board),
                  material_cp(board, chess::Color::White) - material_cp(board, chess::Color::Black));
    }
}

}  // namespace
}  // namespace ostrimel::positional
