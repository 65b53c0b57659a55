/*
 * Pins the labels that the position and move classifiers give to small hand-built positions,
 * mostly through tables of FENs beside the expected values. A table test builds a board for each
 * row, names the position in any failure and compares one or more classifiers on it. Many rows sit
 * just on either side of a limit, so a shifted limit fails there. The move cases run through a
 * parameterised fixture, which also checks that the board comes back unchanged.
 */
#include "positional/classifiers.h"
#include "chess/geometry.h"
#include "positional/material.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrimel::positional {
namespace {

using chess::Board;
using chess::Color;

// Throws on a malformed FEN, so a mistyped row fails instead of testing some other board.
Board board_of(std::string_view fen) { return Board::from_fen_or_throw(fen); }

// Reads the UCI text against the board first and falls back to the text alone when that is
// refused. The fallback is dereferenced unchecked, so every case needs well-formed UCI. The case
// "e3e4" from the start position goes this way, as e3 is empty.
chess::Move move_of(const Board& board, std::string_view uci) {
    const chess::MoveParse parsed = board.parse_uci(uci);
    if (parsed) return *parsed.move;
    return *chess::Move::from_uci(uci);  // an illegal move, kept for the refusal tests
}

// Kings on a1 and a8, the other pieces beside them on the back ranks and
// the pawns on the second ranks, so nothing gives check.
std::string material_fen(std::string_view white, int white_pawns, std::string_view black, int black_pawns) {
    // Fills a rank up to eight squares with one digit for the empty ones: "kbr" becomes "kbr5" and
    // an empty string "8". Eight characters get no digit, since FEN has no 0. Longer text is not
    // cut, so a king can have at most seven pieces beside it.
    const auto rank = [](std::string text) {
        if (text.size() < 8) text += std::to_string(8 - text.size());
        return text;
    };
    // FEN starts at rank 8, so Black comes first. The row NQ against br with one pawn gives
    // kbr5/p7/8/8/8/8/8/KNQ5. Letters are copied as given: upper case for White, lower for Black.
    return rank("k" + std::string(black)) + "/" + rank(std::string(static_cast<std::size_t>(black_pawns), 'p')) +
           "/8/8/8/8/" + rank(std::string(static_cast<std::size_t>(white_pawns), 'P')) + "/" +
           rank("K" + std::string(white)) + " w - - 0 1";
}

TEST(Material, CountsCentipawnsAndLeavesTheKingOut) {
    const Board start;
    EXPECT_EQ(material_cp(start, Color::White), 8 * 100 + 2 * 320 + 2 * 330 + 2 * 500 + 900);
    EXPECT_EQ(material_cp(start, Color::Black), material_cp(start, Color::White));
    // Seven a side: two knights, two bishops, two rooks and a queen. Pawns are left out here,
    // although material_cp counts them.
    EXPECT_EQ(count_pieces(start), 14);
}

TEST(Material, BalanceBandsAtTheirEdges) {
    struct Case {
        std::string white;
        int white_pawns;
        std::string black;
        int black_pawns;
        int diff;  // for White
        MaterialBalance for_white;
        MaterialBalance for_black;
    };
    // The rows fit these bands for a side's lead: WINNING from 300, BETTER from 100, SLIGHT_PLUS
    // from 30, EQUAL from -30, SLIGHT_MINUS from -100, WORSE from -300, then LOSING. A limit
    // belongs to the better band, so the two labels need not mirror each other: at 30 White is
    // SLIGHT_PLUS, while Black at -30 is still EQUAL.
    const std::vector<Case> cases = {
        {"Q", 0, "r", 1, 300, MaterialBalance::WINNING, MaterialBalance::WORSE},
        {"NQ", 0, "br", 1, 290, MaterialBalance::BETTER, MaterialBalance::WORSE},
        {"", 1, "", 0, 100, MaterialBalance::BETTER, MaterialBalance::SLIGHT_MINUS},
        {"N", 1, "b", 0, 90, MaterialBalance::SLIGHT_PLUS, MaterialBalance::SLIGHT_MINUS},
        {"B", 0, "", 3, 30, MaterialBalance::SLIGHT_PLUS, MaterialBalance::EQUAL},
        {"BB", 0, "nn", 0, 20, MaterialBalance::EQUAL, MaterialBalance::EQUAL},
        {"Q", 0, "br", 1, -30, MaterialBalance::EQUAL, MaterialBalance::SLIGHT_PLUS},
        {"R", 1, "nn", 0, -40, MaterialBalance::SLIGHT_MINUS, MaterialBalance::SLIGHT_PLUS},
        {"N", 0, "b", 1, -110, MaterialBalance::WORSE, MaterialBalance::BETTER},
        {"", 0, "", 3, -300, MaterialBalance::WORSE, MaterialBalance::WINNING},
        {"B", 0, "nn", 0, -310, MaterialBalance::LOSING, MaterialBalance::WINNING},
    };
    for (const Case& c : cases) {
        const Board board = board_of(material_fen(c.white, c.white_pawns, c.black, c.black_pawns));
        SCOPED_TRACE(board.fen());
        // Checks the row itself first. ASSERT leaves the whole test here, because the labels below
        // mean nothing for a board with other material.
        ASSERT_EQ(material_cp(board, Color::White) - material_cp(board, Color::Black), c.diff);
        ASSERT_EQ(material_balance_cp(board), c.diff);
        EXPECT_EQ(get_material_balance(board, Color::White), c.for_white);
        EXPECT_EQ(get_material_balance(board, Color::Black), c.for_black);
    }
}

TEST(GamePhase, MoveNumberDecidesBeforeMaterial) {
    struct Case {
        const char* fen;
        GamePhase phase;
        std::string_view simple;
    };
    // The same four pieces give OPENING at move 10, EARLY_MIDDLEGAME at 14 and ENDGAME at 16, so
    // material counts only after the early moves. At move 30 the pieces besides the kings decide:
    // 6 is ENDGAME, 7 and 10 are LATE_MIDDLEGAME, 11 is MIDDLEGAME. The simple label joins the
    // first two phases as early and the last two as late.
    const std::vector<Case> cases = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", GamePhase::OPENING, "early"},
        {"r3k3/8/8/8/8/8/8/R1B1K1N1 w - - 0 10", GamePhase::OPENING, "early"},
        {"r3k3/8/8/8/8/8/8/R1B1K1N1 w - - 0 14", GamePhase::EARLY_MIDDLEGAME, "early"},
        {"r3k3/8/8/8/8/8/8/R1B1K1N1 w - - 0 16", GamePhase::ENDGAME, "late"},
        {"rnb1k3/8/8/8/8/8/8/R1B1K1N1 w - - 0 30", GamePhase::ENDGAME, "late"},
        {"rnb1k3/8/8/8/8/8/8/R1BQK1N1 w - - 0 30", GamePhase::LATE_MIDDLEGAME, "late"},
        {"rnbqkb2/8/8/8/8/8/8/RNBQKB2 w - - 0 30", GamePhase::LATE_MIDDLEGAME, "late"},
        {"rnbqkb2/8/8/8/8/8/8/RNBQKBN1 w - - 0 30", GamePhase::MIDDLEGAME, "middle"},
    };
    for (const Case& c : cases) {
        const Board board = board_of(c.fen);
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(get_game_phase(board), c.phase);
        EXPECT_EQ(get_game_phase_simple(board), c.simple);
    }
}

