// Small value types of the chess rules module: colours, piece types, pieces,
// squares and moves. Squares are numbered a1 = 0 ... h8 = 63; file 0..7 is
// a..h, rank 0..7 is 1..8. Piece types carry the numbers used by stored data
// (1 pawn ... 6 king).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrimel::chess {

enum class Color : std::uint8_t { White = 0, Black = 1 };

constexpr Color operator~(Color c) { return c == Color::White ? Color::Black : Color::White; }
constexpr int index_of(Color c) { return static_cast<int>(c); }

enum class PieceType : std::uint8_t { None = 0, Pawn = 1, Knight = 2, Bishop = 3, Rook = 4, Queen = 5, King = 6 };

constexpr int index_of(PieceType t) { return static_cast<int>(t); }

// Lower-case letter of a piece type ('p', 'n', ...); '\0' for None.
char piece_type_symbol(PieceType t);
// "pawn", "knight", ...; "" for None.
std::string_view piece_type_name(PieceType t);
std::optional<PieceType> piece_type_from_symbol(char c);  // either case

struct Piece {
    PieceType type = PieceType::None;
    Color color = Color::White;

    // 'P', 'N', ... for White, 'p', 'n', ... for Black.
    char symbol() const;
    static std::optional<Piece> from_symbol(char c);
    friend constexpr bool operator==(const Piece&, const Piece&) = default;
};

enum class Square : std::uint8_t {
    // clang-format off
    A1, B1, C1, D1, E1, F1, G1, H1,
    A2, B2, C2, D2, E2, F2, G2, H2,
    A3, B3, C3, D3, E3, F3, G3, H3,
    A4, B4, C4, D4, E4, F4, G4, H4,
    A5, B5, C5, D5, E5, F5, G5, H5,
    A6, B6, C6, D6, E6, F6, G6, H6,
    A7, B7, C7, D7, E7, F7, G7, H7,
    A8, B8, C8, D8, E8, F8, G8, H8,
    // clang-format on
};

constexpr int index_of(Square s) { return static_cast<int>(s); }
// Caller guarantees 0 <= index < 64.
constexpr Square square_at(int index) { return static_cast<Square>(index); }
constexpr Square make_square(int file, int rank) { return static_cast<Square>(rank * 8 + file); }
constexpr int file_of(Square s) { return index_of(s) & 7; }
constexpr int rank_of(Square s) { return index_of(s) >> 3; }
// Top-to-bottom mirror (a1 <-> a8): the mover's orientation for Black.
constexpr Square flip_vertical(Square s) { return static_cast<Square>(index_of(s) ^ 56); }
constexpr bool is_light_square(Square s) { return ((file_of(s) + rank_of(s)) & 1) != 0; }
constexpr bool is_valid_square_index(int i) { return i >= 0 && i < 64; }

// Chebyshev (king-move) distance.
constexpr int square_distance(Square a, Square b) {
    const int df = file_of(a) > file_of(b) ? file_of(a) - file_of(b) : file_of(b) - file_of(a);
    const int dr = rank_of(a) > rank_of(b) ? rank_of(a) - rank_of(b) : rank_of(b) - rank_of(a);
    return df > dr ? df : dr;
}
// Sum of file and rank distances.
constexpr int square_manhattan_distance(Square a, Square b) {
    const int df = file_of(a) > file_of(b) ? file_of(a) - file_of(b) : file_of(b) - file_of(a);
    const int dr = rank_of(a) > rank_of(b) ? rank_of(a) - rank_of(b) : rank_of(b) - rank_of(a);
    return df + dr;
}

std::string square_name(Square s);                          // "e4"
std::optional<Square> parse_square(std::string_view name);  // "e4" -> E4; lower case only
constexpr char file_char(int file) { return static_cast<char>('a' + file); }
constexpr char rank_char(int rank) { return static_cast<char>('1' + rank); }

// A move as a 16-bit value: from (6 bits), to (6 bits), promotion piece type
// (3 bits). Castling is the king's move to its destination (e1g1); en passant
// is the pawn's diagonal move; both are recognised from the board. The null
// move has from == to == a1 and prints as "0000".
class Move {
public:
    constexpr Move() = default;
    constexpr Move(Square from, Square to, PieceType promotion = PieceType::None)
        : bits_(static_cast<std::uint16_t>(index_of(from) | (index_of(to) << 6) | (index_of(promotion) << 12))) {}

    static constexpr Move null() { return Move(); }

    constexpr Square from() const { return static_cast<Square>(bits_ & 63); }
    constexpr Square to() const { return static_cast<Square>((bits_ >> 6) & 63); }
    constexpr PieceType promotion() const { return static_cast<PieceType>((bits_ >> 12) & 7); }
    constexpr bool is_null() const { return bits_ == 0; }
    constexpr std::uint16_t raw() const { return bits_; }

    // UCI text: "e2e4", "e7e8q", "0000" for the null move.
    std::string uci() const;
    // Syntax only (no board): four or five characters, squares a1..h8,
    // promotion letter one of n, b, r, q (lower case); "0000" gives the null
    // move. Returns no value for anything else.
    static std::optional<Move> from_uci(std::string_view text);

    friend constexpr bool operator==(Move, Move) = default;
    friend constexpr auto operator<=>(Move a, Move b) { return a.bits_ <=> b.bits_; }

private:
    std::uint16_t bits_ = 0;
};

}  // namespace ostrimel::chess
