// Legal move generation with check and pin masks, and move tests.
#include "chess/board.h"
#include "chess/detail/tables.h"

namespace ostrimel::chess {

namespace {

// Receives every piece's legal destinations, in ascending from-square
// order; promotion destinations stand for four moves each.
struct ListSink {
    // A reference, so the moves land in the caller's list, which must outlive the sink.
    MoveList& list;
    void add(Square from, Bitboard targets, bool promotion) {
        for (Square to : squares_of(targets)) {
            if (promotion) {
                list.push_back(Move(from, to, PieceType::Queen));
                list.push_back(Move(from, to, PieceType::Rook));
                list.push_back(Move(from, to, PieceType::Bishop));
                list.push_back(Move(from, to, PieceType::Knight));
            } else {
                list.push_back(Move(from, to));
            }
        }
    }
};

// Counts what ListSink would store without building moves. The shift by 2 multiplies by four: a
// pawn with two promotion squares adds 2 << 2 = 8.
struct CountSink {
    int count = 0;
    void add(Square, Bitboard targets, bool promotion) { count += popcount(targets) << (promotion ? 2 : 0); }
};

// Records whether at least one destination turned up. It does not stop generate early; later calls
// just keep found at true.
struct AnySink {
    bool found = false;
    void add(Square, Bitboard targets, bool) { found = found || targets != 0; }
};

}  // namespace

// Hands each piece's destinations to the sink as one bitboard, already legal, so no move has to be
// played and taken back. Check restricts destinations through check_mask and pins through
// pin_line; king moves and en passant get attack tests of their own because the masks do not
// describe them.
template <class Sink>
void Board::generate(Sink& sink) const {
    const auto& t = detail::tables();
    const Color us = turn_;
    const Color them = ~us;
    const Bitboard own = by_color_[index_of(us)];
    const Bitboard enemy = by_color_[index_of(them)];
    const Bitboard occ = own | enemy;
    const Bitboard king_bb = by_type_[index_of(PieceType::King)] & own;
    // Without a king there is nothing to test legality against, so the sink receives nothing and
    // the move list is empty.
    if (!king_bb) return;
    const Square ksq = lsb(king_bb);
    const Bitboard checkers = attackers_with(them, ksq, occ);

    const auto king_targets = [&] {
        Bitboard legal = 0;
        // The king must not shield the squares behind it: with a rook on e8 checking a king on e4,
        // e3 looks safe unless the king is lifted off the board first.
        const Bitboard without_king = occ ^ king_bb;
        for (Square to : squares_of(t.king_of(ksq) & ~own)) {
            if (!attackers_with(them, to, without_king)) legal |= square_bb(to);
        }
        return legal;
    };

    // Clearing the lowest set bit leaves something only when there are two or more checkers, and
    // no single capture or block answers both.
    if (checkers & (checkers - 1)) {  // double check: only the king moves
        sink.add(ksq, king_targets(), false);
        return;
    }
    // In single check another piece must capture the checker or land between it and the king. Out
    // of check every bit is set, so the mask has no effect.
    const Bitboard check_mask = checkers ? (t.between_of(ksq, lsb(checkers)) | checkers) : ~Bitboard{0};
    const Bitboard pinned = pinned_pieces(us);
    const int up = us == Color::White ? 8 : -8;
    const int ep = ep_for_side_to_move();
    const Bitboard double_rank = rank_bb(us == Color::White ? 1 : 6);
    const Bitboard last_rank = rank_bb(us == Color::White ? 7 : 0);

    for (Square from : squares_of(own)) {
        const Bitboard from_bb = square_bb(from);
        // A pinned piece may still move along the line it shares with its king; an unpinned one
        // gets all squares.
        const Bitboard pin_line = (pinned & from_bb) ? t.line_of(ksq, from) : ~Bitboard{0};
        Bitboard targets = 0;
        switch (code_type(mailbox_[index_of(from)])) {
            case PieceType::Pawn: {
                // Relies on no pawn standing on its own last rank, where one step more would leave
                // the board.
                const Square one = square_at(index_of(from) + up);
                if (!contains(occ, one)) {
                    targets |= square_bb(one);
                    // Nested in the single step, so a double step needs both squares empty.
                    if (from_bb & double_rank) {
                        const Square two = square_at(index_of(from) + 2 * up);
                        if (!contains(occ, two)) targets |= square_bb(two);
                    }
                }
                targets |= t.pawn_of(us, from) & enemy;
                // Applied before en passant is added, because there the pawn that is captured does
                // not stand on the destination: a checking pawn's square is in check_mask, the
                // en-passant square is not.
                targets &= check_mask & pin_line;
                if (ep >= 0 && contains(t.pawn_of(us, from), square_at(ep))) {
                    // En passant removes two pieces from the king's lines: test it whole.
                    const Square victim = square_at(ep - up);
                    // With a white king on a5, pawn on b5, black pawn on c5 and black rook on h5,
                    // bxc6 empties both b5 and c5 and opens the rank to the rook, though neither
                    // pawn is pinned alone.
                    const Bitboard after = (occ ^ from_bb ^ square_bb(victim)) | square_bb(square_at(ep));
                    // The captured pawn is still in the piece bitboards, so it is masked out;
                    // otherwise a pawn giving check could not be taken en passant.
                    if (!(attackers_with(them, ksq, after) & ~square_bb(victim))) targets |= square_bb(square_at(ep));
                }
                // A pawn's destinations on the last rank are all reached from the rank before it,
                // so one such square means that the whole set promotes.
                sink.add(from, targets, (targets & last_rank) != 0);
                continue;
            }
            case PieceType::Knight:
                // A knight's jump always leaves the line of a pin, so a pinned knight has no
                // moves.
                if (!(pinned & from_bb)) targets = t.knight_of(from) & ~own & check_mask;
                break;
            case PieceType::Bishop:
                targets = t.bishop(from, occ) & ~own & check_mask & pin_line;
                break;
            case PieceType::Rook:
                targets = t.rook(from, occ) & ~own & check_mask & pin_line;
                break;
            case PieceType::Queen:
                targets = (t.bishop(from, occ) | t.rook(from, occ)) & ~own & check_mask & pin_line;
                break;
            case PieceType::King:
                // check_mask is left out on purpose: the king answers a check by stepping away,
                // and king_targets tests each square itself.
                targets = king_targets();
                // castling_targets does not test the king's present square, so the rule against
                // castling out of check is kept here.
                if (!checkers) targets |= castling_targets(occ);
                break;
            default:
                break;
        }
        sink.add(from, targets, false);
    }
}

// Returns the king's destinations, not the rook's. Squares are counted from the home rank's
// a-file, so file 6 is 0 + 6 = g1 for White and 56 + 6 = g8 for Black. That king and rook stand at
// home is taken from the castling rights and not looked up.
Bitboard Board::castling_targets(Bitboard occ) const {
    Bitboard targets = 0;
    const Color us = turn_;
    const Color them = ~us;
    const int base = us == Color::White ? 0 : 56;
    const std::uint8_t kingside = us == Color::White ? WHITE_KINGSIDE : BLACK_KINGSIDE;
    const std::uint8_t queenside = us == Color::White ? WHITE_QUEENSIDE : BLACK_QUEENSIDE;
    const auto sq = [base](int file) { return square_at(base + file); };
    const auto safe = [&](int file) { return !attackers_with(them, sq(file), occ); };
    if ((castling_ & kingside) && !(occ & (square_bb(sq(5)) | square_bb(sq(6)))) && safe(5) && safe(6))
        targets |= square_bb(sq(6));
    // The b-file square must be empty for the rook to pass but may be attacked, since the king
    // crosses only d and c.
    if ((castling_ & queenside) && !(occ & (square_bb(sq(1)) | square_bb(sq(2)) | square_bb(sq(3)))) && safe(3) &&
        safe(2))
        targets |= square_bb(sq(2));
    return targets;
}

MoveList Board::legal_moves() const {
    MoveList list;
    ListSink sink{list};
    generate(sink);
    return list;
}

int Board::legal_move_count() const {
    CountSink sink;
    generate(sink);
    return sink.count;
}

bool Board::has_legal_moves() const {
    AnySink sink;
    generate(sink);
    return sink.found;
}

// The cheap tests turn away null moves, empty squares and the opponent's pieces before the full
// move list is generated.
bool Board::is_legal(Move m) const {
    if (m.is_null()) return false;
    const std::uint8_t code = mailbox_[index_of(m.from())];
    if (!code || code_color(code) != turn_) return false;
    return legal_moves().contains(m);
}

// Works on a copy, so this board stays unchanged; an illegal move gives no value.
std::optional<Board> Board::after(Move m) const {
    if (!is_legal(m)) return std::nullopt;
    Board next = *this;
    next.push(m);
    return next;
}

// Tests the shape of the move, not its legality. It must be asked before the move is made, as it
// reads the moving piece from its origin square.
bool Board::is_en_passant(Move m) const {
    const int ep = ep_for_side_to_move();
    return ep >= 0 && index_of(m.to()) == ep && code_type(mailbox_[index_of(m.from())]) == PieceType::Pawn &&
           file_of(m.from()) != file_of(m.to());
}

// The en-passant destination is empty, so looking at the target square alone would miss that
// capture.
bool Board::is_capture(Move m) const {
    const std::uint8_t target = mailbox_[index_of(m.to())];
    return (target && code_color(target) != turn_) || is_en_passant(m);
}

// No ordinary king move spans two files, so the distance is enough; rights and attacked squares
// are not checked.
bool Board::is_castling(Move m) const {
    if (code_type(mailbox_[index_of(m.from())]) != PieceType::King) return false;
    const int d = file_of(m.to()) - file_of(m.from());
    return rank_of(m.from()) == rank_of(m.to()) && (d == 2 || d == -2);
}

bool Board::is_kingside_castling(Move m) const { return is_castling(m) && file_of(m.to()) > file_of(m.from()); }
bool Board::is_queenside_castling(Move m) const { return is_castling(m) && file_of(m.to()) < file_of(m.from()); }

bool Board::is_zeroing(Move m) const {
    return code_type(mailbox_[index_of(m.from())]) == PieceType::Pawn || is_capture(m);
}

// Works out the position after the move in a few bitboards without playing it. Sliders are tested
// by looking outward from the enemy king, which finds direct and discovered checks alike. The move
// should be legal, since that is not tested here.
bool Board::gives_check(Move m) const {
    if (m.is_null()) return false;
    const auto& t = detail::tables();
    const Color us = turn_;
    const Bitboard their_king = pieces(PieceType::King, ~us);
    if (!their_king) return false;
    const Square ksq = lsb(their_king);
    const Square from = m.from();
    const Square to = m.to();
    const PieceType moved = code_type(mailbox_[index_of(from)]);
    const PieceType arrives = m.promotion() != PieceType::None ? m.promotion() : moved;

    // Our pieces and the occupancy after the move; captured pieces cannot check.
    Bitboard occ = (occupied() ^ square_bb(from)) | square_bb(to);
    Bitboard bishops = pieces(PieceType::Bishop, us) | pieces(PieceType::Queen, us);
    Bitboard rooks = pieces(PieceType::Rook, us) | pieces(PieceType::Queen, us);
    // The mover is taken off its old square and put back below as what it becomes, so a pawn
    // promoting to a queen counts on both bishop and rook lines.
    bishops &= ~square_bb(from);
    rooks &= ~square_bb(from);
    if (arrives == PieceType::Bishop || arrives == PieceType::Queen) bishops |= square_bb(to);
    if (arrives == PieceType::Rook || arrives == PieceType::Queen) rooks |= square_bb(to);
    // The captured pawn stands one rank behind the destination: for White capturing to e6 it is on
    // e5, 44 - 8 = 36. Removing it may open a line to the king.
    if (is_en_passant(m)) occ ^= square_bb(square_at(index_of(to) + (us == Color::White ? -8 : 8)));
    if (is_castling(m)) {
        const bool kingside = file_of(to) > file_of(from);
        const Square rook_from = make_square(kingside ? 7 : 0, rank_of(from));
        // The rook ends beside the king on the f- or d-file, from where it can give check itself.
        const Square rook_to = make_square(kingside ? 5 : 3, rank_of(from));
        occ = (occ ^ square_bb(rook_from)) | square_bb(rook_to);
        rooks = (rooks & ~square_bb(rook_from)) | square_bb(rook_to);
    }
    if (arrives == PieceType::Pawn && contains(t.pawn_of(us, to), ksq)) return true;
    if (arrives == PieceType::Knight && contains(t.knight_of(to), ksq)) return true;
    // A pawn or knight that stays put may check already: only on a board
    // whose side to move was set by hand, but "gives check" means the king
    // stands in check after the move.
    const Bitboard staying = ~square_bb(from);
    // Pawn attacks are looked up backwards: the squares a pawn of the other colour would attack
    // from the king's square are those from which our pawns attack the king.
    if ((pieces(PieceType::Pawn, us) & staying & t.pawn_of(~us, ksq)) ||
        (pieces(PieceType::Knight, us) & staying & t.knight_of(ksq)))
        return true;
    return (t.bishop(ksq, occ) & bishops) || (t.rook(ksq, occ) & rooks);
}

}  // namespace ostrimel::chess