TEST(PawnStructure, OpenFilesTensionAndClass) {
    struct Case {
        const char* fen;
        int open_files;
        int tension;
        PawnStructure structure;
    };
    // A file is open when neither side has a pawn on it. A tension pair counts once although
    // either pawn could capture, so d4 and e4 against d5 and e5 make two, not four. One pair with
    // no open file stays CLOSED. Twelve pawns with two open files are SEMI_OPEN.
    const std::vector<Case> cases = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 0, PawnStructure::CLOSED},
        // Eight pawns in all: open although no file is.
        {"4k3/pppp4/8/8/8/8/4PPPP/4K3 w - - 0 1", 0, 0, PawnStructure::OPEN},
        // Two tension pairs (d4xe5, e4xd5), three open files, ten pawns.
        {"4k3/ppp5/8/3pp3/3PP3/8/PPP5/4K3 w - - 0 1", 3, 2, PawnStructure::DYNAMIC},
        {"rnbqkbnr/2pppppp/8/8/8/8/2PPPPPP/RNBQKBNR w KQkq - 0 1", 2, 0, PawnStructure::SEMI_OPEN},
        {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", 0, 1, PawnStructure::CLOSED},
        {"rnbqkbnr/4pppp/8/8/8/8/4PPPP/RNBQKBNR w KQkq - 0 1", 4, 0, PawnStructure::OPEN},
    };
    for (const Case& c : cases) {
        const Board board = board_of(c.fen);
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(count_open_files(board), c.open_files);
        EXPECT_EQ(count_pawn_tension(board), c.tension);
        EXPECT_EQ(get_pawn_structure(board), c.structure);
    }
}

