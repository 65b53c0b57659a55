// The fitted choice's move features against what a chess player sees on the
// board: each row a position (with the opponent's last move where it
// matters), a move and what the feature must say of it. The expected values
// are read off the positions, not computed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chess/board.h"
#include "fitted/candidate_features.h"

namespace ostrimel::fitted {
namespace {

using F = CandidateFeature;

// After 1.e4 d5, White to move.
constexpr const char* SCANDINAVIAN = "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2";
// After 1.e4 e5 2.Nf3 d6 3.d4 Bg4, White to move: 4.dxe5 takes on e5, and
// Black may take back there or take the knight on f3 instead.
constexpr const char* PHILIDOR = "rn1qkbnr/ppp2ppp/3p4/4p3/3PP1b1/5N2/PPP2PPP/RNBQKB1R w KQkq - 1 4";
// After 1.e4 d5 2.e5, Black to move: 2...f5 allows 3.exf6 en passant.
constexpr const char* ADVANCE = "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2";
// After 1.e4 e5 2.Nf3 d6, White to move: Bb5 checks, Bc4 does not.
constexpr const char* PHILIDOR_EARLY = "rnbqkbnr/ppp2ppp/3p4/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3";
// The knight on e4 blocks the rook's file to the king on e8.
constexpr const char* DISCOVERY = "4k3/8/8/8/4N3/8/8/K3R3 w - - 0 1";
// Short castling puts the rook on f1, in front of the king on f8.
constexpr const char* CASTLE_CHECK = "5k2/8/8/8/8/8/8/4K2R w K - 0 1";
// Both sides developed, White may castle either way.
constexpr const char* BOTH_WAYS = "r3k2r/pppq1ppp/2npbn2/2b1p3/2B1P3/2NPBN2/PPPQ1PPP/R3K2R w KQkq - 0 8";
constexpr const char* PROMOTION = "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1";
constexpr const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Row {
    const char* name;
    const char* fen;       // before the previous move, when there is one
    const char* previous;  // the opponent's last move in SAN; "" when it does not matter
    const char* move;      // the candidate in SAN
    CandidateFeature feature;
    double expected;
};

const Row ROWS[] = {
    // Captures, and which of them take back.
    {"the queen takes back on d5", SCANDINAVIAN, "exd5", "Qxd5", F::Recapture, 1},
    {"the queen takes back on d5", SCANDINAVIAN, "exd5", "Qxd5", F::Capture, 1},
    {"the queen takes back a pawn", SCANDINAVIAN, "exd5", "Qxd5", F::CapturedValue, 1},
    {"the pawn takes back on e5", PHILIDOR, "dxe5", "dxe5", F::Recapture, 1},
    {"the bishop takes the knight, not back on e5", PHILIDOR, "dxe5", "Bxf3", F::Recapture, 0},
    {"the bishop takes the knight", PHILIDOR, "dxe5", "Bxf3", F::Capture, 1},
    {"the bishop takes a knight", PHILIDOR, "dxe5", "Bxf3", F::CapturedValue, 3},
    {"a quiet move after a capture", PHILIDOR, "dxe5", "Nc6", F::Capture, 0},
    {"a quiet move after a capture", PHILIDOR, "dxe5", "Nc6", F::Recapture, 0},
    {"the first capture of the game", SCANDINAVIAN, "", "exd5", F::Capture, 1},
    {"the first capture of the game", SCANDINAVIAN, "", "exd5", F::Recapture, 0},
    {"en passant takes a pawn", ADVANCE, "f5", "exf6", F::Capture, 1},
    {"en passant takes a pawn", ADVANCE, "f5", "exf6", F::CapturedValue, 1},
    {"en passant takes nothing back", ADVANCE, "f5", "exf6", F::Recapture, 0},
    // Checks.
    {"the bishop checks from b5", PHILIDOR_EARLY, "", "Bb5+", F::Check, 1},
    {"the bishop on c4 gives no check", PHILIDOR_EARLY, "", "Bc4", F::Check, 0},
    {"the knight uncovers the rook's check", DISCOVERY, "", "Nc5+", F::Check, 1},
    {"the king steps aside, no check", DISCOVERY, "", "Kb2", F::Check, 0},
    {"castling checks with the rook", CASTLE_CHECK, "", "O-O+", F::Check, 1},
    // Castling, and the piece that moves.
    {"short castling", BOTH_WAYS, "", "O-O", F::Castle, 1},
    {"long castling", BOTH_WAYS, "", "O-O-O", F::Castle, 1},
    {"castling moves the king", BOTH_WAYS, "", "O-O", F::King, 1},
    {"castling is no rook move", BOTH_WAYS, "", "O-O", F::Rook, 0},
    {"a king step is no castling", BOTH_WAYS, "", "Kf1", F::Castle, 0},
    {"a king step", BOTH_WAYS, "", "Kf1", F::King, 1},
    {"a rook move is no castling", BOTH_WAYS, "", "Rf1", F::Castle, 0},
    {"a rook move", BOTH_WAYS, "", "Rf1", F::Rook, 1},
    {"castling with check", CASTLE_CHECK, "", "O-O+", F::Castle, 1},
    {"a knight move", START, "", "Nf3", F::Knight, 1},
    {"a knight move is no pawn move", START, "", "Nf3", F::Pawn, 0},
    {"a pawn move", START, "", "e4", F::Pawn, 1},
    {"the bishop checks", PHILIDOR_EARLY, "", "Bb5+", F::Bishop, 1},
    {"the queen takes", SCANDINAVIAN, "exd5", "Qxd5", F::Queen, 1},
    {"a promotion moves a pawn", PROMOTION, "", "e8=Q", F::Pawn, 1},
    {"a promotion moves no queen", PROMOTION, "", "e8=Q", F::Queen, 0},
    {"a promotion", PROMOTION, "", "e8=Q", F::Promotion, 1},
    {"a pawn step is no promotion", START, "", "e4", F::Promotion, 0},
};

TEST(CandidateFeatures, MoveFeaturesSayWhatThePositionShows) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(fmt::format("{}: {} ({})", row.name, row.move, feature_name(row.feature)));
        chess::Board board = chess::Board::from_fen_or_throw(row.fen);
        std::optional<chess::Move> previous;
        if (*row.previous != '\0') previous = board.push_san(row.previous);
        const auto move = board.parse_san(row.move).move;
        ASSERT_TRUE(move) << "not legal in " << board.fen();
        const std::vector<CandidateLine> lines = {{*move, 0, {}}};
        const auto rows = candidate_features(board, lines, previous, {});
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0][static_cast<std::size_t>(row.feature)], row.expected);
    }
}

