#include "positional/position_context.h"

namespace ostrimel::positional {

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
            for (Square to : chess::squares_of(targets))
                ++attackers_[ci][static_cast<std::size_t>(chess::index_of(to))];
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

namespace {

// Squares from which a move can check a king that is not yet in check.
// A move passes when its piece arrives where it can reach the king or
// leaves a line to it, or when it is special (castling, en passant,
// promotion); the board's full test runs only for the few that pass.
class CheckFilter {
public:
    CheckFilter(Color us, Square king)
        : lines_(chess::queen_attacks(king, 0)),
          knight_(chess::knight_attacks(king)),
          pawn_(chess::pawn_attacks(~us, king)) {}

    bool may_check(const Board& board, chess::Move m) const {
        if (chess::contains(lines_, m.from())) return true;
        switch (board.piece_type_at(m.from())) {
            case chess::PieceType::Pawn:
                return chess::contains(pawn_, m.to()) || m.promotion() != chess::PieceType::None ||
                       board.is_en_passant(m);
            case chess::PieceType::Knight:
                return chess::contains(knight_, m.to());
            case chess::PieceType::King:
                return board.is_castling(m);
            default:
                return chess::contains(lines_, m.to());
        }
    }

private:
    chess::Bitboard lines_;
    chess::Bitboard knight_;
    chess::Bitboard pawn_;
};

}  // namespace

PositionContext::MoveData PositionContext::compute_move_data(const Board& side_to_move) {
    MoveData data;
    data.in_check = side_to_move.is_check();
    const Color us = side_to_move.turn();
    const std::optional<Square> enemy_king = side_to_move.king(~us);
    const bool king_in_check = enemy_king && side_to_move.is_attacked_by(us, *enemy_king);
    const CheckFilter filter(us, enemy_king.value_or(Square::A1));
    for (chess::Move m : side_to_move.legal_moves()) {
        ++data.legal_moves;
        // Taking the king (possible only on a board whose turn was flipped
        // while that king stood in check) leaves no king to be in check.
        if (!enemy_king || m.to() == *enemy_king) continue;
        // When the enemy king already stands in check (a flipped board),
        // any move may leave it so: no cheap filter applies.
        if ((king_in_check || filter.may_check(side_to_move, m)) && side_to_move.gives_check(m)) ++data.checking_moves;
    }
    return data;
}

}  // namespace ostrimel::positional
