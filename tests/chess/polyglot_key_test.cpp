// The Polyglot key against the published values and against real books:
// positions that every opening book holds must be found under our key.
#include <gtest/gtest.h>

#include <fstream>

#include "chess/board.h"
#include "chess/pgn.h"
#include "chess/polyglot.h"
#include "support/test_support.h"

namespace ostrimel::chess {
namespace {

Board after(std::initializer_list<const char*> sans) {
    Board b;
    for (const char* san : sans) b.push_san(san);
    return b;
}

TEST(PolyglotKey, PublishedValues) {
    const struct {
        std::initializer_list<const char*> moves;
        std::uint64_t key;
    } cases[] = {
        {{}, 0x463b96181691fc9cULL},
        {{"e4"}, 0x823c9b50fd114196ULL},
        {{"e4", "d5"}, 0x0756b94461c50fb0ULL},
        {{"e4", "d5", "e5"}, 0x662fafb965db29d4ULL},
        {{"e4", "d5", "e5", "f5"}, 0x22a48b5a8e47ff78ULL},  // e5 beside f5: the f-file counts
        {{"e4", "d5", "e5", "f5", "Ke2"}, 0x652a607ca3f242c1ULL},
        {{"e4", "d5", "e5", "f5", "Ke2", "Kf7"}, 0x00fdd303c946bdd9ULL},
        {{"a4", "b5", "h4", "b4", "c4"}, 0x3c8123ea7b067637ULL},  // b4 beside c4
        {{"a4", "b5", "h4", "b4", "c4", "bxc3", "Ra3"}, 0x5c3f9b829b279560ULL},
    };
    for (const auto& c : cases) {
        const Board b = after(c.moves);
        EXPECT_EQ(polyglot_key(b), c.key) << b.fen();
        // The same position read from FEN has the same key.
        EXPECT_EQ(polyglot_key(Board::from_fen_or_throw(b.fen())), c.key) << b.fen();
    }
    // Our own key leaves the en-passant file out when the capture is not legal;
    // the book key keeps it whenever a pawn stands beside.
    const Board pinned = Board::from_fen_or_throw("4K3/8/8/8/k2pP2R/8/8/8 b - e3 0 1");
    EXPECT_FALSE(pinned.legal_ep_square());
    EXPECT_NE(polyglot_key(pinned), polyglot_key(Board::from_fen_or_throw("4K3/8/8/8/k2pP2R/8/8/8 b - - 0 1")));
}

// Sorted 16-byte big-endian records: key, move, weight, learn.
class BookFile {
public:
    explicit BookFile(const std::filesystem::path& path) : bytes_(testing::read_file(path)) {}
    std::size_t size() const { return bytes_.size() / 16; }
    std::uint64_t key_at(std::size_t i) const { return read(i * 16, 8); }
    std::uint16_t move_at(std::size_t i) const { return static_cast<std::uint16_t>(read(i * 16 + 8, 2)); }
    // Index of the first entry of the key, or size() when absent.
    std::size_t find(std::uint64_t key) const {
        std::size_t low = 0;
        std::size_t high = size();
        while (low < high) {
            const std::size_t mid = (low + high) / 2;
            if (key_at(mid) < key)
                low = mid + 1;
            else
                high = mid;
        }
        return low < size() && key_at(low) == key ? low : size();
    }

private:
    std::uint64_t read(std::size_t at, int n) const {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes_[at + static_cast<std::size_t>(i)]);
        return v;
    }
    std::string bytes_;
};

// A book move in the format's encoding; castling is the king taking its rook.
std::string book_move_uci(std::uint16_t m) {
    const auto sq = [](int file, int rank) { return square_name(make_square(file, rank)); };
    std::string text = sq((m >> 6) & 7, (m >> 9) & 7) + sq(m & 7, (m >> 3) & 7);
    const int promotion = (m >> 12) & 7;
    if (promotion) text += " nbrq"[promotion];
    return text;
}

TEST(PolyglotKey, CommonOpeningsAreFoundInRealBooks) {
    OSTRIMEL_REQUIRE_SHARED(gnu, "books/gnuchess-book/book.bin");
    OSTRIMEL_REQUIRE_SHARED(performance, "books/python-chess/performance.bin");
    const std::initializer_list<const char*> lines[] = {
        {},
        {"e4"},
        {"d4"},
        {"c4"},
        {"Nf3"},
        {"e4", "e5"},
        {"e4", "c5"},
        {"e4", "e6"},
        {"d4", "d5"},
        {"d4", "Nf6"},
        {"e4", "e5", "Nf3", "Nc6", "Bb5"},
        {"e4", "c5", "Nf3", "d6", "d4", "cxd4", "Nxd4", "Nf6", "Nc3"},
    };
    for (const auto& path : {gnu, performance}) {
        const BookFile book(path);
        ASSERT_GT(book.size(), 1000u);
        for (const auto& moves : lines) {
            const Board b = after(moves);
            const std::size_t at = book.find(polyglot_key(b));
            ASSERT_LT(at, book.size()) << path.filename() << " lacks " << b.fen();
            // Every stored move of the position is legal there.
            for (std::size_t i = at; i < book.size() && book.key_at(i) == book.key_at(at); ++i) {
                EXPECT_TRUE(b.parse_uci(book_move_uci(book.move_at(i))))
                    << book_move_uci(book.move_at(i)) << " in " << b.fen();
            }
        }
    }
}

// The opening plies of real games exercise most piece-square entries of the
// table; a wrong entry would make whole families of positions go missing.
TEST(PolyglotKey, MastersOpeningsAreFoundInTheBook) {
    OSTRIMEL_REQUIRE_SHARED(gnu, "books/gnuchess-book/book.bin");
    OSTRIMEL_REQUIRE_SHARED(pgn, "pgn/masters/capablanca.pgn");
    const BookFile book(gnu);
    std::ifstream in(pgn);
    PgnReader reader(in);
    int positions = 0;
    int found = 0;
    while (auto game = reader.next()) {
        if (game->starting_fen()) continue;
        Board b;
        for (std::size_t ply = 0; ply < game->moves.size() && ply < 8; ++ply) {
            const auto m = b.parse_san(game->moves[ply]);
            if (!m) break;
            b.push(*m.move);
            ++positions;
            found += book.find(polyglot_key(b)) < book.size();
        }
    }
    std::cout << "book lookups: " << found << " of " << positions << " opening positions found\n";
    EXPECT_GT(found, positions * 3 / 4);
}

}  // namespace
}  // namespace ostrimel::chess
