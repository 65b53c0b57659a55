// Board state: pieces, attacks, make and take back, keys.
#include "chess/board.h"

#include <algorithm>
#include <stdexcept>

#include "chess/detail/tables.h"
#include "chess/detail/zobrist.h"

namespace ostrimel::chess {

namespace {

// Castling rights that survive a move from or to each square.
constexpr std::array<std::uint8_t, 64> make_castling_masks() {
    std::array<std::uint8_t, 64> masks{};
    for (auto& m : masks) m = 15;
    // push() applies the masks of both the origin and the target square, so a rook captured at
    // home loses its side the right as well: a rook going from h1 to h8 ends both kingside rights.
    masks[index_of(Square::E1)] = 15 & ~(WHITE_KINGSIDE | WHITE_QUEENSIDE);
    masks[index_of(Square::H1)] = 15 & ~WHITE_KINGSIDE;
    masks[index_of(Square::A1)] = 15 & ~WHITE_QUEENSIDE;
    masks[index_of(Square::E8)] = 15 & ~(BLACK_KINGSIDE | BLACK_QUEENSIDE);
    masks[index_of(Square::H8)] = 15 & ~BLACK_KINGSIDE;
    masks[index_of(Square::A8)] = 15 & ~BLACK_QUEENSIDE;
    return masks;
}
constexpr std::array<std::uint8_t, 64> CASTLING_MASKS = make_castling_masks();

}  // namespace

bool MoveList::contains(Move m) const { return std::find(begin(), end(), m) != end(); }

Board::Board() {
    // The FEN is parsed once and copied afterwards. Parsing must not itself call Board(), or the
    // initialisation of START would enter itself.
    static const Board START = from_fen_or_throw(STARTING_FEN);
    *this = START;
}

Board Board::from_fen_or_throw(std::string_view fen) {
    FenParse parsed = from_fen(fen);
    if (!parsed) throw std::invalid_argument("invalid FEN '" + std::string(fen) + "': " + parsed.error);
    return std::move(*parsed.board);
}

// Leaves the key at 0, without the terms for the side to move and the castling rights, so code
// that refills the board has to end with recompute_key(), as mirror() does.
void Board::clear() {
    by_type_ = {};
    by_color_ = {};
    mailbox_ = {};
    turn_ = Color::White;
    castling_ = 0;
    ep_ = -1;
    ep_hashed_ = false;
    halfmove_ = 0;
    fullmove_ = 1;
    key_ = 0;
    moves_.clear();
    undo_.clear();
}

// The square must be empty: an earlier piece would be overwritten in the mailbox but stay in the
// bitboards and in the key.
void Board::put_piece(std::uint8_t code, Square s) {
    const Bitboard bb = square_bb(s);
    by_type_[index_of(code_type(code))] |= bb;
    by_color_[index_of(code_color(code))] |= bb;
    mailbox_[index_of(s)] = code;
    key_ ^= detail::piece_key(code_color(code), code_type(code), s);
}

// The square must be occupied, since XOR clears the bits only when they are set.
void Board::remove_piece(Square s) {
    const std::uint8_t code = mailbox_[index_of(s)];
    const Bitboard bb = square_bb(s);
    by_type_[index_of(code_type(code))] ^= bb;
    by_color_[index_of(code_color(code))] ^= bb;
    mailbox_[index_of(s)] = 0;
    key_ ^= detail::piece_key(code_color(code), code_type(code), s);
}

// The target must be empty, so push() removes a captured piece first. One XOR with both squares
// clears the origin and sets the target.
void Board::move_piece(Square from, Square to) {
    const std::uint8_t code = mailbox_[index_of(from)];
    const Bitboard bb = square_bb(from) | square_bb(to);
    by_type_[index_of(code_type(code))] ^= bb;
    by_color_[index_of(code_color(code))] ^= bb;
    mailbox_[index_of(from)] = 0;
    mailbox_[index_of(to)] = code;
    key_ ^= detail::piece_key(code_color(code), code_type(code), from) ^
            detail::piece_key(code_color(code), code_type(code), to);
}

void Board::recompute_key() {
    key_ = 0;
    for (Square s : squares_of(occupied())) {
        const std::uint8_t code = mailbox_[index_of(s)];
        key_ ^= detail::piece_key(code_color(code), code_type(code), s);
    }
    key_ ^= detail::castling_key(castling_);
    if (turn_ == Color::White) key_ ^= detail::white_to_move_key();
    // The key was just rebuilt without an en passant term; with the flag still set,
    // refresh_ep_hash() would XOR out a term that is not there.
    ep_hashed_ = false;
    refresh_ep_hash();
}

// Takes the old en passant term out of the key, decides anew and puts it back if it still applies.
// The square counts only when the capture is legal, so positions that differ in an unusable en
// passant square share a key. While the flag is set, ep_ must still be the square that was hashed.
void Board::refresh_ep_hash() {
    if (ep_hashed_) key_ ^= detail::ep_file_key(ep_ & 7);
    ep_hashed_ = ep_ >= 0 && ep_capture_is_legal();
    if (ep_hashed_) key_ ^= detail::ep_file_key(ep_ & 7);
}

bool Board::ep_capture_is_legal() const {
    const auto& t = detail::tables();
    const Square ep = square_at(ep_);
    const Color us = turn_;
    // A pawn of ours attacks the en passant square exactly when an enemy pawn standing there would
    // attack ours.
    const Bitboard capturers = t.pawn_of(~us, ep) & pieces(PieceType::Pawn, us);
    if (!capturers) return false;
    const Bitboard king_bb = pieces(PieceType::King, us);
    // Without a king no capture can leave it in check.
    if (!king_bb) return true;
    const Square ksq = lsb(king_bb);
    // The captured pawn stands behind the target: with White to move and e6 (44) as target it is
    // on e5 (36).
    const Square victim = square_at(us == Color::White ? ep_ - 8 : ep_ + 8);
    for (Square from : squares_of(capturers)) {
        // The occupancy after the capture. Two pawns leave their squares at once, which can open a
        // rank between the king and a rook even though neither pawn is pinned alone.
        const Bitboard occ = (occupied() ^ square_bb(from) ^ square_bb(victim)) | square_bb(ep);
        // The bitboards still hold the captured pawn, so it is masked out; otherwise a pawn that
        // gives check could not be shown to be capturable.
        if (!(attackers_with(~us, ksq, occ) & ~square_bb(victim))) return true;
    }
    return false;
}

// --- Pieces ---------------------------------------------------------------

std::optional<Piece> Board::piece_at(Square s) const {
    const std::uint8_t code = mailbox_[index_of(s)];
    if (!code) return std::nullopt;
    return Piece{code_type(code), code_color(code)};
}

PieceType Board::piece_type_at(Square s) const { return code_type(mailbox_[index_of(s)]); }

std::optional<Color> Board::color_at(Square s) const {
    const std::uint8_t code = mailbox_[index_of(s)];
    if (!code) return std::nullopt;
    return code_color(code);
}

Bitboard Board::pieces(PieceType t, Color c) const { return by_type_[index_of(t)] & by_color_[index_of(c)]; }
Bitboard Board::pieces(PieceType t) const { return by_type_[index_of(t)]; }
Bitboard Board::occupied() const { return by_color_[0] | by_color_[1]; }
Bitboard Board::occupied_co(Color c) const { return by_color_[index_of(c)]; }

std::optional<Square> Board::king(Color c) const {
    const Bitboard b = pieces(PieceType::King, c);
    if (!b) return std::nullopt;
    return lsb(b);
}

// --- State ------------------------------------------------------------------

Color Board::turn() const { return turn_; }

// Changes the side without an undo entry. The en passant square is kept, but whether it counts in
// the key depends on who is to move, so that is decided again.
void Board::set_turn(Color c) {
    if (c == turn_) return;
    turn_ = c;
    key_ ^= detail::white_to_move_key();
    refresh_ep_hash();
}

std::uint8_t Board::castling_rights() const { return castling_; }
bool Board::has_castling_right(CastlingRight r) const { return (castling_ & r) != 0; }

std::optional<Square> Board::ep_square() const {
    if (ep_ < 0) return std::nullopt;
    return square_at(ep_);
}

std::optional<Square> Board::legal_ep_square() const {
    // The flag doubles as the stored answer of ep_capture_is_legal(), so nothing is computed here.
    if (!ep_hashed_) return std::nullopt;
    return square_at(ep_);
}

int Board::halfmove_clock() const { return halfmove_; }
int Board::fullmove_number() const { return fullmove_; }
int Board::piece_count() const { return popcount(occupied()); }

// --- Attacks ----------------------------------------------------------------

Bitboard Board::attacks(Square s) const {
    const std::uint8_t code = mailbox_[index_of(s)];
    if (!code) return 0;
    return piece_attacks(code_type(code), code_color(code), s, occupied());
}

// Looks outward from s with each kind of move and keeps the pieces of that kind it meets. The
// occupancy argument only shapes the sliding lines; the pieces come from the bitboards, so a
// caller that takes one off in its occupancy must mask it out of the result. Pins are not
// considered.
Bitboard Board::attackers_with(Color c, Square s, Bitboard occupied) const {
    const auto& t = detail::tables();
    const Bitboard own = by_color_[index_of(c)];
    const Bitboard queens = by_type_[index_of(PieceType::Queen)];
    return own & ((t.pawn_of(~c, s) & by_type_[index_of(PieceType::Pawn)]) |
                  (t.knight_of(s) & by_type_[index_of(PieceType::Knight)]) |
                  (t.king_of(s) & by_type_[index_of(PieceType::King)]) |
                  (t.bishop(s, occupied) & (by_type_[index_of(PieceType::Bishop)] | queens)) |
                  (t.rook(s, occupied) & (by_type_[index_of(PieceType::Rook)] | queens)));
}

Bitboard Board::attackers(Color c, Square s) const { return attackers_with(c, s, occupied()); }
bool Board::is_attacked_by(Color c, Square s) const { return attackers(c, s) != 0; }

Bitboard Board::checkers() const {
    const auto k = king(turn_);
    return k ? attackers(~turn_, *k) : 0;
}

bool Board::is_check() const { return checkers() != 0; }

Bitboard Board::pinned_pieces(Color c) const {
    const Bitboard king_bb = pieces(PieceType::King, c);
    if (!king_bb) return 0;
    const auto& t = detail::tables();
    const Square ksq = lsb(king_bb);
    const Color them = ~c;
    const Bitboard queens = pieces(PieceType::Queen, them);
    // Enemy sliders that would attack the king on an empty board; whether they pin depends on what
    // stands between.
    const Bitboard snipers = (t.rook_empty[index_of(ksq)] & (pieces(PieceType::Rook, them) | queens)) |
                             (t.bishop_empty[index_of(ksq)] & (pieces(PieceType::Bishop, them) | queens));
    const Bitboard occ = occupied();
    Bitboard pinned = 0;
    for (Square s : squares_of(snipers)) {
        const Bitboard blockers = t.between_of(ksq, s) & occ;
        // Clearing the lowest bit leaves zero only for a single blocker, which is pinned if it is
        // of colour c. With a king on e1 and a rook on e8, a lone knight on e4 is pinned; a
        // further piece on e6 lifts the pin.
        if (blockers && !(blockers & (blockers - 1))) pinned |= blockers & by_color_[index_of(c)];
    }
    return pinned;
}

bool Board::is_pinned(Color c, Square s) const { return contains(pinned_pieces(c), s); }

Bitboard Board::pin_mask(Color c, Square s) const {
    // All squares, so that the result can be ANDed with a move set whether or not the piece is
    // pinned.
    if (!is_pinned(c, s)) return ~Bitboard{0};
    const auto& t = detail::tables();
    // The king exists here, as pinned_pieces() is empty without one.
    const Square ksq = *king(c);
    // The pinner is the first enemy slider beyond s on the king's line.
    const Bitboard ray = t.line_of(ksq, s);
    const Color them = ~c;
    const bool diagonal = file_of(ksq) != file_of(s) && rank_of(ksq) != rank_of(s);
    const Bitboard sliders =
        pieces(PieceType::Queen, them) | (diagonal ? pieces(PieceType::Bishop, them) : pieces(PieceType::Rook, them));
    const Bitboard reach = (diagonal ? t.bishop(s, occupied()) : t.rook(s, occupied())) & ray & sliders;
    for (Square p : squares_of(reach)) {
        // Sliders can be reached from s in both directions along the line; the pinner is the one
        // with s between it and the king.
        if (!contains(t.between_of(ksq, p), s)) continue;
        // The squares that keep the king covered, with the pinner's own for its capture: e2 to e8
        // for a king on e1 and a rook on e8.
        return t.between_of(ksq, p) | square_bb(p);
    }
    return ~Bitboard{0};
}

// --- Make and take back -------------------------------------------------------

void Board::push(Move m) {
    if (m.is_null()) {
        push_null();
        return;
    }
    // Nothing below tests the move: the origin must hold a piece, and castling must be given as
    // the king's step of two squares.
    const Square from = m.from();
    const Square to = m.to();
    const std::uint8_t code = mailbox_[index_of(from)];
    const PieceType type = code_type(code);
    std::uint8_t captured = mailbox_[index_of(to)];
    const bool pawn = type == PieceType::Pawn;

    // Saved before anything changes, so pop() can restore these fields instead of working them
    // out. The captured piece and the last flag are filled in below.
    undo_.push_back(Undo{key_, halfmove_, fullmove_, turn_, ep_, castling_, captured, ep_hashed_, false});
    moves_.push_back(m);
    // The reference holds only until undo_ grows again, which nothing below causes.
    Undo& undo = undo_.back();

    // The term has to leave the key while ep_ still names its file.
    if (ep_hashed_) key_ ^= detail::ep_file_key(ep_ & 7);
    const std::int8_t old_ep = ep_;
    ep_ = -1;
    ep_hashed_ = false;

    // Capture comes before the move because move_piece() needs an empty target.
    if (captured) {
        remove_piece(to);
    } else if (pawn && index_of(to) == old_ep) {
        // En passant: the target itself is empty. White's e5 to d6 (43) removes the pawn on d5
        // (35). An old_ep of -1 matches no square.
        const Square victim = square_at(turn_ == Color::White ? index_of(to) - 8 : index_of(to) + 8);
        captured = mailbox_[index_of(victim)];
        undo.captured = captured;
        remove_piece(victim);
    }
    move_piece(from, to);
    // An ordinary king step changes the index by 1, 7, 8 or 9, so a difference of 2 means
    // castling. For e1 to g1 the rook goes from h1 to f1, for e1 to c1 from a1 to d1.
    if (type == PieceType::King && (index_of(to) - index_of(from) == 2 || index_of(from) - index_of(to) == 2)) {
        const bool kingside = index_of(to) > index_of(from);
        const Square rook_from = make_square(kingside ? 7 : 0, rank_of(from));
        const Square rook_to = make_square(kingside ? 5 : 3, rank_of(from));
        move_piece(rook_from, rook_to);
    }
    if (m.promotion() != PieceType::None) {
        remove_piece(to);
        put_piece(piece_code(turn_, m.promotion()), to);
    }

    const std::uint8_t rights = castling_ & CASTLING_MASKS[index_of(from)] & CASTLING_MASKS[index_of(to)];
    if (rights != castling_) {
        key_ ^= detail::castling_key(castling_) ^ detail::castling_key(rights);
        castling_ = rights;
    }

    // The position before the move cannot return after a capture, a pawn move or a lost castling
    // right, nor if it allowed an en passant capture, since that chance is gone.
    undo.irreversible = captured || pawn || rights != undo.castling || undo.ep_hashed;
    halfmove_ = (captured || pawn) ? 0 : halfmove_ + 1;
    if (turn_ == Color::Black) ++fullmove_;
    turn_ = ~turn_;
    key_ ^= detail::white_to_move_key();

    // Only a double step gives 16: e2 (12) to e4 (28) does, e2 to e3 (20) gives 24. The mean of
    // both, 20, is the square passed over.
    if (pawn && (index_of(to) ^ index_of(from)) == 16) {
        ep_ = static_cast<std::int8_t>((index_of(from) + index_of(to)) / 2);
        // Has to follow the change of turn_, because legality is asked for the side that may now
        // capture.
        refresh_ep_hash();
    }
}

// Passes the turn: no piece moves, but both stacks grow so that pop() can undo it, and the chance
// to capture en passant is lost.
void Board::push_null() {
    undo_.push_back(Undo{key_, halfmove_, fullmove_, turn_, ep_, castling_, 0, ep_hashed_, false});
    moves_.push_back(Move::null());
    if (ep_hashed_) key_ ^= detail::ep_file_key(ep_ & 7);
    ep_ = -1;
    ep_hashed_ = false;
    ++halfmove_;
    if (turn_ == Color::Black) ++fullmove_;
    turn_ = ~turn_;
    key_ ^= detail::white_to_move_key();
}

Move Board::pop() {
    if (undo_.empty()) throw std::out_of_range("no move to take back");
    // Copied, because pop_back() ends the life of the entry.
    const Undo undo = undo_.back();
    const Move m = moves_.back();
    undo_.pop_back();
    moves_.pop_back();
    // Restored, not flipped: set_turn() may have changed the side since.
    turn_ = undo.turn;
    fullmove_ = undo.fullmove;

    if (!m.is_null()) {
        const Square from = m.from();
        const Square to = m.to();
        // The promoted piece turns back into a pawn first, so that a pawn moves home and the type
        // read below is Pawn. turn_ is the mover's again by now, which gives the colour.
        if (m.promotion() != PieceType::None) {
            remove_piece(to);
            put_piece(piece_code(turn_, PieceType::Pawn), to);
        }
        move_piece(to, from);
        const PieceType type = code_type(mailbox_[index_of(from)]);
        if (type == PieceType::King && (index_of(to) - index_of(from) == 2 || index_of(from) - index_of(to) == 2)) {
            const bool kingside = index_of(to) > index_of(from);
            move_piece(make_square(kingside ? 5 : 3, rank_of(from)), make_square(kingside ? 7 : 0, rank_of(from)));
        }
        if (undo.captured) {
            Square victim = to;
            // undo.ep is the en passant square from before the move, so the test matches the one
            // in push().
            if (type == PieceType::Pawn && index_of(to) == undo.ep) {
                victim = square_at(turn_ == Color::White ? index_of(to) - 8 : index_of(to) + 8);
            }
            put_piece(undo.captured, victim);
        }
    }
    castling_ = undo.castling;
    ep_ = undo.ep;
    ep_hashed_ = undo.ep_hashed;
    halfmove_ = undo.halfmove;
    // Set last, as the piece functions above have altered the key on the way.
    key_ = undo.key;
    return m;
}

const std::vector<Move>& Board::move_stack() const { return moves_; }

// Copies field by field to avoid copying the two stacks; a new field of the position has to be
// added here too. The copy cannot be popped past this point.
Board Board::without_history() const {
    Board copy{Empty{}};
    copy.by_type_ = by_type_;
    copy.by_color_ = by_color_;
    copy.mailbox_ = mailbox_;
    copy.turn_ = turn_;
    copy.castling_ = castling_;
    copy.ep_ = ep_;
    copy.ep_hashed_ = ep_hashed_;
    copy.halfmove_ = halfmove_;
    copy.fullmove_ = fullmove_;
    copy.key_ = key_;
    return copy;
}

Board Board::root() const {
    // Taking back every stacked move on a copy leaves this board and its history as they are.
    Board copy = *this;
    while (!copy.undo_.empty()) copy.pop();
    return copy;
}

std::uint64_t Board::hash() const { return key_; }

Board Board::mirror() const {
    Board copy = without_history();
    copy.clear();
    for (Square s : squares_of(occupied())) {
        const std::uint8_t code = mailbox_[index_of(s)];
        // Colour and rank are both swapped: a white pawn on e2 becomes a black one on e7.
        copy.put_piece(piece_code(~code_color(code), code_type(code)), flip_vertical(s));
    }
    copy.turn_ = ~turn_;
    // Swaps the lower two bits, one side's rights, with the upper two: 0b0110 becomes 0b1001.
    copy.castling_ = static_cast<std::uint8_t>(((castling_ & 3) << 2) | ((castling_ >> 2) & 3));
    // XOR with 56 flips the rank and keeps the file: e3 (20) becomes e6 (44).
    copy.ep_ = ep_ < 0 ? std::int8_t{-1} : static_cast<std::int8_t>(ep_ ^ 56);
    copy.halfmove_ = halfmove_;
    copy.fullmove_ = fullmove_;
    // Comes last because turn, castling and en passant were set directly, without updating the
    // key.
    copy.recompute_key();
    return copy;
}

bool operator==(const Board& a, const Board& b) {
    // Move counters and history do not count, and an en passant square matters only if the capture
    // is legal.
    return a.by_type_ == b.by_type_ && a.by_color_ == b.by_color_ && a.turn_ == b.turn_ && a.castling_ == b.castling_ &&
           a.legal_ep_square() == b.legal_ep_square();
}

}  // namespace ostrimel::chess