TEST(KingSafety, ZoneIsClippedAtTheEdges) {
    // The ring includes the king's own square: 8 + 1 in the middle, 5 + 1 on an edge, 3 + 1 in a
    // corner. The last check names that square, which the counts alone would not prove.
    EXPECT_EQ(chess::popcount(chess::king_ring(chess::Square::E4)), 9);
    EXPECT_EQ(chess::popcount(chess::king_ring(chess::Square::E1)), 6);
    EXPECT_EQ(chess::popcount(chess::king_ring(chess::Square::H8)), 4);
    EXPECT_TRUE(chess::contains(chess::king_ring(chess::Square::H8), chess::Square::H8));
}

TEST(KingSafety, AttackedZoneSquaresAndShield) {
    struct Case {
        const char* fen;
        KingSafety white;
        KingSafety black;
    };
    // Both colours are judged on the same board, each by its own zone and shield. With no attacker
    // near, the shield decides: no pawn in front is EXPOSED, one is SLIGHTLY_EXPOSED, and two are
    // enough for the cornered king on h8.
    const std::vector<Case> cases = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", KingSafety::SAFE, KingSafety::SAFE},
        // Nothing near the White king, but no pawn in front of it.
        {"4k3/pppppppp/8/8/8/8/PPP3PP/4K3 w - - 0 1", KingSafety::EXPOSED, KingSafety::SAFE},
        // One shield pawn only.
        {"6k1/5ppp/8/8/8/8/7P/6K1 w - - 0 1", KingSafety::SLIGHTLY_EXPOSED, KingSafety::SAFE},
        // Rooks on d and f and a knight on c3 reach five zone squares, not the king.
        {"3r1r1k/6pp/8/8/8/2n5/8/4K3 w - - 0 1", KingSafety::UNDER_ATTACK, KingSafety::SAFE},
        // Two attacked zone squares (d1, e2) behind a full shield.
        {"4k3/pppppppp/8/8/8/2n5/3PPP2/4K3 w - - 0 1", KingSafety::SLIGHTLY_EXPOSED, KingSafety::SAFE},
        // Kings on the far edge: the rank in front is off the board.
        {"K7/8/8/8/8/8/8/7k w - - 0 1", KingSafety::EXPOSED, KingSafety::EXPOSED},
    };
    for (const Case& c : cases) {
        const Board board = board_of(c.fen);
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(evaluate_king_safety(board, Color::White), c.white);
        EXPECT_EQ(evaluate_king_safety(board, Color::Black), c.black);
    }
}

TEST(TacticalMotifs, LoosePiecesOfEitherColourButNotPawnsOrKings) {
    struct Case {
        const char* fen;
        bool tactical;
    };
    // One attacker against no defender is enough, one against one is not. In the pawn row the two
    // pawns attack each other undefended, yet the result is false.
    const std::vector<Case> cases = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
        {"4k3/8/8/3n4/8/5B2/8/4K3 w - - 0 1", true},    // undefended knight, attacked
        {"4k3/4p3/3n4/8/8/8/8/3RK3 w - - 0 1", false},  // attacked once, defended once
        {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", false},   // pawns are not examined
        {"4k3/8/8/8/8/8/3q4/3RK3 w - - 0 1", true},     // Black's queen: rook and king attack it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(has_tactical_motifs(board_of(c.fen)), c.tactical);
    }
}

