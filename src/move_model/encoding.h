// What the move model sees and what it says, as numbers: a position with
// the few before it as input planes, and every move as an index into the
// policy. Both are seen from the side to move, who always plays up the
// board (for Black the ranks are flipped and the colours swapped), so that
// one set of weights serves both colours.
//
// No libtorch here: the data builder keeps a million positions in this
// compact form and encodes a batch of them at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "chess/board.h"

namespace ostrimel::move_model {

// The position to move in and the positions before it, newest first.
inline constexpr int HISTORY = 4;
inline constexpr int PIECE_PLANES = 12;  // own pawn .. king, then the opponent's
// Own and opponent's castling rights (4), the en-passant square, the
// fifty-move count, Black to move, and a plane of ones that shows the
// convolutions where the board ends.
inline constexpr int STATE_PLANES = 8;
// How many men of the side to move, and of the opponent, attack each square
// (a quarter per man, four or more filling the square): what a small
// network would otherwise have to work out along every line.
inline constexpr int ATTACK_PLANES = 2;
inline constexpr int INPUT_PLANES = HISTORY * PIECE_PLANES + STATE_PLANES + ATTACK_PLANES;
inline constexpr int SQUARES = 64;

// The policy: for each from-square, 56 queen-like moves (8 directions, 1 to
// 7 squares; a pawn's queen promotion and castling among them), 8 knight
// moves and 9 under-promotions (knight, bishop, rook; to the left, ahead,
// to the right). Index = kind * 64 + from-square, seen from the mover.
inline constexpr int MOVE_KINDS = 73;
inline constexpr int POLICY_SIZE = MOVE_KINDS * SQUARES;

// A position in 35 bytes: a nibble per square (0 empty, 1-6 white pawn to
// king, 9-14 black), the side to move, castling rights, the en-passant
// square as the rules module keeps it, and the halfmove clock (held to 255).
struct PackedBoard {
    std::array<std::uint8_t, 32> squares{};
    std::uint8_t state = 0;  // bit 0: Black to move; bits 1-4: castling rights
    std::int8_t ep = -1;     // the legal en-passant square, -1 for none
    std::uint8_t halfmove = 0;

    static PackedBoard pack(const chess::Board& board);
    // The piece on a square as a nibble.
    int nibble(int square) const { return (squares[static_cast<std::size_t>(square >> 1)] >> ((square & 1) * 4)) & 15; }
    chess::Color turn() const { return (state & 1) ? chess::Color::Black : chess::Color::White; }
    // A Board of this position without history (castling and en passant
    // as packed, the move number 1); for the legal moves.
    chess::Board unpack() const;
};

// What the model is given for one decision: the position and up to
// HISTORY - 1 positions before it; a position with fewer before it (the
// start of a game, or a position set up from a FEN) has the rest empty.
struct ModelInput {
    std::array<PackedBoard, HISTORY> boards{};
    std::uint8_t count = 0;  // boards[0 .. count) hold positions

    // The board's position and, from its recorded moves, those before it.
    static ModelInput of(const chess::Board& board);
};

// Writes the INPUT_PLANES * 64 floats of the input to `planes`; square
// index = rank * 8 + file as the side to move sees the board.
void encode_planes(const ModelInput& input, std::span<float> planes);

// The policy index of a move played by `mover`; no value for the null move
// or a move no kind describes (not a chess move).
std::optional<int> move_index(chess::Move move, chess::Color mover);

}  // namespace ostrimel::move_model
