// What the harmonics metrics share about one position: the attack set of
// every square, the number of attackers of each colour per square, and,
// for each colour as if it were to move, its legal move count, its checking
// move count and whether its king is in check. Attack maps are built at
// once (cheap); the move data of a colour only when a metric first asks for
// it (a full legal move generation plus a check test per move).
//
// Contracts:
// - Keeps a reference to the board: the board must outlive the context and
//   stay unchanged while it is used. The board itself is never changed; the
//   move data of the colour not to move comes from a private copy.
// - Not thread safe (the move data is filled in on first use).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chess/bitboard.h"
#include "chess/board.h"
#include "chess/types.h"

namespace ostrimel::positional {

class PositionContext {
public:
    // Implicit on purpose: every metric taking a context can be called on a
    // board alone.
    PositionContext(const chess::Board& board);  // NOLINT(google-explicit-constructor)

    const chess::Board& board() const { return board_; }

    // Squares the piece on s attacks (empty for an empty square).
    chess::Bitboard attacks(chess::Square s) const { return attacks_[static_cast<std::size_t>(chess::index_of(s))]; }
    // Number of pieces of colour c attacking s.
    int attacker_count(chess::Color c, chess::Square s) const {
        return attackers_[static_cast<std::size_t>(chess::index_of(c))][static_cast<std::size_t>(chess::index_of(s))];
    }
    // Squares attacked by at least one piece of colour c.
    chess::Bitboard attacked_by(chess::Color c) const {
        return attacked_[static_cast<std::size_t>(chess::index_of(c))];
    }

    // With colour c set to move and nothing else changed:
    int legal_move_count(chess::Color c) const { return move_data(c).legal_moves; }
    int checking_move_count(chess::Color c) const { return move_data(c).checking_moves; }
    bool in_check_when_to_move(chess::Color c) const { return move_data(c).in_check; }

private:
    struct MoveData {
        int legal_moves = 0;
        int checking_moves = 0;
        bool in_check = false;
    };

    const MoveData& move_data(chess::Color c) const;
    static MoveData compute_move_data(const chess::Board& side_to_move);

    const chess::Board& board_;
    std::array<chess::Bitboard, 64> attacks_{};
    std::array<std::array<std::uint8_t, 64>, 2> attackers_{};
    std::array<chess::Bitboard, 2> attacked_{};
    mutable std::array<std::optional<MoveData>, 2> moves_{};
};

}  // namespace ostrimel::positional
