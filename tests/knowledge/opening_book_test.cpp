/*
 * Tests the two readers that answer with a move from stored data. The opening book finds a
 * position by its key, draws a member at random by frequency and turns its SAN into a move; the
 * move predictor instead takes the most frequent legal entry, so it needs no seeding. Both treat
 * text that is not JSON as no answer and JSON of the wrong shape as an error. The book tests seed
 * the generator just before a lookup whenever the draw decides the result.
 */
#include "knowledge/opening_book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "matcher_fixture.h"
#include "platform/random.h"

namespace ostrimel::knowledge {
namespace {

using chess::Board;
using chess::Move;
using fixture::CapturedLog;
using fixture::TestDb;

// White is to move in every such position, so the move number alone sets how far the game has
// gone.
Board start_at_move(int fullmove) {
    return Board::from_fen_or_throw(fmt::format("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 {}", fullmove));
}

const std::string START_KEY = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

std::string uci_of(const std::optional<Move>& move) { return move ? move->uci() : "none"; }

// --- OpeningBook -------------------------------------------------------------------

struct PlyLimitCase {
    std::string stored_max_ply;  // SQL value, empty for no row
    int fullmove;
    bool answers;
};

// The last move answered is max_ply / 2 + 1 in whole numbers: 32 and 33 both give 17, and 0 still
// allows move 1. A limit stored as text, '40', is read as a number and gives 21.
TEST(OpeningBook, ConsultedUpToHalfThePlyLimitPlusOne) {
    const std::vector<PlyLimitCase> cases = {
        {"", 17, true},   {"", 18, false},  // default 32
        {"32", 17, true}, {"32", 18, false}, {"0", 1, true},     {"0", 2, false},
        {"33", 17, true}, {"33", 18, false}, {"'40'", 21, true}, {"'40'", 22, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("max_ply {} at move {}", c.stored_max_ply, c.fullmove));
        TestDb t;
        t.book(START_KEY, R"({"e4": {"frequency": 1}})");
        if (!c.stored_max_ply.empty()) t.metadata("opening_book_max_ply", c.stored_max_ply);
        const OpeningBook book(t.db());
        EXPECT_EQ(uci_of(book.lookup(start_at_move(c.fullmove))), c.answers ? "e2e4" : "none");
    }
}

TEST(OpeningBook, FindsFourFieldKeysFirstAndFullFenKeysOnlyWithMatchingClocks) {
    TestDb t;
    // This key carries the clocks "0 3", so it matches at move 3 and misses at move 4.
    t.book(START_KEY + " 0 3", R"({"d4": {}})");
    const OpeningBook book(t.db());
    EXPECT_EQ(uci_of(book.lookup(start_at_move(3))), "d2d4");
    EXPECT_EQ(uci_of(book.lookup(start_at_move(4))), "none");

    // The row is added after the book was built and is still found, because each lookup reads the
    // table. At move 3 both keys now match, and the four-field one wins.
    t.book(START_KEY, R"({"e4": {}})");
    EXPECT_EQ(uci_of(book.lookup(start_at_move(3))), "e2e4");
}

// The draw is reproduced by seeding the generator twice with the same seed:
// once to learn the number, once for the lookup.
long long draw_for_seed(std::uint64_t seed, long long total) {
    // This works as long as a lookup takes its number as the first draw after seeding, from 1 to
    // the sum of the frequencies.
    seed_random(seed);
    return random_int(1, total);
}

TEST(OpeningBook, TheDrawWalksTheMembersInStoredOrderWeightedByFrequency) {
    TestDb t;
    t.book(START_KEY, R"({"e4": {"frequency": 3}, "d4": {"frequency": 1}})");
    const OpeningBook book(t.db());
    std::set<std::string> seen;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const long long draw = draw_for_seed(seed, 4);
        seed_random(seed);
        const std::string move = uci_of(book.lookup(start_at_move(1)));
        // The weights 3 and 1 make a total of 4: draws 1 to 3 fall on e4 and 4 on d4. Sorting the
        // members by name would put d4 first and give it draw 1, so this also checks the stored
        // order.
        EXPECT_EQ(move, draw <= 3 ? "e2e4" : "d2d4") << "draw " << draw;
        seen.insert(move);
    }
    EXPECT_EQ(seen.size(), 2u) << "40 seeds should reach both members";
}

TEST(OpeningBook, MembersWithoutFrequencyCountOneAndZeroFrequencyIsNeverChosen) {
    TestDb t;
    // The total is 1, so the draw is 1. The walk has to pass a3, which stands first but leaves the
    // running sum at 0, and stop at Nf3.
    t.book(START_KEY, R"({"a3": {"frequency": 0}, "Nf3": {}, "h3": {"frequency": 0}})");
    const OpeningBook book(t.db());
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        seed_random(seed);
        EXPECT_EQ(uci_of(book.lookup(start_at_move(1))), "g1f3");
    }
}