TEST(SituationKey, FiveParts) {
    struct Case {
        const char* fen;
        const char* key;
    };
    // The parts are phase, material, pawn structure, king situation and tactics. A part such as
    // attack_possible has an underscore of its own, so splitting the key at underscores does not
    // give the parts back. Material and king situation are seen by the side to move: one board is
    // behind and under_pressure for White, ahead and attack_possible for Black.
    const std::vector<Case> cases = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "early_equal_closed_stable_quiet"},
        // Both kings exposed: the enemy's is tested first.
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "early_equal_open_attack_possible_quiet"},
        {"6k1/5ppp/8/8/8/8/8/4K3 w - - 0 1", "early_behind_open_under_pressure_quiet"},
        {"6k1/5ppp/8/8/8/8/8/4K3 b - - 0 1", "early_ahead_open_attack_possible_quiet"},
        {"r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 0 20", "middle_equal_closed_stable_quiet"},
        {"4k3/8/8/3n4/8/5B2/8/4K3 w - - 0 40", "late_equal_open_attack_possible_tactical"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_situation_key(board_of(c.fen)), c.key) << c.fen;
}

// Takes a two-word name from each enum, which shows both the lower case and the underscore.
TEST(EnumStrings, AreTheStoredValues) {
    EXPECT_EQ(to_string(GamePhase::EARLY_MIDDLEGAME), "early_middlegame");
    EXPECT_EQ(to_string(PawnStructure::SEMI_OPEN), "semi_open");
    EXPECT_EQ(to_string(KingSafety::UNDER_ATTACK), "under_attack");
    EXPECT_EQ(to_string(MaterialBalance::SLIGHT_MINUS), "slight_minus");
}

// Holds pointers and views without copying the text, so cases need literals or other strings that
// live until the tests have run.
struct MoveCase {
    const char* fen;
    const char* move;
    std::vector<std::string_view> attributes;
    std::string_view primary;
};

