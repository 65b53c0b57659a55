/*
 * Checks that one call builds the opening book, move predictor, pattern, sequence and plan
 * matchers from a personality database. The first test fills the tables, reopens the file,
 * compares the log lines written during loading, and then asks each reader one question. The
 * others show the two ends of the range: empty tables load and give neutral answers, while an
 * absent table stops the load.
 */
#include "knowledge/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "matcher_fixture.h"

namespace ostrimel::knowledge {
namespace {

using chess::Board;
using chess::Color;
using fixture::CapturedLog;
using fixture::TestDb;
using ::testing::ElementsAre;

TEST(Matchers, BuildsTheFiveReadersInOrderOverTheEnginesConnection) {
    TestDb t;
    Board after_e4;
    after_e4.push_san("e4");
    // The row under "x" matches no position and is there for the count: the predictor reports 2
    // positions, one for each row. The metadata value is passed as SQL, so 20 is stored as a
    // number.
    t.metadata("opening_book_max_ply", "20")
        .book(four_field_fen(Board()), R"({"e4": {"frequency": 2}})")
        .player_moves(fen_hash(after_e4), R"([{"move_san": "c5", "frequency": 12}])")
        .player_moves("x", "[]")
        .config("patterns", R"({"piece_squares": {"P": {"e4": 3, "d4": 1}}, "move_types": {"pawn_push_double": 1}})")
        .config("sequences", R"([{"fen": "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR", "player_move": "c5"}])")
        .plan("a2b2c2d2e4f2g2h2_e1", "a2b2c2d2e4f2g2h2", "closed_center", R"({"name": "sicilian"})");

    // Reopened the way the style engine opens it.
    const Database db = open_personality_database(t.db().path());
    // The capture starts after the database is opened and before the matchers are built, so the
    // list holds the lines of the load itself.
    CapturedLog log;
    const Matchers m = create_matchers_from_db(db);
    EXPECT_THAT(log.lines,
                ElementsAre("INFO Opening book: 1 positions, max_ply=20", "INFO Move predictor: 2 positions loaded",
                            "INFO Pattern matcher: 2 piece-square entries, 0 phase profiles, 1 move types",
                            "INFO Sequence matcher: 1 sequences, 1 unique positions",
                            "INFO Plan matcher: 1 plans in DB (zero memory footprint)"));

    EXPECT_EQ(m.opening_book.lookup(Board())->uci(), "e2e4");
    EXPECT_EQ(m.move_predictor.predict_move(after_e4)->move_san, "c5");
    const chess::Move e4 = *Board().parse_san("e4").move;
    EXPECT_EQ(m.pattern_matcher.score_move(Board(), e4).second, "preferred_square");
    const chess::Move c5 = *after_e4.parse_san("c5").move;
    EXPECT_EQ(m.sequence_matcher.score_move(after_e4, c5).first, 1.0);
    // The plan is stored under White's pawns and king and found for Black, since a plan is looked
    // up by the opponent's structure.
    const auto plans = m.plan_matcher.find_applicable_plans(after_e4, Color::Black, 20, 0);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].first["name"], "sicilian");
}

TEST(Matchers, EmptyTablesLoadAndFindNothing) {
    TestDb t;
    CapturedLog log;
    const Matchers m = create_matchers_from_db(t.db());
    EXPECT_THAT(log.lines,
                ElementsAre("INFO Opening book: 0 positions, max_ply=32", "INFO Move predictor: 0 positions loaded",
                            "INFO Pattern matcher: 0 piece-square entries, 0 phase profiles, 0 move types",
                            "INFO Sequence matcher: 0 sequences, 0 unique positions",
                            "INFO Plan matcher: 0 plans in DB (zero memory footprint)"));
    const Board board;
    const chess::Move e4 = *board.parse_san("e4").move;
    EXPECT_FALSE(m.opening_book.lookup(board));
    EXPECT_FALSE(m.move_predictor.predict_move(board));
    // Without data the pattern matcher answers 1.0 and the sequence matcher 0.5, so the neutral
    // value differs between the two.
    EXPECT_EQ(m.pattern_matcher.score_move(board, e4), (ScoredReason{1.0, "no_pattern_data"}));
    EXPECT_EQ(m.sequence_matcher.score_move(board, e4), (ScoredReason{0.5, "no_sequences"}));
    EXPECT_TRUE(m.plan_matcher.find_applicable_plans(board, Color::White, 20, 0).empty());
}

TEST(Matchers, AMissingTableFailsTheLoad) {
    // An absent metadata table is an error, although a metadata table without the ply row is not:
    // there the default of 32 applies. Each round needs its own database because the dropped table
    // stays gone.
    for (const std::string table : {"metadata", "opening_book", "player_moves", "config", "strategic_plans"}) {
        SCOPED_TRACE(table);
        TestDb t;
        t.run("DROP TABLE " + table);
        EXPECT_THROW(create_matchers_from_db(t.db()), DatabaseError);
    }
}

}  // namespace
}  // namespace ostrimel::knowledge
