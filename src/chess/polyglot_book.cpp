/*
 * Loads a whole Polyglot book into memory and answers position queries by binary search on the
 * key. Moves stay encoded until a query, because recognising castling needs the board: entries
 * hashes the board with polyglot_key, walks the run of equal keys and decodes each move against
 * that same board. Both lookups depend on the key order that open establishes.
 */
#include "chess/polyglot_book.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "chess/polyglot.h"
#include "platform/input_file.h"

namespace ostrimel::chess {
namespace {

constexpr std::size_t ENTRY_SIZE = 16;

// The first byte ends up highest, so bytes 01 02 give 258 whatever the host's byte order. More
// than 8 bytes would shift the first ones out.
std::uint64_t read_be(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Polyglot writes castling as the king capturing its own rook (e1h1); the
// board speaks of the king's destination (e1g1).
Move decode_move(std::uint16_t bits, const Board& board) {
    // Destination sits in the low six bits and origin above it, the reverse of Move's own layout,
    // so the bits cannot be copied over. For e2e4, 796 gives to 28 and from 12.
    const Square to = square_at(bits & 63);
    const Square from = square_at((bits >> 6) & 63);
    const int promo = (bits >> 12) & 7;
    static constexpr PieceType PROMOTIONS[] = {PieceType::None, PieceType::Knight, PieceType::Bishop, PieceType::Rook,
                                               PieceType::Queen};
    // Three bits can also hold 5 to 7, past the end of the table; these count as no promotion.
    const PieceType promotion = promo <= 4 ? PROMOTIONS[promo] : PieceType::None;
    if (board.piece_type_at(from) == PieceType::King && board.piece_type_at(to) == PieceType::Rook &&
        board.color_at(from) == board.color_at(to) && rank_of(from) == rank_of(to) &&
        (from == Square::E1 || from == Square::E8)) {
        // From e1, a rook on h1 (file 7) gives g1 and one on a1 (file 0) gives c1.
        const int file = file_of(to) > file_of(from) ? 6 : 2;
        return Move(from, make_square(file, rank_of(from)));
    }
    return Move(from, to, promotion);
}

}  // namespace

PolyglotBook PolyglotBook::open(const std::filesystem::path& path) {
    const std::string text = read_input_file(path);
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Keeps each 16-byte read below inside the buffer. An empty file passes and gives a book
    // without entries.
    if (bytes.size() % ENTRY_SIZE != 0)
        throw std::runtime_error("not a Polyglot book (size " + std::to_string(bytes.size()) +
                                 " is not a multiple of 16): " + path.string());

    PolyglotBook book;
    book.path_ = path;
    book.raw_.reserve(bytes.size() / ENTRY_SIZE);
    for (std::size_t off = 0; off < bytes.size(); off += ENTRY_SIZE) {
        const unsigned char* p = bytes.data() + off;
        book.raw_.push_back({read_be(p, 8), static_cast<std::uint16_t>(read_be(p + 8, 2)),
                             static_cast<std::uint16_t>(read_be(p + 10, 2)),
                             static_cast<std::uint32_t>(read_be(p + 12, 4))});
    }
    const auto by_key = [](const RawEntry& a, const RawEntry& b) { return a.key < b.key; };
    if (!std::is_sorted(book.raw_.begin(), book.raw_.end(), by_key))
        std::stable_sort(book.raw_.begin(), book.raw_.end(), by_key);
    return book;
}

std::size_t PolyglotBook::count_for_key(std::uint64_t key) const {
    const auto range = std::equal_range(raw_.begin(), raw_.end(), RawEntry{key, 0, 0, 0},
                                        [](const RawEntry& a, const RawEntry& b) { return a.key < b.key; });
    return static_cast<std::size_t>(range.second - range.first);
}

std::vector<PolyglotEntry> PolyglotBook::entries(const Board& board) const {
    const std::uint64_t key = polyglot_key(board);
    const auto by_key = [](const RawEntry& e, std::uint64_t k) { return e.key < k; };
    std::vector<PolyglotEntry> out;
    for (auto it = std::lower_bound(raw_.begin(), raw_.end(), key, by_key); it != raw_.end() && it->key == key; ++it) {
        if (it->weight == 0) continue;
        const Move move = decode_move(it->move, board);
        // An equal key does not prove the same position, since 64-bit hashes can collide, so the
        // move is tested on the actual board.
        if (!board.is_legal(move)) continue;
        out.push_back({it->key, move, it->weight, it->learn});
    }
    return out;
}

}  // namespace ostrimel::chess
