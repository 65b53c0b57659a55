/*
 * Converts piece types, pieces, squares and moves to text and back. Writing a move joins two
 * square names and a promotion letter; reading one cuts the text into the same parts and checks
 * each. Readers return no value for bad text instead of throwing, and none of them looks at a
 * board. The symbol and name tables are indexed by the number of the piece type, so their order
 * must follow the enum.
 */
#include "chess/types.h"

#include <array>

namespace ostrimel::chess {

namespace {
constexpr std::array<char, 7> TYPE_SYMBOLS = {'\0', 'p', 'n', 'b', 'r', 'q', 'k'};
constexpr std::array<std::string_view, 7> TYPE_NAMES = {"", "pawn", "knight", "bishop", "rook", "queen", "king"};

// Plain ASCII arithmetic, so the result does not depend on the locale as std::tower's would.
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

char piece_type_symbol(PieceType t) {
    const auto i = static_cast<std::size_t>(index_of(t));
    // The three promotion bits of a Move can hold 7, one past King, hence the bound check before
    // indexing.
    return i < TYPE_SYMBOLS.size() ? TYPE_SYMBOLS[i] : '\0';
}

std::string_view piece_type_name(PieceType t) {
    const auto i = static_cast<std::size_t>(index_of(t));
    return i < TYPE_NAMES.size() ? TYPE_NAMES[i] : std::string_view{};
}

std::optional<PieceType> piece_type_from_symbol(char c) {
    switch (to_lower(c)) {
        case 'p':
            return PieceType::Pawn;
        case 'n':
            return PieceType::Knight;
        case 'b':
            return PieceType::Bishop;
        case 'r':
            return PieceType::Rook;
        case 'q':
            return PieceType::Queen;
        case 'k':
            return PieceType::King;
        default:
            return std::nullopt;
    }
}

char Piece::symbol() const {
    const char c = piece_type_symbol(type);
    return color == Color::White ? to_upper(c) : c;
}

std::optional<Piece> Piece::from_symbol(char c) {
    const auto type = piece_type_from_symbol(c);
    if (!type) return std::nullopt;
    // Case alone gives the colour: 'N' is a white knight, 'n' a black one.
    return Piece{*type, c >= 'A' && c <= 'Z' ? Color::White : Color::Black};
}

std::string square_name(Square s) { return {file_char(file_of(s)), rank_char(rank_of(s))}; }

std::optional<Square> parse_square(std::string_view name) {
    if (name.size() != 2 || name[0] < 'a' || name[0] > 'h' || name[1] < '1' || name[1] > '8') return std::nullopt;
    // "e4" gives file 4 and rank 3, so square 3 * 8 + 4 = 28.
    return make_square(name[0] - 'a', name[1] - '1');
}

std::string Move::uci() const {
    if (is_null()) return "0000";
    std::string text = square_name(from()) + square_name(to());
    if (promotion() != PieceType::None) text += piece_type_symbol(promotion());
    return text;
}

std::optional<Move> Move::from_uci(std::string_view text) {
    if (text == "0000") return Move::null();
    if (text.size() != 4 && text.size() != 5) return std::nullopt;
    const auto from = parse_square(text.substr(0, 2));
    const auto to = parse_square(text.substr(2, 2));
    // Equal squares are refused here; "a1a1" would otherwise pack to 0, the value of the null
    // move.
    if (!from || !to || *from == *to) return std::nullopt;
    PieceType promotion = PieceType::None;
    if (text.size() == 5) {
        // piece_type_from_symbol would also take capitals, 'p' and 'k', none of which may stand
        // here.
        switch (text[4]) {
            case 'n':
                promotion = PieceType::Knight;
                break;
            case 'b':
                promotion = PieceType::Bishop;
                break;
            case 'r':
                promotion = PieceType::Rook;
                break;
            case 'q':
                promotion = PieceType::Queen;
                break;
            default:
                return std::nullopt;
        }
    }
    return Move(*from, *to, promotion);
}

}  // namespace ostrimel::chess
