// Properties over positions of real master games: colour symmetry of the
// harmonics and the classifiers, the board left untouched, and the move
// classifiers' look-ahead agreeing with actually playing the move.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_positions.h"
#include "positional/classifiers.h"
#include "positional/harmonics.h"
#include "support/test_support.h"

namespace ostrimel::positional {
namespace {

using chess::Board;
using chess::Move;
using chess::PieceType;

// Limits only the printed failures: the counter runs on past it, so a test's final check still
// sees the full number of mismatches.
constexpr int MAX_REPORTED = 10;

// Replays the games once for the whole suite and shares the boards through positions(). Tests copy
// a board before they play moves on it.
class RealPositions : public ::testing::Test {
protected:
    // Without the shared folder positions_ stays null. The empty braces take the sampling
    // defaults: the first 15 games of a file, every fourth position.
    static void SetUpTestSuite() {
        if (const auto dir = testing::shared_data("pgn/masters"))
            positions_ = std::make_unique<std::vector<Board>>(testing::sample_game_positions(*dir, {}));
    }
    static void TearDownTestSuite() { positions_.reset(); }
    void SetUp() override {
        // Has to come before the size check, which dereferences positions_.
        OSTRIMEL_REQUIRE_SHARED(masters, "pgn/masters");
        // Keeps the properties from passing on next to nothing. A fatal failure in SetUp also
        // stops gtest from running the test body.
        ASSERT_GT(positions_->size(), 3000U) << "too few positions read from " << masters;
    }
    static const std::vector<Board>& positions() { return *positions_; }

private:
    static inline std::unique_ptr<std::vector<Board>> positions_;
};

// Counterpart of Board::mirror() for a move: the rank flips while file and promotion stay, so e2e4
// becomes e7e5.
Move mirrored(Move m) { return Move(chess::flip_vertical(m.from()), chess::flip_vertical(m.to()), m.promotion()); }

TEST_F(RealPositions, MirroredTwinFlipsTheSignOfEveryMetricButPawnStructure) {
    // Without the one-sided metric the harmony score must flip as well.
    WeightTable weights = HarmonicsEngine::default_weights();
    weights["pawn_structure"] = 0.0;
    const HarmonicsEngine engine(weights);
    int reported = 0;
    for (const Board& board : positions()) {
        const HarmonicsRecord own = engine.analyze(board);
        const HarmonicsRecord twin = engine.analyze(board.mirror());
        ASSERT_NE(own.turn(), twin.turn());
        // The doubles are compared exactly, so both colours must be summed without any rounding
        // difference. A neutral score passes, as 0.0 equals -0.0.
        if (own.harmony_score() != -twin.harmony_score() && reported++ < MAX_REPORTED)
            ADD_FAILURE() << "harmony_score " << own.harmony_score() << " vs twin " << twin.harmony_score() << " in "
                          << board.fen();
        for (std::size_t i = 0; i < METRIC_COUNT; ++i) {
            if (HARMONICS_KEYS[i] == "pawn_structure") continue;  // its walk order is one-sided by definition
            if (own.values()[i] != -twin.values()[i] && reported++ < MAX_REPORTED)
                ADD_FAILURE() << HARMONICS_KEYS[i] << " " << own.values()[i] << " vs twin " << twin.values()[i]
                              << " in " << board.fen();
        }
    }
    EXPECT_EQ(reported, 0);
}

TEST_F(RealPositions, AnalyzeLeavesTheBoardAsItFoundIt) {
    const PlayerHarmonicsEngine engine;
    for (const Board& original : positions()) {
        const Board board = original;
        engine.analyze(board);
        ASSERT_EQ(board.fen(), original.fen());
        ASSERT_EQ(board.hash(), original.hash());
        // A FEN holds no move history, so that is compared separately.
        ASSERT_EQ(board.move_stack(), original.move_stack());
    }
}

TEST_F(RealPositions, ClassifiersGiveTheTwinTheSameLabels) {
    int reported = 0;
    std::size_t moves = 0;
    // Takes every third position to limit the work, as each legal move needs up to four classifier
    // calls.
    for (std::size_t p = 0; p < positions().size(); p += 3) {
        const Board& board = positions()[p];
        const Board twin = board.mirror();
        // The key is relative to the side to move, which the mirror swaps too, so it must stay the
        // same.
        EXPECT_EQ(make_situation_key(board), make_situation_key(twin)) << board.fen();
        for (Move m : board.legal_moves()) {
            ++moves;
            const auto attributes = classify_move_attributes(board, m);
            const auto primary = classify_move_primary_type(board, m);
            if ((attributes != classify_move_attributes(twin, mirrored(m)) ||
                 primary != classify_move_primary_type(twin, mirrored(m))) &&
                reported++ < MAX_REPORTED)
                ADD_FAILURE() << m.uci() << " in " << board.fen();
        }
    }
    EXPECT_EQ(reported, 0);
    // Guards against a pass in which hardly any move was compared.
    EXPECT_GT(moves, 10000U);
}

// Mobility and initiative as first written: every move played on a copy of
// a board set to the colour, the check tested after it.
TEST_F(RealPositions, SharedMoveCountsMatchPlayingEveryMove) {
    int reported = 0;
    for (const Board& board : positions()) {
        const PositionContext ctx(board);
        for (chess::Color c : {chess::Color::White, chess::Color::Black}) {
            Board side = board;
            side.set_turn(c);
            int legal = 0;
            int checking = 0;
            for (Move m : side.legal_moves()) {
                // The en passant square survives set_turn, so the side that just made the double
                // step could seem to capture onto it. Ranks count from 0: White's real captures
                // land on 5, Black's on 2. After 1.e4 the square e3 has rank 2, so White's
                // captures from d2 and f2 are skipped.
                if (side.is_en_passant(m) && chess::rank_of(m.to()) != (c == chess::Color::White ? 5 : 2)) continue;
                ++legal;
                // With the turn forced, the enemy king may be open to capture. Taking it counts as
                // a move but leaves no king to be in check.
                if (side.piece_type_at(m.to()) == PieceType::King) continue;
                Board after = side;
                after.push(m);
                if (after.is_check()) ++checking;
            }
            if ((legal != ctx.legal_move_count(c) || checking != ctx.checking_move_count(c) ||
                 side.is_check() != ctx.in_check_when_to_move(c)) &&
                reported++ < MAX_REPORTED)
                ADD_FAILURE() << "colour " << chess::index_of(c) << ": " << legal << "/" << checking << " vs "
                              << ctx.legal_move_count(c) << "/" << ctx.checking_move_count(c) << " in " << board.fen();
        }
    }
    EXPECT_EQ(reported, 0);
}

// The primary type looks at the destination after the move without making
// it; playing the move on a copy must agree.
TEST_F(RealPositions, PrimaryTypeLookAheadMatchesPlayingTheMove) {
    int reported = 0;
    for (std::size_t p = 0; p < positions().size(); p += 3) {
        const Board& board = positions()[p];
        for (Move m : board.legal_moves()) {
            const PieceType piece = board.piece_type_at(m.from());
            const bool capture = board.is_capture(m);
            const bool piece_move = piece != PieceType::Pawn && piece != PieceType::King;
            // Checks and captures of a knight or bishop are left out because other rules can
            // decide them: a rook taking a knight is sacrificing even on an unattacked square.
            const bool heavy_capture = capture && (piece == PieceType::Queen || piece == PieceType::Rook) &&
                                       !board.gives_check(m) && board.piece_type_at(m.to()) != PieceType::Knight &&
                                       board.piece_type_at(m.to()) != PieceType::Bishop;
            if (!(piece_move && !capture) && !heavy_capture) continue;
            Board after = board;
            after.push(m);
            // After the push the turn is the opponent's. Asking on the new board takes in lines
            // that the move opened or closed.
            const bool attacked = after.is_attacked_by(after.turn(), m.to());
            // An empty string means only "not sacrificing", since an unattacked quiet move can get
            // one of several labels. Quiet checks are not filtered out, so on an attacked square
            // they must be sacrificing too.
            const std::string_view expected =
                !capture ? (attacked ? "sacrificing" : "") : (attacked ? "simplifying" : "capturing");
            const std::string_view got = classify_move_primary_type(board, m);
            const bool agrees = expected.empty() ? got != "sacrificing" : got == expected;
            if (!agrees && reported++ < MAX_REPORTED) ADD_FAILURE() << m.uci() << " " << got << " in " << board.fen();
        }
    }
    EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace ostrimel::positional
