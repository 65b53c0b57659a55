/*
 * Stores each of the player's pawn moves as one entry at the same index of three parallel vectors,
 * with Black's moves mirrored to White's side of the board.
 */
#include "learn/pawn_index.h"

namespace ostrimel::learn {

namespace {

std::uint64_t oriented(std::uint64_t bits, chess::Color mover) {
    return mover == chess::Color::White ? bits : __builtin_bswap64(bits);
}

}  // namespace

void PawnIndex::add(const PlayerMove& pm) {
    const chess::Board& board = pm.ply.before;
    if (board.piece_type_at(pm.ply.move.from()) != chess::PieceType::Pawn) return;
    const chess::Color mover = board.turn();
    hi.push_back(oriented(board.pieces(chess::PieceType::Pawn, mover), mover));
    lo.push_back(oriented(board.pieces(chess::PieceType::Pawn, ~mover), mover));
    const int dest = chess::index_of(pm.ply.move.to());
    // Flips the rank as the byte swap does for the pawn sets: Black's e7e5 goes to 36, stored as
    // 28, which is e4.
    dests.push_back(mover == chess::Color::White ? dest : dest ^ 56);
}

}  // namespace ostrimel::learn
