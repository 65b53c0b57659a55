// Core rules: FEN in and out, legal moves, make and take back, notation,
// repetition and claims, keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "chess/board.h"
#include "chess/perft.h"
#include "chess/polyglot.h"

namespace ostrimel::chess {
namespace {

// One position with the number of move sequences of length 1, 2 and 3. The start position has 20
// first moves with 20 replies to each, hence 400 at depth 2. The MoveTests case walks the same
// table, so a new row widens that check too.
struct PerftCase {
    const char* fen;
    std::uint64_t d1, d2, d3;
};

// The standard positions that exercise castling, en passant, promotion and pins.
const PerftCase PERFT_CASES[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 20, 400, 8902},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 48, 2039, 97862},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 14, 191, 2812},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 6, 264, 9467},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 6, 264, 9467},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 44, 1486, 62379},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 46, 2079, 89890},
};

// The three depths share one board, so a move that perft failed to take back would spoil the next
// count. The FEN comparison at the end catches the same fault after the last depth.
TEST(Perft, KnownCountsToDepthThree) {
    for (const auto& c : PERFT_CASES) {
        Board b = Board::from_fen_or_throw(c.fen);
        EXPECT_EQ(perft(b, 1), c.d1) << c.fen;
        EXPECT_EQ(perft(b, 2), c.d2) << c.fen;
        EXPECT_EQ(perft(b, 3), c.d3) << c.fen;
        EXPECT_EQ(b.fen(), Board::from_fen_or_throw(c.fen).fen()) << "perft must restore the board";
    }
}

// Fixes the order of legal_moves: by origin square, then by target square, then by promotion piece
// as queen, rook, bishop, knight.
TEST(LegalMoves, FollowTheDocumentedOrder) {
    // White pawn on b7 promotes by push and by capture; knight and king moves too.
    const Board b = Board::from_fen_or_throw("r3k3/1P6/8/8/8/8/8/R3K1N1 w Q - 0 1");
    const MoveList moves = b.legal_moves();
    std::vector<std::string> uci;
    for (Move m : moves) uci.push_back(m.uci());
    // A move that is missing gets the index one past the end, so it fails as the left side of a
    // "less than" check but not as the right side.
    const auto pos = [&](const std::string& s) { return std::find(uci.begin(), uci.end(), s) - uci.begin(); };
    for (std::size_t i = 1; i < uci.size(); ++i) {
        const Move a = moves[static_cast<int>(i - 1)];
        const Move c = moves[static_cast<int>(i)];
        // Equal targets are allowed because the four promotions on one square differ only in the
        // piece.
        ASSERT_TRUE(a.from() < c.from() || (a.from() == c.from() && a.to() <= c.to())) << uci[i - 1] << " " << uci[i];
    }
    EXPECT_LT(pos("e1c1"), pos("e1d1"));  // castling sorts with the king's moves
    EXPECT_EQ(pos("b7a8r"), pos("b7a8q") + 1);
    EXPECT_EQ(pos("b7a8b"), pos("b7a8q") + 2);
    EXPECT_EQ(pos("b7a8n"), pos("b7a8q") + 3);
    // Both moves start on b7, so the target decides, and a8 comes before b8.
    EXPECT_LT(pos("b7a8n"), pos("b7b8q"));
    EXPECT_EQ(b.legal_move_count(), moves.size());
}

TEST(Fen, RoundTripsAndNormalises) {
    // A null second string means the text must come back unchanged. The counter rows show both
    // limits: a halfmove clock of -1 becomes 0 and 2000000 becomes 1000000, while a move number of
    // 0 becomes 1 and "+5" is read as 5.
    const std::pair<const char*, const char*> cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 3 17", nullptr},
        // en passant kept only when a capture is legal
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", nullptr},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2",
         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        // the capturing pawn is pinned along the rank
        {"8/8/8/K2pP2q/8/8/8/7k w - d6 0 2", "8/8/8/K2pP2q/8/8/8/7k w - - 0 2"},
        // rights whose rook or king is away are dropped
        {"r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1"},
        // en-passant square on a wrong rank or without a pawn in front is dropped
        {"4k3/8/8/8/4P3/8/8/4K3 b - e4 0 1", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"},
        {"4k3/8/8/3p4/8/8/8/4K3 w - e6 0 1", "4k3/8/8/3p4/8/8/8/4K3 w - - 0 1"},
        // counters left out take their defaults; counters out of range are held to it
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 7", "4k3/8/8/8/8/8/8/4K2R w K - 7 1"},
        {"4k3/8/8/8/8/8/8/4K2R w K - -1 0", "4k3/8/8/8/8/8/8/4K2R w K - 0 1"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 99999999999999999999", "4k3/8/8/8/8/8/8/4K2R w K - 0 1000000"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 2000000 +5", "4k3/8/8/8/8/8/8/4K2R w K - 1000000 5"},
    };
    for (const auto& [in, out] : cases) {
        const FenParse parsed = Board::from_fen(in);
        // Has to stop the test on failure, since the next line dereferences the board.
        ASSERT_TRUE(parsed) << in << ": " << parsed.error;
        EXPECT_EQ(parsed.board->fen(), out ? out : in);
    }
}

