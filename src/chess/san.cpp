// Move text: SAN out and in, UCI in.
#include <stdexcept>

#include <fmt/format.h>

#include "chess/board.h"

namespace ostrimel::chess {

namespace {

MoveParse refuse(MoveError error, std::string message) { return MoveParse{std::nullopt, error, std::move(message)}; }

// What a SAN text says, before it is matched against the legal moves.
struct SanPattern {
    PieceType piece = PieceType::Pawn;
    // Like from_rank, -1 means the text names no origin, and parse_san then skips that filter.
    int from_file = -1;
    int from_rank = -1;
    bool capture = false;
    Square to = Square::A1;
    PieceType promotion = PieceType::None;
    bool any_piece = false;  // long algebraic "g1f3": the squares alone decide
};

std::optional<PieceType> promotion_letter(char c) {
    switch (c) {
        case 'Q':
        case 'q':
            return PieceType::Queen;
        case 'R':
        case 'r':
            return PieceType::Rook;
        case 'B':
        case 'b':
            return PieceType::Bishop;
        case 'N':
        case 'n':
            return PieceType::Knight;
        default:
            return std::nullopt;
    }
}

// Eats the text from both ends: the piece letter in front, then promotion, destination and capture
// sign from the back, then the origin file and rank in front. Anything left over makes it no move.
// "Nbxd7" gives a knight, destination d7, a capture and from_file 1.
std::optional<SanPattern> read_pattern(std::string_view text) {
    SanPattern p;
    // Capitals only, since a small b is a file: "bxc3" is a pawn's capture, "Bxc3" a bishop's.
    const bool had_letter = !text.empty() && std::string_view("NBRQKP").find(text.front()) != std::string_view::npos;
    if (had_letter) {
        p.piece = *piece_type_from_symbol(text.front());
        text.remove_prefix(1);
    }
    // Promotion at the end: "=Q", "Q" or "q" after the destination rank.
    if (text.size() >= 3 && promotion_letter(text.back()) && text[text.size() - 2] >= '1' &&
        text[text.size() - 2] <= '8') {
        // A destination ends in a digit, so a letter after it can only be a promotion: "e8Q"
        // leaves "e8" to be read as the square.
        p.promotion = *promotion_letter(text.back());
        text.remove_suffix(1);
    } else if (text.size() >= 4 && promotion_letter(text.back()) && text[text.size() - 2] == '=') {
        p.promotion = *promotion_letter(text.back());
        text.remove_suffix(2);
    }
    // With fewer than two characters left, size() - 2 would wrap round and substr would throw.
    if (text.size() < 2) return std::nullopt;
    const auto to = parse_square(text.substr(text.size() - 2));
    if (!to) return std::nullopt;
    p.to = *to;
    text.remove_suffix(2);
    if (!text.empty() && text.back() == '-') {
        text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'x' || text.back() == ':')) {
        p.capture = true;
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'h') {
        p.from_file = text.front() - 'a';
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() >= '1' && text.front() <= '8') {
        p.from_rank = text.front() - '1';
        text.remove_prefix(1);
    }
    if (!text.empty()) return std::nullopt;
    if (p.piece == PieceType::Pawn && !had_letter && p.from_file >= 0 && p.from_rank >= 0) {
        p.any_piece = true;
    } else if (p.piece == PieceType::Pawn) {
        if (p.from_rank >= 0) return std::nullopt;
        // "xd5" does not say which pawn takes, so a capture needs the origin file.
        if (p.capture && p.from_file < 0) return std::nullopt;
    } else if (p.promotion != PieceType::None) {
        return std::nullopt;
    }
    return p;
}

// Trims by character set, not by order, so "Nf3+!?" and "Nf3!+" both end as "Nf3". The result
// points into the caller's text and must not outlive it.
std::string_view strip_suffixes(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::string_view("!?+# \t\r\n").find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string Board::san(Move m) const {
    if (m.is_null()) return "--";
    if (!is_legal(m)) throw std::invalid_argument(fmt::format("san: {} is not legal in {}", m.uci(), fen()));
    std::string text;
    const PieceType type = piece_type_at(m.from());
    if (is_castling(m)) {
        text = file_of(m.to()) > file_of(m.from()) ? "O-O" : "O-O-O";
    } else if (type == PieceType::Pawn) {
        if (is_capture(m)) {
            // The origin file and the destination together fix the capturing pawn, so pawns need
            // no search for rivals.
            text += file_char(file_of(m.from()));
            text += 'x';
        }
        text += square_name(m.to());
        if (m.promotion() != PieceType::None) {
            text += '=';
            text += Piece{m.promotion(), Color::White}.symbol();
        }
    } else {
        text += Piece{type, Color::White}.symbol();
        bool clash = false;
        bool same_file = false;
        bool same_rank = false;
        // Only legal moves count, so a pinned piece that cannot go there causes no clash.
        // Different rivals may set same_file and same_rank: with queens on e4, h1 and h4 all able
        // to reach e1, the h4 queen is written "Qh4e1".
        for (Move other : legal_moves()) {
            if (other.to() != m.to() || other.from() == m.from() || piece_type_at(other.from()) != type) continue;
            clash = true;
            same_file = same_file || file_of(other.from()) == file_of(m.from());
            same_rank = same_rank || rank_of(other.from()) == rank_of(m.from());
        }
        if (clash) {
            // The file is tried first: knights on b1 and f3 give "Nbd2". Rooks on a1 and a5 share
            // a file, so the rank decides: "R1a3".
            if (!same_file) {
                text += file_char(file_of(m.from()));
            } else if (!same_rank) {
                text += rank_char(rank_of(m.from()));
            } else {
                text += square_name(m.from());
            }
        }
        if (is_capture(m)) text += 'x';
        text += square_name(m.to());
    }
    if (gives_check(m)) {
        // This method is const, so the move is tried on a copy. After the push the other side is
        // to move, and having no reply to the check means mate.
        Board after = without_history();
        after.push(m);
        text += after.has_legal_moves() ? '+' : '#';
    }
    return text;
}

// Text that cannot be read is Invalid, a readable move that fits no legal one is Illegal, and one
// that fits several is Ambiguous. Apart from the null move, which is not checked against the
// board, a returned move comes from legal_moves().
MoveParse Board::parse_san(std::string_view input) const {
    const std::string_view text = strip_suffixes(input);
    if (text.empty()) return refuse(MoveError::Invalid, "empty move text");
    if (text == "--" || text == "Z0" || text == "0000") return MoveParse{Move::null(), MoveError::None, {}};

    const bool kingside = text == "O-O" || text == "0-0";
    const bool queenside = text == "O-O-O" || text == "0-0-0";
    if (kingside || queenside) {
        for (Move m : legal_moves()) {
            if (kingside ? is_kingside_castling(m) : is_queenside_castling(m)) return MoveParse{m, MoveError::None, {}};
        }
        return refuse(MoveError::Illegal, fmt::format("castling '{}' is not legal here", text));
    }

    const auto pattern = read_pattern(text);
    if (!pattern) return refuse(MoveError::Invalid, fmt::format("'{}' is not a SAN move", input));

    std::optional<Move> found;
    int matches = 0;
    for (Move m : legal_moves()) {
        // Promotion must agree exactly: "e8" carries None and so cannot match a move that
        // promotes.
        if (m.to() != pattern->to || m.promotion() != pattern->promotion) continue;
        if (pattern->from_file >= 0 && file_of(m.from()) != pattern->from_file) continue;
        if (pattern->from_rank >= 0 && rank_of(m.from()) != pattern->from_rank) continue;
        if (!pattern->any_piece) {
            // Castling is stored as the king's move to its destination, so without this test "Kg1"
            // could castle. The bare squares "e1g1" still may.
            if (piece_type_at(m.from()) != pattern->piece || is_castling(m)) continue;
            // A pawn's file change is a capture: "e4" never means "dxe4".
            if (pattern->piece == PieceType::Pawn && !pattern->capture && file_of(m.from()) != file_of(m.to()))
                continue;
        }
        found = m;
        ++matches;
    }
    if (matches == 0) return refuse(MoveError::Illegal, fmt::format("no legal move matches '{}'", input));
    if (matches > 1) return refuse(MoveError::Ambiguous, fmt::format("'{}' matches several legal moves", input));
    return MoveParse{found, MoveError::None, {}};
}

MoveParse Board::parse_uci(std::string_view text) const {
    auto move = Move::from_uci(text);
    if (!move) return refuse(MoveError::Invalid, fmt::format("'{}' is not a UCI move", text));
    if (move->is_null()) return MoveParse{move, MoveError::None, {}};
    // Castling written as the king taking its own rook (e1h1, e1a1).
    const std::uint8_t code = mailbox_[index_of(move->from())];
    const std::uint8_t target = mailbox_[index_of(move->to())];
    if (code == piece_code(turn_, PieceType::King) && target == piece_code(turn_, PieceType::Rook) &&
        rank_of(move->from()) == rank_of(move->to()) && move->promotion() == PieceType::None) {
        // On one rank squares compare by file: e1h1 becomes e1g1 (file 6) and e1a1 becomes e1c1
        // (file 2). If that castling is not legal, the move as written goes on to the legality
        // test below.
        const Move castle(move->from(), make_square(move->to() > move->from() ? 6 : 2, rank_of(move->from())));
        if (file_of(move->from()) == 4 && is_legal(castle)) return MoveParse{castle, MoveError::None, {}};
    }
    if (!is_legal(*move)) return refuse(MoveError::Illegal, fmt::format("illegal move {} in {}", text, fen()));
    return MoveParse{move, MoveError::None, {}};
}

// Refused text throws before the board changes, with the message parse_san gave. A null move goes
// through push_null, not push.
Move Board::push_san(std::string_view text) {
    const MoveParse parsed = parse_san(text);
    if (!parsed) throw std::invalid_argument(parsed.message);
    if (parsed.move->is_null()) {
        push_null();
    } else {
        push(*parsed.move);
    }
    return *parsed.move;
}

// Works as push_san does, but on parse_uci's result, so "e1h1" accepted as castling is pushed and
// returned as e1g1.
Move Board::push_uci(std::string_view text) {
    const MoveParse parsed = parse_uci(text);
    if (!parsed) throw std::invalid_argument(parsed.message);
    if (parsed.move->is_null()) {
        push_null();
    } else {
        push(*parsed.move);
    }
    return *parsed.move;
}

}  // namespace ostrimel::chess
