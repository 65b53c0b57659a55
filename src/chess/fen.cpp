// FEN text in and out.
#include <algorithm>
#include <string>
#include <vector>

#include "chess/board.h"

namespace ostrimel::chess {

namespace {

// Turns FEN text into a Board and a Board back into FEN text. Reading goes through one FenReader,
// which fills an empty board field by field and stops at the first step that fails; that step's
// message ends up in the returned FenParse. The order of steps matters: castling and en passant
// look at pieces already placed, en passant also needs the side to move, and the checks on the
// whole position need everything in place. Writing works from the board's own state and names an
// en-passant square only when a capture there is legal.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Fields split at runs of blanks; blanks at either end (a line's CR LF) do not count.
std::vector<std::string_view> split_fields(std::string_view text) {
    // The fields are views into the caller's text, not copies, so they are valid only as long as
    // that text is.
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        // Blanks at the end lead here; without this test they would add an empty last field.
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

// A counter as written (an optional sign and digits, however many), held to
// [low, high]: counters say nothing about the position, so one out of range
// is brought into it rather than refusing the position.
std::optional<int> parse_count(std::string_view text, int low, int high) {
    std::size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Catches both an empty text and a lone sign, so text[0] below is there to read.
    if (at == text.size()) return std::nullopt;
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        // Capping at every digit keeps a very long number from overflowing, while the loop still
        // checks the remaining characters: with high at 1,000,000 the product never passes
        // 10,000,009.
        value = std::min<long long>(value * 10 + (text[at] - '0'), high);
    }
    // A negative number is well-formed and is then raised to low, so "-5" gives 0 for the halfmove
    // clock and 1 for the move number.
    if (text[0] == '-') value = -value;
    return static_cast<int>(std::clamp<long long>(value, low, high));
}

constexpr int MAX_CLOCK = 1'000'000;

}  // namespace

// Reads the six FEN fields into a board; each step names what is wrong.
struct FenReader {
    Board board{Board::Empty{}};
    std::string error;

    // Returns false so that a step can record its message and stop in a single return statement.
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    bool read(std::string_view fen) {
        for (char c : fen) {
            // Lets through blanks and printable ASCII only, so the fields quoted in later messages
            // hold nothing unprintable.
            if ((static_cast<unsigned char>(c) < 0x20 && !is_blank(c)) || static_cast<unsigned char>(c) >= 0x7f)
                return fail("unexpected character in FEN");
        }
        const auto fields = split_fields(fen);
        // EPD lines and many interfaces leave out the two counters.
        if (fields.size() < 4 || fields.size() > 6)
            return fail(
                "expected 4 to 6 fields (placement, side, castling, en passant[, halfmove clock[, move number]]), "
                "got " +
                std::to_string(fields.size()));
        // The && chain stops at the first failure, so each step can rely on the ones before it.
        // With five fields only the move number takes its default.
        return read_placement(fields[0]) && read_turn(fields[1]) && read_castling(fields[2]) && read_ep(fields[3]) &&
               read_clocks(fields.size() > 4 ? fields[4] : "0", fields.size() > 5 ? fields[5] : "1") &&
               check_position();
    }

    bool read_placement(std::string_view text) {
        // FEN starts at a8 and runs down to rank 1. The file variable counts the squares filled so
        // far on this rank, so 8 means full: "4P3" goes to 4, puts the pawn on the e-file, then
        // goes to 5 and 8.
        int rank = 7;
        int file = 0;
        bool previous_digit = false;
        for (char c : text) {
            if (c == '/') {
                // A rank is checked for length when its slash arrives; the last rank has no slash
                // and is checked after the loop.
                if (file != 8) return fail("rank " + std::to_string(rank + 1) + " does not have 8 squares");
                if (--rank < 0) return fail("more than 8 ranks in the piece placement");
                file = 0;
                previous_digit = false;
            } else if (c >= '1' && c <= '8') {
                // Refuses "44" even though it adds up to 8: a run of empty squares has to be one
                // digit.
                if (previous_digit) return fail("two digits in a row in the piece placement");
                file += c - '0';
                if (file > 8) return fail("rank " + std::to_string(rank + 1) + " has more than 8 squares");
                previous_digit = true;
            } else {
                const auto piece = Piece::from_symbol(c);
                if (!piece) return fail(std::string("invalid piece letter '") + c + "' in the piece placement");
                // Must come before the piece is placed, since file 8 is off the board.
                if (file >= 8) return fail("rank " + std::to_string(rank + 1) + " has more than 8 squares");
                board.put_piece(Board::piece_code(piece->color, piece->type), make_square(file, rank));
                ++file;
                previous_digit = false;
            }
        }
        // Rank reaches 0 only after seven slashes. With three slashes it stands at 4, and the
        // message reports 4 ranks.
        if (rank != 0) return fail("expected 8 ranks in the piece placement, got " + std::to_string(8 - rank));
        if (file != 8) return fail("rank 1 does not have 8 squares");
        return true;
    }