class MoveClassification : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveClassification, AttributesInRuleOrderAndPrimaryType) {
    const MoveCase& c = GetParam();
    const Board board = board_of(c.fen);
    // Keeps the position from before the calls, so the last check can show that classifying left
    // the board as it was.
    const Board before = board;
    const chess::Move move = move_of(board, c.move);
    // ElementsAreArray compares order and length too, so an extra label or two swapped rules fail
    // the case.
    EXPECT_THAT(classify_move_attributes(board, move), ::testing::ElementsAreArray(c.attributes));
    EXPECT_EQ(classify_move_primary_type(board, move), c.primary);
    EXPECT_EQ(board.fen(), before.fen());
}

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The attribute list does not settle the primary type. The move f3d2 has the same list in two
// rows, yet is regrouping in one and sacrificing in the other, where a knight on b3 attacks d2,
// even though the king defends it. Captures vary as well: a rook taking a knight on the unattacked
// d5 is sacrificing, taking a queen there is capturing, and a queen taking a pawn guarded from c6
// is simplifying.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveClassification,
    ::testing::Values(
        MoveCase{START, "a2a3", {"quiet", "pawn_move", "prophylactic_pawn", "flank_pawn"}, "prophylactic"},
        // The same push with check has the SAN "a3+": no longer prophylactic.
        MoveCase{"8/8/8/8/1k6/8/P7/4K3 w - - 0 1", "a2a3", {"check", "pawn_move", "flank_pawn"}, "checking"},
        MoveCase{"4k3/8/8/8/p7/8/8/4K3 b - - 0 1",
                 "a4a3",
                 {"quiet", "pawn_move", "prophylactic_pawn", "flank_pawn", "pawn_advance_deep", "aggressive"},
                 "prophylactic"},
        MoveCase{"4k3/8/8/P7/8/8/8/4K3 w - - 0 1",
                 "a5a6",
                 {"quiet", "pawn_move", "prophylactic_pawn", "flank_pawn", "pawn_advance_deep", "aggressive"},
                 "prophylactic"},
        MoveCase{START, "e2e4", {"quiet", "pawn_move"}, "advancing"},
        MoveCase{"4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", "e4e5", {"quiet", "pawn_move", "pawn_advance_center"}, "advancing"},
        MoveCase{"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2",
                 "e5d6",
                 {"capture", "pawn_move", "pawn_advance_deep", "aggressive"},
                 "capturing"},
        MoveCase{
            "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", "e1g1", {"quiet", "king_move", "castling"}, "quiet"},
        MoveCase{"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", {"check", "king_move", "castling"}, "checking"},
        MoveCase{"4k3/8/8/3n4/8/8/8/3RK3 w - - 0 1", "d1d5", {"capture", "wins_piece", "rook_move"}, "sacrificing"},
        MoveCase{"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", "d1d5", {"capture", "wins_queen", "rook_move"}, "capturing"},
        MoveCase{
            "4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", {"capture", "queen_move", "queen_centralize"}, "simplifying"},
        MoveCase{"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1",
                 "e3d5",
                 {"capture", "knight_move", "knight_centralize", "knight_outpost"},
                 "capturing"},
        // A square the enemy king reaches is attacked, defended or not.
        MoveCase{
            "8/8/8/3k4/8/3P2N1/8/4K3 w - - 0 1", "g3e4", {"quiet", "knight_move", "knight_centralize"}, "sacrificing"},
        MoveCase{"4k3/8/8/8/8/2N5/8/4K3 w - - 0 1",
                 "c3d5",
                 {"quiet", "knight_move", "knight_centralize", "knight_outpost"},
                 "improving"},
        MoveCase{"4k3/8/8/8/8/5N2/8/4K3 w - - 0 1",
                 "f3d2",
                 {"quiet", "knight_move", "knight_retreat", "knight_maneuver", "defensive"},
                 "regrouping"},
        MoveCase{"4k3/8/8/8/8/1n3N2/8/4K3 w - - 0 1",
                 "f3d2",
                 {"quiet", "knight_move", "knight_retreat", "knight_maneuver", "defensive"},
                 "sacrificing"},
        // "Nfd2" is not the manoeuvre's SAN.
        MoveCase{"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1",
                 "f3d2",
                 {"quiet", "knight_move", "knight_retreat", "defensive"},
                 "regrouping"},
        MoveCase{"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1f1", {"quiet", "king_move", "king_safety_move"}, "quiet"},
        MoveCase{"4k3/8/8/8/8/8/8/6K1 w - - 0 1", "g1g2", {"quiet", "king_move", "king_safety_move"}, "prophylactic"},
        MoveCase{"4k3/8/8/8/8/8/8/4KB2 w - - 0 1",
                 "f1g2",
                 {"quiet", "bishop_move", "bishop_long_diagonal", "bishop_fianchetto"},
                 "quiet"},
        MoveCase{"4k3/8/8/8/8/5B2/8/4K3 w - - 0 1",
                 "f3d1",
                 {"quiet", "bishop_move", "bishop_retreat", "defensive"},
                 "regrouping"},
        MoveCase{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1",
                 "a1a7",
                 {"quiet", "rook_move", "rook_seventh", "aggressive"},
                 "advancing"},
        MoveCase{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a3", {"quiet", "rook_move", "rook_lift"}, "quiet"},
        MoveCase{"4k3/r7/8/8/8/8/8/4K3 b - - 0 1",
                 "a7a8",
                 {"quiet", "rook_move", "rook_back_rank", "defensive"},
                 "consolidating"},
        MoveCase{"4k3/8/8/8/3Q4/8/8/4K3 w - - 0 1",
                 "d4d2",
                 {"quiet", "queen_move", "queen_retreat", "defensive"},
                 "regrouping"},
        MoveCase{"4k3/8/8/8/8/8/3Q4/4K3 w - - 0 1", "d2d4", {"quiet", "queen_move", "queen_centralize"}, "quiet"},
        MoveCase{"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
                 "b7b8q",
                 {"check", "pawn_move", "pawn_advance_deep", "aggressive"},
                 "checking"},
        // Nothing on the origin square.
        MoveCase{START, "e3e4", {}, "quiet"}));

// A piece without such a legal move is refused, unlike the empty origin square in the last case
// above, which gives no attributes and the type quiet.
TEST(MoveClassification, RefusesAnIllegalMoveOfAPiece) {
    const Board board;
    const chess::Move jump(chess::Square::E2, chess::Square::E5);
    EXPECT_THROW(classify_move_attributes(board, jump), std::invalid_argument);
    EXPECT_THROW(classify_move_primary_type(board, jump), std::invalid_argument);
    // The double step would be legal for Black, but White is to move, so the turn must be tested
    // as well as the piece's movement.
    const chess::Move wrong_side(chess::Square::E7, chess::Square::E5);
    EXPECT_THROW(classify_move_primary_type(board, wrong_side), std::invalid_argument);
}

}  // namespace
}  // namespace ostrimel::positional
