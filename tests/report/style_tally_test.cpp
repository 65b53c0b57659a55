// The figures a personality report shows: loss classes, phases, squares
// seen from the player's side, move kinds, the paired counts and their
// noise test, and the tally of observations built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chess/pgn.h"
#include "fitted/candidate_features.h"
#include "positional/classifiers.h"
#include "report/move_kinds.h"
#include "report/style_tally.h"
#include "support/test_support.h"

namespace ostrimel::report {
namespace {

using chess::Board;
using chess::Move;
using chess::Square;

// The text must be a move that the board accepts, as the move is taken from the result without a
// further test.
Move uci(const Board& board, const std::string& text) {
    const auto parsed = board.parse_uci(text);
    EXPECT_TRUE(parsed.move.has_value()) << text;
    return *parsed.move;
}

// The scores are capped at 1000 either way before they are subtracted, not the drop itself. So
// -200 to -2000 counts as -200 - (-1000) = 800, and 32000 to 31000 is 1000 - 1000 = 0. A move that
// scores above the best gives 0 and not a negative loss.
TEST(ReportLoss, IsTheCappedDropNeverBelowZero) {
    struct Case {
        int best, played, loss;
        std::size_t cls;
    };
    // The pairs sit on both sides of the class limits: 0 is class 0, 1 to 10 class 1, 11 to 30
    // class 2, 31 to 100 class 3, and more than 100 class 4.
    const Case cases[] = {
        {30, 30, 0, 0},        {30, 29, 1, 1},       {30, 20, 10, 1},        {30, 19, 11, 2}, {30, 0, 30, 2},
        {30, -1, 31, 3},       {50, -50, 100, 3},    {50, -51, 101, 4},      {10, 40, 0, 0},  {5000, 0, 1000, 4},
        {-200, -2000, 800, 4}, {32000, 31000, 0, 0}, {-31000, -32000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loss_cp(c.best, c.played), c.loss) << c.best << " " << c.played;
        // Takes the expected loss and not the computed one, so a fault in the capping does not
        // hide or cause one in the classes.
        EXPECT_EQ(loss_class(c.loss), c.cls) << c.loss;
    }
}

TEST(ReportPhases, TakeTheThreeMiddlegamesTogether) {
    using positional::GamePhase;
    const std::pair<GamePhase, std::string_view> cases[] = {{GamePhase::OPENING, "opening"},
                                                            {GamePhase::EARLY_MIDDLEGAME, "middlegame"},
                                                            {GamePhase::MIDDLEGAME, "middlegame"},
                                                            {GamePhase::LATE_MIDDLEGAME, "middlegame"},
                                                            {GamePhase::ENDGAME, "endgame"}};
    // Comparing names checks the mapping and the wording of the phases in one go.
    for (const auto& [phase, name] : cases) EXPECT_EQ(phase_name(report_phase(phase)), name);
}

TEST(ReportSquares, AreSeenFromTheMoversSide) {
    EXPECT_EQ(relative_square(chess::Color::White, Square::E4), Square::E4);
    EXPECT_EQ(relative_square(chess::Color::Black, Square::E5), Square::E4);
    EXPECT_EQ(relative_square(chess::Color::Black, Square::G8), Square::G1);
    // Only the rank is turned over, and the file stays: a1 becomes a8, where turning the whole
    // board would give h8.
    EXPECT_EQ(relative_square(chess::Color::Black, Square::A1), Square::A8);
}

TEST(PairedCount, TellsATasteFromChanceByThePositionsWhereOnlyOneHadIt) {
    struct Case {
        long only_his, only_engine;
        bool beyond;
    };
    // |a - b| > 1.96 sqrt(a + b)
    const Case cases[] = {{0, 0, false}, {3, 0, false},   {4, 0, true},   {10, 0, true},
                          {0, 10, true}, {55, 45, false}, {60, 40, true}, {140, 100, true}};
    // By the formula, 4 against 0 passes as 4 > 1.96 * 2 = 3.92, while 3 against 0 fails as 3 <
    // 3.39. 60 against 40 passes as 20 > 19.6, and 55 against 45 fails with 10. With no
    // differences at all, 0 > 0 is false, so an empty count is never beyond noise.
    for (const Case& c : cases) {
        PairedCount count;
        for (long i = 0; i < c.only_his; ++i) count.add(true, false);
        for (long i = 0; i < c.only_engine; ++i) count.add(false, true);
        for (int i = 0; i < 50; ++i) count.add(true, true);  // agreement never counts
        EXPECT_EQ(count.beyond_noise(1.96), c.beyond) << c.only_his << " / " << c.only_engine;
        // The totals do include the 50 shared positions, unlike the noise test.
        EXPECT_EQ(count.his, c.only_his + 50);
        EXPECT_EQ(count.engine, c.only_engine + 50);
    }
    // Stricter for the many squares: 11 against 0 is beyond 99.9%, 10 is not.
    PairedCount ten, eleven;
    for (int i = 0; i < 10; ++i) ten.add(true, false);
    for (int i = 0; i < 11; ++i) eleven.add(true, false);
    // For n against 0 the formula becomes sqrt(n) > z. The roots are 3.16 for 10 and 3.32 for 11,
    // so these two checks hold SQUARE_Z between them.
    EXPECT_FALSE(ten.beyond_noise(SQUARE_Z));
    EXPECT_TRUE(eleven.beyond_noise(SQUARE_Z));
}

TEST(MoveKinds, FollowTheProjectsLabels) {
    // kinds is the complete set expected for the move, not a selection from it.
    struct Case {
        const char* fen;
        const char* move;
        const char* previous;  // the opponent's last move, "" for none
        std::vector<MoveKind> kinds;
    };
    // In these cases Quiet goes with moves that neither capture, check nor promote. Castling is
    // expected without KingMove, although the king moves.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "e2e4",
         "",
         {MoveKind::PawnMove, MoveKind::PawnDoublePush, MoveKind::Quiet}},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "g1f3",
         "",
         {MoveKind::Development, MoveKind::Quiet}},
        {"r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
         "e1g1",
         "",
         {MoveKind::Castling, MoveKind::Quiet}},
        // Knight takes the knight that has just taken on e4 and attacks it: a recapture, an exchange, an escape.
        {"r1bqkb1r/pppp1ppp/2n5/4p3/2B1n3/2N2N2/PPPP1PPP/R1BQK2R w KQkq - 0 5",
         "c3e4",
         "f6e4",
         {MoveKind::Capture, MoveKind::Exchange, MoveKind::Recapture, MoveKind::Escape}},
        {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "a1a8", "", {MoveKind::Check, MoveKind::IntoEnemyCamp}},
        {"6k1/P7/8/8/8/8/6PP/6K1 w - - 0 1",
         "a7a8q",
         "",
         {MoveKind::PawnMove, MoveKind::PawnAdvanceDeep, MoveKind::FlankPawn, MoveKind::IntoEnemyCamp,
          MoveKind::Promotion, MoveKind::Check}},
        {"4k3/8/8/3N4/8/8/8/4K3 w - - 0 1", "d5b4", "", {MoveKind::Retreat, MoveKind::Quiet}},
    };
    for (const Case& c : cases) {
        const Board board = Board::from_fen_or_throw(c.fen);
        const Move move = uci(board, c.move);
        std::optional<Move> previous;
        // The previous move is read without the board, because it has already been played there:
        // in the capture case the knight from f6 stands on e4, so f6e4 is no longer a legal move.
        if (*c.previous) previous = Move::from_uci(c.previous);
        KindSet expected;
        for (const MoveKind k : c.kinds) expected.set(static_cast<std::size_t>(k));
        const KindSet got = kinds_of(board, move, previous);
        // Goes through the kinds one by one, so a label too many fails just like a missing one,
        // and the message names it.
        for (std::size_t k = 0; k < MOVE_KINDS; ++k)
            EXPECT_EQ(got[k], expected[k]) << c.fen << " " << c.move << ": " << info(static_cast<MoveKind>(k)).label;
    }
}

