// Game end, occurrence count and draw claims.
#include "chess/board.h"

namespace ostrimel::chess {

namespace {

// A side cannot mate with what it has, whatever the other side does.
bool lacks_mating_material(const Board& b, Color c) {
    const Bitboard own = b.occupied_co(c);
    if (own & (b.pieces(PieceType::Pawn) | b.pieces(PieceType::Rook) | b.pieces(PieceType::Queen))) return false;
    if (own & b.pieces(PieceType::Knight)) {
        // A lone knight mates only with help from enemy pieces that block
        // the king's flight; queens never block usefully.
        const Bitboard their_helpers = b.occupied_co(~c) & ~b.pieces(PieceType::King) & ~b.pieces(PieceType::Queen);
        return popcount(own) <= 2 && !their_helpers;
    }
    if (own & b.pieces(PieceType::Bishop)) {
        // Bishops all on one colour cannot mate unless the other side has
        // pieces that can block or be captured onto the other colour.
        const Bitboard bishops = b.pieces(PieceType::Bishop);
        const bool one_colour = !(bishops & DARK_SQUARES_BB) || !(bishops & LIGHT_SQUARES_BB);
        return one_colour && !b.pieces(PieceType::Pawn) && !b.pieces(PieceType::Knight);
    }
    return true;
}

}  // namespace

bool Board::is_checkmate() const { return is_check() && !has_legal_moves(); }
bool Board::is_stalemate() const { return !is_check() && !has_legal_moves(); }

bool Board::is_insufficient_material() const {
    return lacks_mating_material(*this, Color::White) && lacks_mating_material(*this, Color::Black);
}

bool Board::is_seventyfive_moves() const { return halfmove_ >= 150 && has_legal_moves(); }
bool Board::is_fivefold_repetition() const { return repetition_count() >= 5; }

bool Board::is_game_over() const {
    return !has_legal_moves() || is_insufficient_material() || halfmove_ >= 150 || is_fivefold_repetition();
}

int Board::repetition_count() const {
    int count = 1;
    const std::size_t n = undo_.size();
    for (std::size_t back = 1; back <= n; ++back) {
        const Undo& u = undo_[n - back];
        if (u.irreversible) break;
        if (back % 2 == 0 && u.key == key_) ++count;
    }
    return count;
}

// A mated side has nothing to claim: the clock counts only while the game
// goes on, before and after the claiming move alike.
bool Board::can_claim_fifty_moves() const {
    if (halfmove_ >= 100) return has_legal_moves();
    if (halfmove_ < 99) return false;
    Board look = without_history();
    for (Move m : legal_moves()) {
        if (is_zeroing(m)) continue;
        look.push(m);
        const bool goes_on = look.has_legal_moves();
        look.pop();
        if (goes_on) return true;
    }
    return false;
}

bool Board::can_claim_threefold_repetition() const {
    if (repetition_count() >= 3) return true;
    // Only reversible moves can return to an earlier position.
    Board look = *this;
    for (Move m : legal_moves()) {
        if (is_zeroing(m)) continue;
        look.push(m);
        const bool repeats = look.repetition_count() >= 3;
        look.pop();
        if (repeats) return true;
    }
    return false;
}

bool Board::can_claim_draw() const { return can_claim_fifty_moves() || can_claim_threefold_repetition(); }

}  // namespace ostrimel::chess