// Each reason is a fragment that the error text must contain, so a message can be reworded around
// it; a null reason marks a text that must parse. "44" fills its eight squares and is still
// refused for its adjacent digits. The promotion rows go by what eight pawns can yield: sixteen
// queens would take fifteen promotions, and nine pawns are already one too many. In the last row
// the rook on h8 attacks the king on e8 while White is to move.
TEST(Fen, RejectsMalformedWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "4 to 6 fields"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", "4 to 6 fields"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 x", "4 to 6 fields"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1", "ranks"},
        {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "'9'"},
        {"rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "8 squares"},
        {"rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "digits"},
        {"rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "piece letter"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", "side to move"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQxq - 0 1", "castling"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 1", "en-passant"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x 1", "halfmove"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 -", "move number"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1e3", "move number"},
        {"rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1", "no black king"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w kq - 0 1", "more than one white king"},
        {"4k3/8/8/8/8/8/8/P3K3 w - - 0 1", "first or last rank"},
        {"QQQQQQQQ/QQQQQQQQ/8/8/8/8/8/4K2k w - - 0 1", "more white pieces than promotions"},
        {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", "more black pieces than promotions"},
        {"4k3/8/8/8/8/8/8/4K2R w - - 0 1 ", nullptr},  // trailing blank is fine
        {"4k3/8/8/8/8/8/8/4K2R\tw - - 0 1\r\n", nullptr},
        {"4k3/8/8/8/8/8/8/4K2R w - - 0 1\x01", "unexpected character"},
        {"4k2R/8/8/8/8/8/8/4K3 w - - 0 1", "not to move is in check"},
    };
    for (const auto& [fen, reason] : cases) {
        const FenParse parsed = Board::from_fen(fen);
        if (!reason) {
            EXPECT_TRUE(parsed) << fen;
            continue;
        }
        ASSERT_FALSE(parsed) << fen;
        EXPECT_NE(parsed.error.find(reason), std::string::npos) << fen << " -> " << parsed.error;
    }
    EXPECT_THROW(Board::from_fen_or_throw("nonsense"), std::invalid_argument);
}

// Plays a line with plain captures, an en passant capture (dxc6) and a promotion that takes a rook
// on its home square (bxa8=Q), then undoes it on a copy. The copy must carry the full history, and
// emptying it must leave the original untouched.
TEST(MakeTakeBack, RestoresEverythingAndKeepsHistoryInCopies) {
    Board b;
    const std::string start = b.fen();
    const std::uint64_t key = b.hash();
    for (const char* san : {"e4", "d5", "exd5", "c5", "dxc6", "Nf6", "cxb7", "Bd7", "bxa8=Q", "Qc8", "Qxb8"}) {
        b.push_san(san);
        // The key kept up move by move must equal the key of a board read afresh from the FEN.
        // Checking after each move names the one whose update went wrong.
        EXPECT_EQ(b.hash(), Board::from_fen_or_throw(b.fen()).hash()) << "incremental key after " << san;
    }
    Board copy = b;
    EXPECT_EQ(copy.move_stack().size(), 11u);
    EXPECT_EQ(copy.root().fen(), start);
    // The root is the position before the first move, so it has no moves of its own.
    EXPECT_TRUE(copy.root().move_stack().empty());
    while (!copy.move_stack().empty()) copy.pop();
    EXPECT_EQ(copy.fen(), start);
    EXPECT_EQ(copy.hash(), key);
    EXPECT_EQ(b.move_stack().size(), 11u) << "the original keeps its history";
    // With no move left, pop throws instead of leaving the board as it was.
    EXPECT_THROW(copy.pop(), std::out_of_range);

    // Taking back restores the side to move even after set_turn().
    Board t;
    t.push_san("e4");
    // After e4 it is Black's turn, and this gives it back to White. A pop that merely flipped the
    // side would end with Black to move, so the earlier side has to be restored from what was
    // saved.
    t.set_turn(Color::White);
    t.pop();
    EXPECT_EQ(t.fen(), start);

    Board n;
    // A null move passes the turn and advances the halfmove clock from 0 to 1. The move number
    // stays 1, because it rises only after Black's turn.
    n.push(Move::null());
    EXPECT_EQ(n.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 1 1");
    EXPECT_EQ(n.pop(), Move::null());
    EXPECT_EQ(n.fen(), start);
}

// Takes each row both ways: the UCI text gives a move whose SAN must match, and that SAN must
// parse back to the same move. The rows cover the least text that tells two pieces apart: the file
// for rooks on a1 and h1 (Rhf1), the rank for rooks on a1 and a4 (R1a2), and both for the knight
// on c3, which shares its file with the one on c7 and its rank with the one on e3 (Nc3d5).
TEST(Notation, SanWritesWhatPgnExpects) {
    const struct {
        const char* fen;
        const char* uci;
        const char* san;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", "O-O-O"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", "Rxa8+"},
        {"6k1/5ppp/8/8/8/8/8/R3K3 w Q - 0 1", "a1a8", "Ra8#"},
        {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "h1f1", "Rhf1"},
        {"4k3/8/8/8/R7/8/8/R3K3 w Q - 0 1", "a1a2", "R1a2"},
        {"7k/2N5/8/8/8/2N1N3/8/4K3 w - - 0 1", "c3d5", "Nc3d5"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", "b8=Q+"},
        {"2r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7c8n", "bxc8=N"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", "exd6"},
        // the pinned knight does not need telling apart
        {"4k3/8/8/8/4r3/8/4N3/2N1K3 w - - 0 1", "c1d3", "Nd3"},
    };
    for (const auto& c : cases) {
        const Board b = Board::from_fen_or_throw(c.fen);
        const auto move = b.parse_uci(c.uci);
        ASSERT_TRUE(move) << c.fen << " " << c.uci << ": " << move.message;
        EXPECT_EQ(b.san(*move.move), c.san) << c.fen;
        const auto back = b.parse_san(c.san);
        ASSERT_TRUE(back) << c.san << ": " << back.message;
        EXPECT_EQ(*back.move, *move.move);
    }
}

// Shows how far parse_san bends: zeros for the letter O, missing or surplus check marks, trailing
// "!?", long algebraic text and promotions without "=" are all read. What it cannot accept comes
// back as an error code and a message, not as an exception.
TEST(Notation, SanParsingToleratesRealFilesAndNamesFaults) {
    const Board castle = Board::from_fen_or_throw("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    for (const char* text : {"O-O", "0-0", "O-O+", "O-O!?"}) {
        const auto p = castle.parse_san(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(p.move->uci(), "e1g1");
    }
    EXPECT_EQ(castle.parse_san("0-0-0").move->uci(), "e1c1");
    EXPECT_EQ(castle.parse_san("Rxa8").move->uci(), "a1a8") << "missing +";
    EXPECT_EQ(castle.parse_san("Rb1#").move->uci(), "a1b1") << "extra #";

    // Long algebraic, as some programs write their PGN.
    for (const auto& [text, uci] : std::initializer_list<std::pair<const char*, const char*>>{
             {"e1g1", "e1g1"}, {"h1h8", "h1h8"}, {"Rh1-h8", "h1h8"}, {"Ra1xa8+", "a1a8"}, {"e1-f1", "e1f1"}}) {
        const auto p = castle.parse_san(text);
        ASSERT_TRUE(p) << text << ": " << p.message;
        EXPECT_EQ(p.move->uci(), uci) << text;
    }
    // Well-formed text for a move the position does not allow is Illegal; Invalid is kept for text
    // that names no move.
    EXPECT_EQ(castle.parse_san("e1e3").error, MoveError::Illegal);
    // The null move is accepted although legal_moves is not where it comes from, so callers that
    // need a real move must test for it.
    EXPECT_TRUE(castle.parse_san("0000").move->is_null());

    const Board promo = Board::from_fen_or_throw("2r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    for (const char* text : {"bxc8=Q", "bxc8Q", "bxc8q", "b7xc8=Q", "b7c8q", "bxc8=Q+"}) {
        const auto p = promo.parse_san(text);
        ASSERT_TRUE(p) << text << ": " << p.message;
        EXPECT_EQ(p.move->uci(), "b7c8q");
    }

    // Knights on c3 and e3 both reach d5, so "Nd5" is ambiguous and the file in "Ncd5" settles it.
    // The rank in "N3xd5" does not, as both stand on rank 3. That text is ambiguous and not
    // illegal even though d5 is empty, so the capture sign is not held against it.
    const Board knights = Board::from_fen_or_throw("4k3/8/8/8/8/2N1N3/8/4K3 w - - 0 1");
    const struct {
        const char* text;
        MoveError error;
    } faults[] = {
        {"Nd5", MoveError::Ambiguous}, {"Nd4", MoveError::Illegal},     {"Qd1", MoveError::Illegal},
        {"e8=Q", MoveError::Illegal},  {"Xd5", MoveError::Invalid},     {"N", MoveError::Invalid},
        {"", MoveError::Invalid},      {"Nz9", MoveError::Invalid},     {"O-O", MoveError::Illegal},
        {"Ncd5", MoveError::None},     {"N3xd5", MoveError::Ambiguous}, {"c3", MoveError::Illegal},
        {"c2c3", MoveError::Illegal},  {"b7", MoveError::Illegal},      {"N1", MoveError::Invalid},
    };
    for (const auto& f : faults) {
        const auto p = knights.parse_san(f.text);
        EXPECT_EQ(p.error, f.error) << f.text;
        // A move is present exactly when there is no error, so callers may test either one.
        EXPECT_EQ(p.move.has_value(), f.error == MoveError::None) << f.text;
        if (f.error != MoveError::None) {
            EXPECT_FALSE(p.message.empty());
        }
    }
}

// UCI text is read more strictly than SAN: capital letters and a king as promotion piece are
// Invalid. Castling has two spellings, the king's two-square step and the king taking its own
// rook, and both end as the same move, e1g1.
TEST(Notation, UciTextAgainstThePosition) {
    const Board b = Board::from_fen_or_throw("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    EXPECT_EQ(b.parse_uci("e1g1").move->uci(), "e1g1");
    EXPECT_EQ(b.parse_uci("e1h1").move->uci(), "e1g1") << "king takes own rook means castling";
    EXPECT_EQ(b.parse_uci("e1e3").error, MoveError::Illegal);
    EXPECT_EQ(b.parse_uci("e1e9").error, MoveError::Invalid);
    EXPECT_EQ(b.parse_uci("e7e8k").error, MoveError::Invalid);
    EXPECT_EQ(b.parse_uci("E1G1").error, MoveError::Invalid);
    EXPECT_TRUE(b.parse_uci("0000").move->is_null());
    Board c = b;
    // The push functions throw for unreadable text such as "a1a9" as well as for a readable but
    // impossible move such as "Kd4".
    EXPECT_THROW(c.push_uci("a1a9"), std::invalid_argument);
    EXPECT_THROW(c.push_san("Kd4"), std::invalid_argument);
    // Move::from_uci knows no position and accepts e1e3; san does check the move against the board
    // and throws.
    EXPECT_THROW((void)b.san(*Move::from_uci("e1e3")), std::invalid_argument);
    EXPECT_EQ(b.san(Move::null()), "--");
    EXPECT_EQ(Move::from_uci("e7e8q")->promotion(), PieceType::Queen);
    // A move whose origin and target are the same square is refused even without a board.
    EXPECT_FALSE(Move::from_uci("e2e2"));
    EXPECT_EQ(Move(Square::E7, Square::E8, PieceType::Knight).uci(), "e7e8n");
}

TEST(MoveTests, CaptureCastlingAndCheck) {
    const Board b = Board::from_fen_or_throw("r3k2r/8/8/3pP3/8/8/8/R3K2R w KQkq d6 0 2");
    const auto m = [&](const char* u) { return *Move::from_uci(u); };
    // The target square d6 is empty, so is_capture has to know about en passant and cannot rely on
    // a piece standing there.
    EXPECT_TRUE(b.is_capture(m("e5d6")));
    EXPECT_TRUE(b.is_en_passant(m("e5d6")));
    EXPECT_TRUE(b.is_capture(m("a1a8")));
    EXPECT_FALSE(b.is_capture(m("e5e6")));
    EXPECT_TRUE(b.is_kingside_castling(m("e1g1")));
    EXPECT_TRUE(b.is_queenside_castling(m("e1c1")));
    EXPECT_FALSE(b.is_castling(m("e1f1")));
    EXPECT_TRUE(b.gives_check(m("a1a8")));
    EXPECT_FALSE(b.gives_check(m("e5e6")));
    // A quiet pawn move resets the halfmove clock just as a capture does, whereas a king move does
    // not.
    EXPECT_TRUE(b.is_zeroing(m("e5e6")));
    EXPECT_FALSE(b.is_zeroing(m("e1f1")));

    // gives_check agrees with making the move, on every move of tricky positions
    for (const auto& c : PERFT_CASES) {
        Board p = Board::from_fen_or_throw(c.fen);
        // The list is made once, before the first push. Each pop must bring back the position it
        // belongs to, or the later moves would be tested on the wrong board.
        for (Move mv : p.legal_moves()) {
            const bool predicted = p.gives_check(mv);
            p.push(mv);
            EXPECT_EQ(predicted, p.is_check()) << c.fen << " " << mv.uci();
            p.pop();
        }
    }
    // castling that checks with the rook, discovered check, en passant discovering check
    for (const auto& [fen, uci] :
         std::initializer_list<std::pair<const char*, const char*>>{{"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1"},
                                                                    {"4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", "e2c3"},
                                                                    {"8/8/8/1k1pP2R/8/8/8/6K1 w - d6 0 2", "e5d6"}}) {
        const Board p = Board::from_fen_or_throw(fen);
        EXPECT_TRUE(p.gives_check(*Move::from_uci(uci))) << fen;
    }
}

// Slider lookups against a plain ray walk on random occupancies.
TEST(Attacks, SliderTablesMatchRayWalks) {
    // Steps from the square in each direction until the edge or the first occupied square. The
    // blocker itself is included, whatever its colour, because an attack set reaches the piece it
    // stops at.
    const auto walk = [](Square s, Bitboard occ, std::initializer_list<std::pair<int, int>> dirs) {
        Bitboard result = 0;
        for (const auto& [df, dr] : dirs) {
            for (int f = file_of(s) + df, r = rank_of(s) + dr; f >= 0 && f < 8 && r >= 0 && r < 8; f += df, r += dr) {
                result |= square_bb(make_square(f, r));
                if (contains(occ, make_square(f, r))) break;
            }
        }
        return result;
    };
    // A fixed start value tests the same occupancies in every run, so a failure can be repeated.
    // It must not be zero, since shifts and exclusive ors would keep it at zero.
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 64; ++i) {
        const Square s = square_at(i);
        for (int n = 0; n < 200; ++n) {
            // Joining two random words with "and" leaves each square occupied about one time in
            // four, some 16 pieces, so that rays of different lengths occur.
            const Bitboard occ = next() & next();
            ASSERT_EQ(rook_attacks(s, occ), walk(s, occ, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}})) << i;
            ASSERT_EQ(bishop_attacks(s, occ), walk(s, occ, {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}})) << i;
            ASSERT_EQ(queen_attacks(s, occ), rook_attacks(s, occ) | bishop_attacks(s, occ));
        }
    }
}

// The bishop on b4 pins the knight on d2 to the king on e1. The pin limits where the knight may
// move but not what it attacks, so it still counts among the attackers of f1.
TEST(Attacks, PiecesAttackersAndPins) {
    const Board b = Board::from_fen_or_throw("4k3/8/8/8/1b6/8/3N4/4K2R w K - 0 1");
    EXPECT_EQ(b.attacks(Square::D2), knight_attacks(Square::D2)) << "pinned pieces still attack";
    EXPECT_TRUE(b.is_pinned(Color::White, Square::D2));
    // The mask holds the squares where the pinned piece may stand without exposing its king: from
    // the pinning bishop to the knight's own square, without the king's.
    EXPECT_EQ(b.pin_mask(Color::White, Square::D2),
              square_bb(Square::B4) | square_bb(Square::C3) | square_bb(Square::D2));
    // An unpinned piece gets all 64 squares, so a caller can intersect with the mask without a
    // special case.
    EXPECT_EQ(b.pin_mask(Color::White, Square::H1), ~Bitboard{0});
    EXPECT_EQ(b.attackers(Color::White, Square::F1),
              square_bb(Square::E1) | square_bb(Square::H1) | square_bb(Square::D2));
    EXPECT_EQ(b.attacks(Square::A5), 0u);
    EXPECT_EQ(b.attacks(Square::H1) & square_bb(Square::E1), square_bb(Square::E1)) << "up to the first piece";
    EXPECT_EQ(b.king(Color::Black), Square::E8);
    EXPECT_EQ(b.pieces(PieceType::Knight, Color::White), square_bb(Square::D2));
    EXPECT_EQ(b.piece_count(), 5);
    // A pawn on the a-file has one target; the other must not wrap round to the h-file.
    EXPECT_EQ(pawn_attacks(Color::White, Square::A2), square_bb(Square::B3));
    // Both ends are left out, and squares that share no rank, file or diagonal, such as a1 and b3,
    // give an empty set.
    EXPECT_EQ(between_bb(Square::A1, Square::D4), square_bb(Square::B2) | square_bb(Square::C3));
    EXPECT_EQ(between_bb(Square::A1, Square::B3), 0u);
    // Unlike between_bb, the line runs through both squares to the edges of the board.
    EXPECT_EQ(line_bb(Square::C1, Square::C4), file_bb(2));
    EXPECT_EQ(square_name(Square::E4), "e4");
    EXPECT_EQ(parse_square("h8"), Square::H8);
    EXPECT_FALSE(parse_square("H8"));
    // Counts king steps, the larger of the file and rank differences, so the long diagonal is 7.
    EXPECT_EQ(square_distance(Square::A1, Square::H8), 7);
}

// The last column must hold when any ending applies. Mate, stalemate and insufficient material
// each end a game alone, and the last row ends only by its clock: 150 halfmoves are 75 moves by
// each side, and 149 are one short.
TEST(GameEnd, MateStalemateMaterialAndSeventyFive) {
    const struct {
        const char* fen;
        bool mate, stalemate, insufficient, over;
    } cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", true, false, false, true},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, true, false, true},
        {"8/8/4k3/8/8/3NK3/8/8 w - - 0 1", false, false, true, true},
        {"8/8/4k3/8/3b4/3BK3/8/8 w - - 0 1", false, false, false, false},  // bishops on both colours
        {"8/8/4k3/8/3b4/2B1K3/8/8 w - - 0 1", false, false, true, true},   // same colour
        {"8/8/4k3/8/8/3NK3/3n4/8 w - - 0 1", false, false, false, false},  // helpmate possible
        {"8/8/4k3/8/8/4K3/8/7R w - - 149 200", false, false, false, false},
        {"8/8/4k3/8/8/4K3/8/7R w - - 150 200", false, false, false, true},
    };
    for (const auto& c : cases) {
        const Board b = Board::from_fen_or_throw(c.fen);
        EXPECT_EQ(b.is_checkmate(), c.mate) << c.fen;
        EXPECT_EQ(b.is_stalemate(), c.stalemate) << c.fen;
        EXPECT_EQ(b.is_insufficient_material(), c.insufficient) << c.fen;
        EXPECT_EQ(b.is_game_over(), c.over) << c.fen;
    }
}

// The count includes the current occurrence: after one round of four knight moves the start
// position stands for the second time, after two rounds for the third, after four for the fifth. A
// claim also looks one move ahead, so it is open after seven plies. The fifth occurrence ends the
// game without a claim.
TEST(Repetition, OccurrenceCountAndClaims) {
    Board b;
    const char* shuffle[] = {"Nf3", "Nf6", "Ng1", "Ng8"};
    for (const char* m : shuffle) b.push_san(m);
    EXPECT_EQ(b.repetition_count(), 2);
    EXPECT_FALSE(b.can_claim_threefold_repetition());
    b.push_san("Nf3");
    b.push_san("Nf6");
    b.push_san("Ng1");
    EXPECT_TRUE(b.can_claim_threefold_repetition()) << "Ng8 would repeat the start a third time";
    EXPECT_TRUE(b.can_claim_draw());
    b.push_san("Ng8");
    EXPECT_EQ(b.repetition_count(), 3);
    for (int i = 0; i < 2; ++i)
        for (const char* m : shuffle) b.push_san(m);
    EXPECT_EQ(b.repetition_count(), 5);
    EXPECT_TRUE(b.is_fivefold_repetition());
    EXPECT_TRUE(b.is_game_over());

    // A lost castling right makes the earlier positions different.
    Board c = Board::from_fen_or_throw("r3k3/8/8/8/8/8/8/4K2R w K - 0 1");
    // The rook is back on h1 after plies 4 and 8, but without the right to castle. Those two
    // positions match each other and not the start, which gives 2 where a comparison of pieces
    // alone would give 3.
    for (const char* m : {"Rh2", "Ra7", "Rh1", "Ra8", "Rh2", "Ra7", "Rh1", "Ra8"}) c.push_san(m);
    EXPECT_EQ(c.repetition_count(), 2) << "the start had the right to castle";

    // A double step with a legal en-passant reply is not the same position as later ones.
    Board e = Board::from_fen_or_throw("4k3/8/8/8/3p4/8/4P3/4K1N1 w - - 0 1");
    // After e4 the pawn on d4 may take en passant. The same placement returns after plies 5 and 9
    // without that capture, so only these two count as equal.
    for (const char* m : {"e4", "Kd7", "Nf3", "Ke8", "Ng1", "Kd7", "Nf3", "Ke8", "Ng1"}) e.push_san(m);
    EXPECT_EQ(e.repetition_count(), 2);

    // At 99 halfmoves the claim rests on a legal move that brings the clock to 100, and a king
    // move does so here. At 98 no single move is enough, and at 100 the clock has already got
    // there.
    const Board fifty = Board::from_fen_or_throw("8/8/4k3/8/8/4K3/4P3/8 w - - 99 80");
    EXPECT_TRUE(fifty.can_claim_fifty_moves());
    // The rook on g1 gives check, and the only legal move is to take it with the king, a capture
    // that sets the clock back to zero.
    const Board only_pawn = Board::from_fen_or_throw("7k/8/8/8/8/8/6PP/6rK w - - 99 80");
    EXPECT_FALSE(only_pawn.can_claim_fifty_moves()) << "every legal move resets the clock";
    EXPECT_FALSE(Board::from_fen_or_throw("8/8/4k3/8/8/4K3/4P3/8 w - - 98 80").can_claim_fifty_moves());
    EXPECT_TRUE(Board::from_fen_or_throw("8/8/4k3/8/8/4K3/4P3/8 w - - 100 80").can_claim_fifty_moves());
    // Even at 100 a claim needs at least one legal move.
    EXPECT_FALSE(Board::from_fen_or_throw("7k/5Q2/6K1/8/8/8/8/8 b - - 100 80").can_claim_fifty_moves()) << "stalemate";
}

// Covers three views of the same state: the en passant square that is stored, the one that can be
// used, and what counts as an equal position. With Black to move, d6 stays stored but cannot be
// used, and the key must then agree with a board read from the FEN. When White is to move again,
// the capture is back.
TEST(State, SetTurnMirrorAndEquality) {
    Board b = Board::from_fen_or_throw("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2");
    EXPECT_EQ(b.legal_ep_square(), Square::D6);
    b.set_turn(Color::Black);
    EXPECT_EQ(b.ep_square(), Square::D6);
    EXPECT_FALSE(b.legal_ep_square());
    EXPECT_EQ(b.hash(), Board::from_fen_or_throw(b.fen()).hash());
    b.set_turn(Color::White);
    EXPECT_EQ(b.legal_ep_square(), Square::D6);

    // Mirroring flips the ranks, swaps the colours and the side to move, and keeps the files: the
    // white knight on e5 becomes a black knight on e4.
    const Board m =
        Board::from_fen_or_throw("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1").mirror();
    EXPECT_EQ(m.fen(), "r3k2r/pppbbppp/2n2q1P/1P2p3/3pn3/BN2PNP1/P1PPQPB1/R3K2R b KQkq - 0 1");
    Board x;
    x.push_san("Nf3");
    x.push_san("Nf6");
    x.push_san("Ng1");
    x.push_san("Ng8");
    // Equality looks past the move history and the counters: x has made four moves and its
    // halfmove clock stands at 4, yet it equals a new board. The side to move does count, as the
    // next check shows.
    EXPECT_TRUE(x == Board());
    EXPECT_FALSE(x == Board::from_fen_or_throw("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"));
}

// Polyglot opening books are looked up by this key, so the format fixes its value; a polyglot_key
// that gave another one would miss the entries of existing books.
TEST(Polyglot, StartPositionKey) { EXPECT_EQ(polyglot_key(Board()), 0x463b96181691fc9cULL); }

}  // namespace
}  // namespace ostrimel::chess