// Three vocabularies name kinds of move: the classifier's attributes (stored
// in personality databases), the fitted choice's features (stored in fitted
// documents) and the report's kinds built from both. Their names must stay
// as stored, so where two name the same fact they must agree on every move.
TEST(MoveKinds, StoredLabelsAndFittedFeaturesAgreeWhereTheyNameTheSameFact) {
    using fitted::CandidateFeature;
    // The attribute as text and the feature as an index into the row of numbers, matched by the
    // fact they state. A new name on either side for a shared fact belongs in this table.
    const std::pair<std::string_view, CandidateFeature> same[] = {
        {"capture", CandidateFeature::Capture},    {"check", CandidateFeature::Check},
        {"castling", CandidateFeature::Castle},    {"pawn_move", CandidateFeature::Pawn},
        {"knight_move", CandidateFeature::Knight}, {"bishop_move", CandidateFeature::Bishop},
        {"rook_move", CandidateFeature::Rook},     {"queen_move", CandidateFeature::Queen},
        {"king_move", CandidateFeature::King},
    };
    std::ifstream pgn(testing::source_dir() / "games" / "tal.pgn");
    chess::PgnReader reader(pgn);
    long moves_seen = 0;
    // Six games must be there. A missing one stops the test instead of making it smaller.
    for (int g = 0; g < 6; ++g) {
        const auto game = reader.next();
        ASSERT_TRUE(game.has_value());
        Board board;
        for (const std::string& san : game->moves) {
            // Tries the legal moves of the position, not just the one played, so that rare kinds
            // come up far more often.
            for (const Move move : board.legal_moves()) {
                const fitted::CandidateLine line{move, 0};
                // One candidate goes in, so one row comes out and front() is that row.
                const auto row = fitted::candidate_features(board, std::span(&line, 1), std::nullopt, {}).front();
                const auto attributes = positional::classify_move_attributes(board, move);
                for (const auto& [attribute, feature] : same) {
                    const bool labelled =
                        std::find(attributes.begin(), attributes.end(), attribute) != attributes.end();
                    // A feature is a number and an attribute is present or absent, so anything
                    // other than 0 counts as yes.
                    ASSERT_EQ(labelled, row[static_cast<std::size_t>(feature)] != 0.0)
                        << board.fen() << " " << move.uci() << ": " << attribute << " / " << feature_name(feature);
                }
                ++moves_seen;
            }
            const auto played = board.parse_san(san);
            // A move that cannot be read ends this game and the loop goes on with the next.
            if (!played) break;
            board.push(*played.move);
        }
    }
    // Guards against a test that passes without having looked at much: if reading stopped at the
    // first move of each game, 6 * 20 = 120 moves would be seen.
    EXPECT_GT(moves_seen, 5000);
}