// The first line and a second one in the start position, as the analysis
// engine might score them: the second gives away the first line's
// centipawns minus its own, in pawns, and never less than nothing.
TEST(CandidateFeatures, LossIsTheFirstLinesScoreMinusThisOnesInPawns) {
    struct Case {
        const char* name;
        int first_cp, this_cp;
        double loss;
    };
    const Case cases[] = {
        {"a third of a pawn", 30, -5, 0.35},
        {"as good as the first", 30, 30, 0.0},
        {"from worse to lost", -120, -200, 0.8},
        {"scored above the first line", 20, 60, 0.0},
        {"from won to level", 250, 0, 2.5},
        // A mate in three against a pawn and a half: at most ten pawns,
        // so that one missed mate does not outweigh everything else.
        {"a missed mate counts ten pawns at most", 9700, 150, 8.5},
    };
    const chess::Board board = chess::Board::from_fen_or_throw(START);
    const chess::Move first = *board.parse_san("e4").move, second = *board.parse_san("d4").move;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CandidateLine> lines = {{first, c.first_cp, {}}, {second, c.this_cp, {}}};
        const auto rows = candidate_features(board, lines, std::nullopt, {});
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_DOUBLE_EQ(rows[1][static_cast<std::size_t>(F::Loss)], c.loss);
        EXPECT_EQ(rows[0][static_cast<std::size_t>(F::Loss)], 0.0) << "the first line gives nothing away";
    }
}

}  // namespace
}  // namespace ostrimel::fitted