TEST(OpeningBook, DocumentsWithoutAPlayableEntryGiveNoMoveSilently) {
    const std::vector<std::string> documents = {
        R"({"e4": {"frequency": 0}, "d4": {"frequency": 0}})",
        "{}",
        "{not json",
        "",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        TestDb t;
        t.book(START_KEY, document);
        const OpeningBook book(t.db());
        // The capture starts after the book is built, because building it writes a line of its
        // own.
        CapturedLog log;
        EXPECT_EQ(uci_of(book.lookup(start_at_move(1))), "none");
        EXPECT_THAT(log.lines, ::testing::IsEmpty());
    }
    TestDb t;
    EXPECT_EQ(uci_of(OpeningBook(t.db()).lookup(start_at_move(1))), "none") << "no row at all";
}

TEST(OpeningBook, AnIllegalChosenSanFallsBackToItsUciTextWithoutRedrawing) {
    struct Case {
        std::string document;
        std::string expected;
    };
    // Nf6 is no legal move for White here, so the answer comes from move_uci; a text that is
    // empty, absent or not a move gives none. In the last case Qxf7# holds all the weight and e4
    // is not tried in its place.
    const std::vector<Case> cases = {
        // The UCI text is returned without a legality test: the caller discards it.
        {R"({"Nf6": {"move_uci": "g8f6"}})", "g8f6"},
        {R"({"Nf6": {"move_uci": "g1f3"}})", "g1f3"},
        {R"({"Nf6": {"move_uci": ""}})", "none"},
        {R"({"Nf6": {}})", "none"},
        {R"({"Nf6": {"move_uci": "garbage"}})", "none"},
        {R"({"Qxf7#": {"frequency": 5}, "e4": {"frequency": 0}})", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        TestDb t;
        t.book(START_KEY, c.document);
        EXPECT_EQ(uci_of(OpeningBook(t.db()).lookup(start_at_move(1))), c.expected);
    }
    // Both members weigh 1: whenever the draw picks the illegal first one,
    // the legal second one is not tried.
    TestDb t;
    // Ke2 is blocked by White's own pawn and has no move_uci to fall back on, so draw 1 ends
    // without a move.
    t.book(START_KEY, R"({"Ke2": {"frequency": 1}, "e4": {"frequency": 1}})");
    const OpeningBook book(t.db());
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const long long draw = draw_for_seed(seed, 2);
        seed_random(seed);
        EXPECT_EQ(uci_of(book.lookup(start_at_move(1))), draw == 1 ? "none" : "e2e4");
    }
}

TEST(OpeningBook, DocumentsOfAnotherShapeAreErrors) {
    // Frequencies must be whole and not negative: -2 and 3 are refused although they sum to 1. In
    // the last document each number fits 64 bits but the sum does not, which is reported and not
    // wrapped around.
    const std::vector<std::string> documents = {
        R"(["e4", "d4"])",
        R"({"e4": 3})",
        R"({"e4": {"frequency": "3"}})",
        R"({"e4": {"frequency": 1.5}})",
        R"({"e4": {"frequency": -2}, "d4": {"frequency": 3}})",
        R"({"e4": {"frequency": 1, "move_uci": 12}})",
        R"({"e4": {"frequency": 9223372036854775807}, "d4": {"frequency": 9223372036854775807}})",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        TestDb t;
        t.book(START_KEY, document);
        EXPECT_THROW(OpeningBook(t.db()).lookup(start_at_move(1)), MalformedDocument);
    }
}

TEST(OpeningBook, LogsItsSizeAndLimitAndFailsWithoutItsTable) {
    TestDb t;
    // Both documents are empty objects and still count: the size is the number of rows, whatever
    // they hold.
    t.book(START_KEY, "{}").book("8/8/8/8/8/8/8/K1k5 w - -", "{}").metadata("opening_book_max_ply", "24");
    CapturedLog log;
    const OpeningBook book(t.db());
    EXPECT_THAT(log.lines, ::testing::ElementsAre("INFO Opening book: 2 positions, max_ply=24"));

    t.run("DROP TABLE opening_book");
    // The book was built while the table existed, but it queries the table at each lookup, so the
    // loss shows here too.
    EXPECT_THROW(book.lookup(start_at_move(1)), DatabaseError);
    EXPECT_THROW(OpeningBook{t.db()}, DatabaseError);
}

