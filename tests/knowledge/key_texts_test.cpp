/*
 * Pins down the exact texts under which positions are stored and looked up, since a key spelled
 * differently would miss its row. One test plays moves from the start and compares three spellings
 * of the resulting position. The other reads positions from FEN and compares the text for one
 * side's pawns and king with the shorter text for the pawns alone.
 */
#include <gtest/gtest.h>

#include "chess/board.h"
#include "knowledge/personality_db.h"

namespace ostrimel::knowledge {
namespace {

using chess::Board;
using chess::Color;

Board after(std::initializer_list<std::string_view> sans) {
    Board board;
    for (const auto san : sans) board.push_san(san);
    return board;
}

TEST(KeyTexts, EnPassantFieldOnlyWhenACaptureIsLegal) {
    struct Case {
        Board board;
        std::string four_field;
        std::string hash;
        std::string full;
    };
    // After e4 no black pawn can take on e3, so the field is a dash. After e5 d5 the pawn on e5
    // can take on d6, so the square is written.
    const Case cases[] = {
        {after({"e4"}), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR_b_KQkq_-",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {after({"e4", "Nf6", "e5", "d5"}), "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6",
         "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR_w_KQkq_d6",
         "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(four_field_fen(c.board), c.four_field);
        EXPECT_EQ(fen_hash(c.board), c.hash);
        EXPECT_EQ(full_fen(c.board), c.full);
    }
}

TEST(KeyTexts, StructureHashSortsPawnSquaresAsTexts) {
    struct Case {
        std::string fen;
        Color side;
        std::string structure;
    };
    // The side is chosen apart from the side to move: the first cases describe Black with White to
    // move.
    const Case cases[] = {
        {"6k1/pp3ppp/2p1p3/3p4/8/8/8/6K1 w - - 0 1", Color::Black, "a7b7c6d5e6f7g7h7_g8"},
        {"6k1/p1p2ppp/1p2p3/3p4/8/8/8/6K1 w - - 0 1", Color::Black, "a7b6c7d5e6f7g7h7_g8"},
        {"rnbqkb1r/pp3ppp/2p1pn2/3p4/8/8/8/4K3 w kq - 0 1", Color::Black, "a7b7c6d5e6f7g7h7_e8"},
        // Square order would give h2 before a7; text order puts a7 first.
        {"4k3/P7/8/8/8/8/7P/4K3 w - - 0 1", Color::White, "a7h2_e1"},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", Color::White, "_e1"},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(c.fen);
        EXPECT_EQ(structure_hash(board, c.side), c.structure) << c.fen;
        // The pawn text is the part before the underscore; for "_e1", a side without pawns, that
        // is an empty text.
        EXPECT_EQ(pawn_hash(board, c.side), c.structure.substr(0, c.structure.find('_'))) << c.fen;
    }
}

}  // namespace
}  // namespace ostrimel::knowledge
