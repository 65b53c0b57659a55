/*
 * Checks the opening book reader on small books written here record by record, and on real book
 * files. The written books fix what a lookup returns: the legal moves of a position with a weight
 * above zero, in file order, with castling turned into ordinary king moves. The real books show
 * that common moves are found and that entries out of key order are not lost. Both kinds rest on
 * the same layout of 16 bytes a record, highest byte first.
 */
#include "chess/polyglot_book.h"

#include <fstream>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "chess/polyglot.h"
#include "support/test_support.h"

namespace ostrimel::chess {
namespace {

using testing::TempDir;

struct BookRecord {
    std::uint64_t key;
    std::uint16_t move;
    std::uint16_t weight;
    std::uint32_t learn;
};

// Packs the target square into the low six bits, the origin into the next six and the promotion
// piece above them. With a1 as 0, d2 is 11 and d4 is 27, so d2d4 becomes 11 * 64 + 27 = 731.
std::uint16_t encode(Square from, Square to, int promo = 0) {
    return static_cast<std::uint16_t>(index_of(to) | (index_of(from) << 6) | (promo << 12));
}

// Writes the records in the order given, without sorting, so that a test can build a book out of
// key order. The stream closes on return, before the book is opened.
void write_book(const std::filesystem::path& path, const std::vector<BookRecord>& records) {
    std::ofstream out(path, std::ios::binary);
    auto put = [&](std::uint64_t v, int bytes) {
        // Goes from the highest byte down: a weight of 3 is written as 00 03.
        for (int i = bytes - 1; i >= 0; --i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (const auto& r : records) {
        put(r.key, 8);
        put(r.move, 2);
        put(r.weight, 2);
        put(r.learn, 4);
    }
}

std::vector<std::string> ucis(const std::vector<PolyglotEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.move.uci());
    return out;
}

TEST(PolyglotBook, KeepsFileOrderDropsZeroWeightAndIllegalAndDecodesCastling) {
    TempDir dir;
    const Board start;
    const Board castle = Board::from_fen_or_throw("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    const std::uint64_t s = polyglot_key(start), c = polyglot_key(castle);
    // Out of key order on purpose: the reader must still find everything.
    write_book(dir.path() / "book.bin", {
                                            {c, encode(Square::E1, Square::H1), 5, 1},
                                            {s, encode(Square::D2, Square::D4), 3, 7},
                                            {s, encode(Square::E2, Square::E4), 0, 0},  // weight 0
                                            {s, encode(Square::E2, Square::E5), 9, 0},  // illegal
                                            {s, encode(Square::G1, Square::F3), 2, 0},
                                            {c, encode(Square::E1, Square::A1), 4, 2},
                                        });
    const auto book = PolyglotBook::open(dir.path() / "book.bin");
    // The size counts every record in the file, including the two that entries() leaves out.
    EXPECT_EQ(book.size(), 6u);
    const auto at_start = book.entries(start);
    EXPECT_EQ(ucis(at_start), (std::vector<std::string>{"d2d4", "g1f3"}));
    EXPECT_EQ(at_start[0].weight, 3);
    EXPECT_EQ(at_start[0].learn, 7u);
    // The book stores castling as the king moving onto its own rook, e1h1 and e1a1; the entries
    // give the king's real target square.
    EXPECT_EQ(ucis(book.entries(castle)), (std::vector<std::string>{"e1g1", "e1c1"}));
}

TEST(PolyglotBook, RejectsTruncatedAndMissingFiles) {
    TempDir dir;
    // One whole record and one byte more, so the length is no multiple of 16.
    testing::write_file(dir.path() / "short.bin", std::string(17, 'x'));
    EXPECT_THROW(PolyglotBook::open(dir.path() / "short.bin"), std::runtime_error);
    EXPECT_THROW(PolyglotBook::open(dir.path() / "missing.bin"), std::runtime_error);
    testing::write_file(dir.path() / "empty.bin", "");
    // An empty file is a valid book that has no move for any position.
    EXPECT_TRUE(PolyglotBook::open(dir.path() / "empty.bin").entries(Board()).empty());
}

TEST(PolyglotBook, RealBooksAnswerTheStartPosition) {
    for (const char* name :
         {"gnuchess-book/book.bin", "python-chess/performance.bin", "donna_opening_books/gm2001.bin"}) {
        OSTRIMEL_REQUIRE_SHARED(path, std::string("books/") + name);
        const auto book = PolyglotBook::open(path);
        const auto entries = book.entries(Board());
        EXPECT_FALSE(entries.empty()) << name;
        bool has_e4 = false;
        for (const auto& e : entries) has_e4 |= e.move.uci() == "e2e4";
        EXPECT_TRUE(has_e4) << name;
    }
}

// rodent.bin's last entries are out of key order: every entry of the file
// must still be found under its key.
TEST(PolyglotBook, UnsortedTailLosesNoEntry) {
    OSTRIMEL_REQUIRE_SHARED(path, "books/donna_opening_books/rodent.bin");
    const std::string bytes = testing::read_file(path);
    ASSERT_EQ(bytes.size() % 16, 0u);
    std::map<std::uint64_t, std::size_t> counts;
    for (std::size_t off = 0; off < bytes.size(); off += 16) {
        std::uint64_t key = 0;
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and overwrite the bits already gathered.
        for (int i = 0; i < 8; ++i)
            key = (key << 8) | static_cast<unsigned char>(bytes[off + static_cast<std::size_t>(i)]);
        ++counts[key];
    }
    const auto book = PolyglotBook::open(path);
    ASSERT_EQ(book.size(), bytes.size() / 16);
    std::size_t mismatches = 0;
    // Each comparison adds 0 or 1, so the sum is the number of keys whose count is wrong.
    // count_for_key is held to the raw number of records, with none left out for weight or
    // legality.
    for (const auto& [key, n] : counts) mismatches += book.count_for_key(key) != n;
    EXPECT_EQ(mismatches, 0u);
    EXPECT_FALSE(book.entries(Board()).empty());
}

}  // namespace
}  // namespace ostrimel::chess
