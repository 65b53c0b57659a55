/*
 * Runs detect_endgame over a table of positions and checks both flags and the type name, which is
 * absent when the position is not an endgame.
 */
#include "analysis/material.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ostrimel::analysis {
namespace {

using chess::Board;

TEST(Material, EndgameKindFollowsTheRemainingPieces) {
    struct Case {
        std::string fen;
        bool is_endgame;
        bool is_pawn_endgame;
        std::optional<std::string_view> type;
    };
    // The totals noted beside the rows count a queen as 9, a rook as 5 and a minor piece as 3 for
    // both sides together: 9+5 and 9+3 make 26, while 9 and 3 make 12. The row without queens
    // still holds 44 in rooks and minor pieces, so there the missing queens alone make it an
    // endgame.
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

}  // namespace
}  // namespace ostrimel::analysis