// Three observations, each with the position, his move, the engine's, the previous move, the best
// score and the score of his move if known. They cover the three ways to a loss: from two scores,
// from agreement, and unknown.
TEST(StyleTally, CountsSquaresKindsAndLossAgainstTheEnginesChoice) {
    StyleTally tally;
    // White in the opening: he plays d4, the engine e4 (he gives away 15 cp).
    const Board start;
    tally.add({start, uci(start, "d2d4"), uci(start, "e2e4"), std::nullopt, 30, 15});
    // Black in the opening: he plays e5 (the engine's choice too), seen from his side as e4.
    Board black = Board::from_fen_or_throw("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    // His move has no score of its own, but it is the engine's choice, so the loss is known to be
    // 0.
    tally.add({black, uci(black, "e7e5"), uci(black, "e7e5"), std::nullopt, -20, std::nullopt});
    // An endgame move outside the lines with no search of its own.
    Board end = Board::from_fen_or_throw("4k3/8/8/3N4/8/8/8/4K3 w - - 0 60");
    // Here the moves differ and his has no score, so the loss cannot be told.
    tally.add({end, uci(end, "d5b4"), uci(end, "e1d2"), std::nullopt, 500, std::nullopt});

    const PhaseTally& opening = tally.phase(ReportPhase::Opening);
    EXPECT_EQ(opening.positions, 2);
    EXPECT_EQ(opening.agreed, 1);
    const SquareMap& pawns = opening.pieces[piece_index(chess::PieceType::Pawn)];
    EXPECT_EQ(pawns.his_moves, 2);
    // The engine's pawn moves are e4 as White and e5 as Black, against his d4 and e5.
    EXPECT_EQ(pawns.engine_moves, 2);
    const PairedCount& e4 = pawns.squares[chess::index_of(Square::E4)];
    EXPECT_EQ(e4.his, 1);  // Black's e5
    // White's e4 and Black's e5 fall on the same square once seen from the mover's side. He shared
    // one of the two, which leaves 1 for the engine alone.
    EXPECT_EQ(e4.engine, 2);
    EXPECT_EQ(e4.only_engine, 1);
    const PairedCount& d4 = pawns.squares[chess::index_of(Square::D4)];
    EXPECT_EQ(d4.his, 1);
    EXPECT_EQ(d4.only_his, 1);
    EXPECT_EQ(opening.loss_moves, 2);  // the engine's own choice gives away nothing
    // 30 - 15 for d4 and 0 for e5. The 15 falls in class 2 and the 0 in class 0.
    EXPECT_EQ(opening.loss_total_cp, 15);
    EXPECT_EQ(opening.loss_classes[0], 1);
    EXPECT_EQ(opening.loss_classes[2], 1);
    EXPECT_EQ(opening.kinds[static_cast<std::size_t>(MoveKind::PawnDoublePush)].his, 2);

    const PhaseTally& endgame = tally.phase(ReportPhase::Endgame);
    EXPECT_EQ(endgame.positions, 1);
    // An unknown loss is counted apart and kept out of loss_moves, so it cannot pass for a loss of
    // 0.
    EXPECT_EQ(endgame.loss_unknown, 1);
    EXPECT_EQ(endgame.loss_moves, 0);
    // His move and the engine's are entered under the man that makes them, so one position can
    // touch two maps: his knight to b4 and the engine's king to d2.
    EXPECT_EQ(endgame.pieces[piece_index(chess::PieceType::Knight)].squares[chess::index_of(Square::B4)].his, 1);
    EXPECT_EQ(endgame.pieces[piece_index(chess::PieceType::King)].squares[chess::index_of(Square::D2)].engine, 1);
    EXPECT_EQ(endgame.kinds[static_cast<std::size_t>(MoveKind::Retreat)].only_his, 1);
    EXPECT_EQ(endgame.kinds[static_cast<std::size_t>(MoveKind::KingMove)].only_engine, 1);

    const PhaseTally total = tally.total();
    EXPECT_EQ(total.positions, 3);
    EXPECT_EQ(total.agreed, 1);
    EXPECT_EQ(total.loss_moves, 2);
    EXPECT_EQ(total.loss_unknown, 1);
    // The total joins the phases, and the average divides by the moves with a known loss: 15 / 2 =
    // 7.5. Dividing by the 3 positions would give 5.
    EXPECT_DOUBLE_EQ(total.average_loss(), 7.5);
}

}  // namespace
}  // namespace ostrimel::report