// --- MovePredictor ---------------------------------------------------------------

TEST(MovePredictor, PicksTheMostFrequentLegalMoveEarliestFirst) {
    struct Case {
        std::string document;
        std::optional<std::pair<std::string, double>> expected;
    };
    // Illegal entries are passed over before frequencies are compared: Qxf7 with 9 loses to Nf3,
    // which beats e4 at an equal 5 by standing first. Unlike in the book, fractions are allowed,
    // so 2.5 beats 2. A missing frequency counts as 1, enough to beat 0.
    const std::vector<Case> cases = {
        {R"([{"move_san": "Nf3", "frequency": 5}, {"move_san": "e4", "frequency": 5}, {"move_san": "Qxf7", "frequency": 9}])",
         std::pair<std::string, double>{"Nf3", 5}},
        {R"([{"move_san": "e4", "frequency": 2}, {"move_san": "d4", "frequency": 2.5}])",
         std::pair<std::string, double>{"d4", 2.5}},
        {R"([{"move_san": "c4"}, {"move_san": "b3", "frequency": 0}])", std::pair<std::string, double>{"c4", 1}},
        {R"([{"move_san": "Zz9", "frequency": 2}])", std::nullopt},
        {R"([{"move_san": "Ke2", "frequency": 4}])", std::nullopt},
        {R"([{"frequency": 4}])", std::nullopt},
        {"[]", std::nullopt},
        {"not json at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        TestDb t;
        t.player_moves(fen_hash(Board()), c.document);
        const auto prediction = MovePredictor(t.db()).predict_move(Board());
        ASSERT_EQ(prediction.has_value(), c.expected.has_value());
        if (!prediction) continue;
        EXPECT_EQ(prediction->move_san, c.expected->first);
        EXPECT_EQ(prediction->frequency, c.expected->second);
        EXPECT_EQ(prediction->reason, "db_exact_match");
    }
}

TEST(MovePredictor, SkipsAmbiguousSan) {
    const Board board = Board::from_fen_or_throw("4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1");
    TestDb t;
    // The knights on b1 and f3 can both reach d2, so "Nd2" names no single move and its 9 does not
    // count; "Nbd2" does, with 1.
    t.player_moves(fen_hash(board), R"([{"move_san": "Nd2", "frequency": 9}, {"move_san": "Nbd2", "frequency": 1}])");
    const auto prediction = MovePredictor(t.db()).predict_move(board);
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->move_san, "Nbd2");
}

TEST(MovePredictor, KeysByTheFourFieldsAndIgnoresTheClocks) {
    TestDb t;
    Board board;
    board.push_san("e4");
    // The key is written out once by hand, since storing and looking up through fen_hash alone
    // would agree even on a wrong spelling.
    EXPECT_EQ(fen_hash(board), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR_b_KQkq_-");
    t.player_moves(fen_hash(board), R"([{"move_san": "c5", "frequency": 7}])");
    const MovePredictor predictor(t.db());
    // The same four fields with other clocks, 4 and 9 instead of 0 and 1, must find the same row.
    const Board later = Board::from_fen_or_throw("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 4 9");
    for (const Board& b : {board, later}) {
        const auto prediction = predictor.predict_move(b);
        ASSERT_TRUE(prediction);
        EXPECT_EQ(prediction->move_san, "c5");
    }
    EXPECT_FALSE(predictor.predict_move(Board()));
}

TEST(MovePredictor, DocumentsOfAnotherShapeAreErrors) {
    // The document must be an array of objects, with a text for move_san and a number for
    // frequency. An entry without move_san is no error; the cases above pass over it.
    for (const std::string document :
         {R"({"move_san": "e4"})", R"(["e4"])", R"([{"move_san": "e4", "frequency": "2"}])", R"([{"move_san": 4}])"}) {
        SCOPED_TRACE(document);
        TestDb t;
        t.player_moves(fen_hash(Board()), document);
        EXPECT_THROW(MovePredictor(t.db()).predict_move(Board()), MalformedDocument);
    }
}

TEST(MovePredictor, LogsItsSize) {
    TestDb t;
    t.player_moves("a", "[]").player_moves("b", "[]").player_moves("c", "[]");
    CapturedLog log;
    const MovePredictor predictor(t.db());
    EXPECT_THAT(log.lines, ::testing::ElementsAre("INFO Move predictor: 3 positions loaded"));
}

}  // namespace
}  // namespace ostrimel::knowledge
