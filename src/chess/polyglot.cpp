#include "chess/polyglot.h"

#include "chess/detail/tables.h"
#include "chess/detail/zobrist.h"

namespace ostrimel::chess {

std::uint64_t polyglot_key(const Board& board) {
    std::uint64_t key = 0;
    for (Square s : squares_of(board.occupied())) {
        const Piece p = *board.piece_at(s);
        key ^= detail::piece_key(p.color, p.type, s);
    }
    key ^= detail::castling_key(board.castling_rights());
    // The book format counts the en-passant file whenever a pawn of the side
    // to move stands beside the pawn that just double-stepped, legal or not.
    if (const auto ep = board.ep_square()) {
        const Bitboard capturers = pawn_attacks(~board.turn(), *ep) & board.pieces(PieceType::Pawn, board.turn());
        if (capturers) key ^= detail::ep_file_key(file_of(*ep));
    }
    if (board.turn() == Color::White) key ^= detail::white_to_move_key();
    return key;
}

}  // namespace ostrimel::chess