    bool read_turn(std::string_view text) {
        if (text == "w") {
            board.turn_ = Color::White;
        } else if (text == "b") {
            board.turn_ = Color::Black;
        } else {
            return fail("side to move must be 'w' or 'b', got '" + std::string(text) + "'");
        }
        return true;
    }

    bool read_castling(std::string_view text) {
        board.castling_ = 0;
        if (text == "-") return true;
        for (char c : text) {
            std::uint8_t right = 0;
            switch (c) {
                case 'K':
                    right = WHITE_KINGSIDE;
                    break;
                case 'Q':
                    right = WHITE_QUEENSIDE;
                    break;
                case 'k':
                    right = BLACK_KINGSIDE;
                    break;
                case 'q':
                    right = BLACK_QUEENSIDE;
                    break;
                default:
                    return fail("invalid castling field '" + std::string(text) + "'");
            }
            if (board.castling_ & right) return fail("castling right repeated in '" + std::string(text) + "'");
            board.castling_ |= right;
        }
        // Rights whose king or rook has left its home square cannot be used.
        const auto at = [&](Square s, PieceType t, Color c) {
            return board.mailbox_[index_of(s)] == Board::piece_code(c, t);
        };
        const bool white_king = at(Square::E1, PieceType::King, Color::White);
        const bool black_king = at(Square::E8, PieceType::King, Color::Black);
        // A right that cannot be used is dropped silently, not refused. "KQkq" with the white king
        // on e1 and a white rook on h1 but not a1 keeps K and loses Q.
        if (!white_king || !at(Square::H1, PieceType::Rook, Color::White)) board.castling_ &= ~WHITE_KINGSIDE;
        if (!white_king || !at(Square::A1, PieceType::Rook, Color::White)) board.castling_ &= ~WHITE_QUEENSIDE;
        if (!black_king || !at(Square::H8, PieceType::Rook, Color::Black)) board.castling_ &= ~BLACK_KINGSIDE;
        if (!black_king || !at(Square::A8, PieceType::Rook, Color::Black)) board.castling_ &= ~BLACK_QUEENSIDE;
        return true;
    }

    bool read_ep(std::string_view text) {
        board.ep_ = -1;
        if (text == "-") return true;
        const auto square = parse_square(text);
        // Text that names no square is an error, whereas a real square that does not fit the
        // position is just ignored below.
        if (!square) return fail("invalid en-passant square '" + std::string(text) + "'");
        // Keep the square only when a double step of the side not to move can
        // have produced it: right rank, that pawn in front, both squares empty.
        const Color mover = ~board.turn_;
        // Ranks count from 0. With Black to move the mover is White, so "e3" (index 20) needs a
        // white pawn on e4 (28) and both e3 and e2 (12) empty.
        const int rank = mover == Color::White ? 2 : 5;
        const int forward = mover == Color::White ? 8 : -8;
        // This test also keeps the lookups one rank ahead and behind inside the mailbox.
        if (rank_of(*square) != rank) return true;
        const int ep = index_of(*square);
        const bool pawn_in_front =
            board.mailbox_[static_cast<std::size_t>(ep + forward)] == Board::piece_code(mover, PieceType::Pawn);
        const bool empty =
            !board.mailbox_[static_cast<std::size_t>(ep)] && !board.mailbox_[static_cast<std::size_t>(ep - forward)];
        if (pawn_in_front && empty) board.ep_ = static_cast<std::int8_t>(ep);
        return true;
    }

