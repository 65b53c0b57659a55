#include "analysis/position_context.h"

namespace ostrimel::analysis {

using chess::Board;
using chess::Color;
using chess::Square;

PositionContext::PositionContext(const Board& board) : board_(board) {
    for (Color c : {Color::White, Color::Black}) {
        const auto ci = static_cast<std::size_t>(chess::index_of(c));
        for (Square from : chess::squares_of(board.occupied_co(c))) {
            const chess::Bitboard targets = board.attacks(from);
            attacks_[static_cast<std::size_t>(chess::index_of(from))] = targets;
            attacked_[ci] |= targets;
            for (Square to : chess::squares_of(targets)) ++attackers_[ci][static_cast<std::size_t>(chess::index_of(to))];
        }
    }
}

const PositionContext::MoveData& PositionContext::move_data(Color c) const {
    auto& slot = moves_[static_cast<std::size_t>(chess::index_of(c))];
    if (!slot) {
        if (board_.turn() == c) {
            slot = compute_move_data(board_);
        } else {
            Board flipped = board_;
            flipped.set_turn(c);
            slot = compute_move_data(flipped);
        }
    }
    return *slot;
}

PositionContext::MoveData PositionContext::compute_move_data(const Board& side_to_move) {
    MoveData data;
    data.in_check = side_to_move.is_check();
    const Color us = side_to_move.turn();
    const std::optional<Square> enemy_king = side_to_move.king(~us);
    for (chess::Move m : side_to_move.legal_moves()) {
        // A flipped board keeps the en-passant square the other side's
        // double step left behind; the generator then offers a capture onto
        // it from the wrong side, which no position allows.
        if (side_to_move.is_en_passant(m) && chess::rank_of(m.to()) != (us == Color::White ? 5 : 2)) continue;
        ++data.legal_moves;
        // Taking the king (possible only on a board whose turn was flipped
        // while that king stood in check) leaves no king to be in check.
        if (enemy_king && m.to() == *enemy_king) continue;
        if (side_to_move.gives_check(m)) ++data.checking_moves;
    }
    return data;
}

}  // namespace ostrimel::analysis