    bool read_clocks(std::string_view halfmove, std::string_view fullmove) {
        const auto half = parse_count(halfmove, 0, MAX_CLOCK);
        if (!half) return fail("invalid halfmove clock '" + std::string(halfmove) + "'");
        const auto full = parse_count(fullmove, 1, MAX_CLOCK);
        if (!full) return fail("invalid move number '" + std::string(fullmove) + "'");
        board.halfmove_ = *half;
        board.fullmove_ = *full;
        return true;
    }

    // At most 8 pawns, and no more extra pieces than missing pawns could
    // have promoted to; this also bounds the number of legal moves.
    bool material_possible(Color c) const {
        const auto count = [&](PieceType t) { return popcount(board.pieces(t, c)); };
        const int pawns = count(PieceType::Pawn);
        // A shortfall counts as 0, so a missing rook does not make up for an extra queen.
        const auto extra = [](int n, int initial) { return n > initial ? n - initial : 0; };
        const int promoted = extra(count(PieceType::Queen), 1) + extra(count(PieceType::Rook), 2) +
                             extra(count(PieceType::Bishop), 2) + extra(count(PieceType::Knight), 2);
        // Two queens and three knights are two promoted pieces, which fits with six pawns but not
        // with seven.
        return pawns <= 8 && promoted <= 8 - pawns;
    }

    bool check_position() {
        for (Color c : {Color::White, Color::Black}) {
            // Exactly one king per side is established first, because the check test below
            // dereferences the king's square.
            const int kings = popcount(board.pieces(PieceType::King, c));
            const std::string name = c == Color::White ? "white" : "black";
            if (kings == 0) return fail("no " + name + " king");
            if (kings > 1) return fail("more than one " + name + " king");
        }
        if (board.pieces(PieceType::Pawn) & (rank_bb(0) | rank_bb(7))) return fail("pawn on the first or last rank");
        for (Color c : {Color::White, Color::Black}) {
            if (!material_possible(c))
                return fail(std::string("more ") + (c == Color::White ? "white" : "black") +
                            " pieces than promotions can give");
        }
        const Color waiting = ~board.turn_;
        // Such a position would let the side to move capture the king.
        if (board.is_attacked_by(board.turn_, *board.king(waiting))) return fail("the side not to move is in check");
        // Done last because the steps above write side, castling rights and en-passant square
        // straight into the board's fields.
        board.recompute_key();
        return true;
    }
};

FenParse Board::from_fen(std::string_view fen) {
    FenReader reader;
    // On failure the partly filled board is discarded and only the message is returned.
    if (!reader.read(fen)) return FenParse{std::nullopt, reader.error};
    return FenParse{std::move(reader.board), {}};
}

std::string Board::board_fen() const {
    std::string text;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const std::uint8_t code = mailbox_[index_of(make_square(file, rank))];
            if (!code) {
                ++empty;
                continue;
            }
            // A run of empty squares is written once a piece ends it, or after the loop at the
            // h-file, so two digits never stand side by side, as the reader requires.
            if (empty) text += static_cast<char>('0' + empty);
            empty = 0;
            text += Piece{code_type(code), code_color(code)}.symbol();
        }
        if (empty) text += static_cast<char>('0' + empty);
        if (rank) text += '/';
    }
    return text;
}

std::string Board::fen() const {
    std::string text = board_fen();
    text += turn_ == Color::White ? " w " : " b ";
    if (!castling_) text += '-';
    // Rights come out in the order KQkq, whatever order they were read in.
    if (castling_ & WHITE_KINGSIDE) text += 'K';
    if (castling_ & WHITE_QUEENSIDE) text += 'Q';
    if (castling_ & BLACK_KINGSIDE) text += 'k';
    if (castling_ & BLACK_QUEENSIDE) text += 'q';
    text += ' ';
    // The text can differ from what was read: after 1. e4 from the start position "e3" is kept on
    // the board but written as "-", as no black pawn can capture there.
    const auto ep = legal_ep_square();
    text += ep ? square_name(*ep) : "-";
    text += ' ' + std::to_string(halfmove_) + ' ' + std::to_string(fullmove_);
    return text;
}

}  // namespace ostrimel::chess
