/*
 * Converts between chess positions and moves and the numbers the network works with. A board is
 * packed into nibbles and a few state bytes, a ModelInput gathers up to HISTORY of these, and
 * encode_planes spreads them over float planes, unpacking only the newest to count attackers.
 * Moves become policy indices through move_index. Planes and indices share one orientation, with
 * squares flipped for Black, and must keep doing so for the policy to match the input.
 */
#include "move_model/encoding.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ostrimel::move_model {

namespace {

using chess::Color;
using chess::PieceType;

// With 48 piece planes first, castling takes planes 48-51, en passant 52, the fifty-move count 53,
// Black to move 54, ones 55 and the attacks 56 and 57. The assertion catches a plane added here
// but not in the header's total.
constexpr int CASTLING_PLANES = PIECE_PLANES * HISTORY;
constexpr int EP_PLANE = CASTLING_PLANES + 4;
constexpr int FIFTY_PLANE = EP_PLANE + 1;
constexpr int BLACK_PLANE = FIFTY_PLANE + 1;
constexpr int ONES_PLANE = BLACK_PLANE + 1;
constexpr int OWN_ATTACK_PLANE = ONES_PLANE + 1;
constexpr int OPPONENT_ATTACK_PLANE = OWN_ATTACK_PLANE + 1;
static_assert(OPPONENT_ATTACK_PLANE + 1 == INPUT_PLANES);
constexpr int ATTACKERS_FILLING_A_SQUARE = 4;

constexpr int QUEEN_KINDS = 56;
constexpr int KNIGHT_KINDS = 8;
// Piece types run from 1 to 6, so the low three bits of a nibble hold the type and this bit the
// colour.
constexpr int BLACK_NIBBLE = 8;

// The square as the mover sees it: Black's first rank at the bottom.
constexpr int oriented(int square, Color mover) { return mover == Color::Black ? square ^ 56 : square; }

// Steps as {file, rank} from the mover's side. The order of this table and the next is part of the
// policy index: reordering either would change what a trained network's outputs mean.
constexpr std::array<std::array<int, 2>, 8> QUEEN_DIRECTIONS{
    {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}}};
constexpr std::array<std::array<int, 2>, 8> KNIGHT_JUMPS{
    {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}};

int sign(int x) { return (x > 0) - (x < 0); }

// Castling rights from the mover's side: own kingside, own queenside, the
// opponent's kingside, queenside.
std::array<bool, 4> castling_from(std::uint8_t rights, Color mover) {
    const bool wk = rights & chess::WHITE_KINGSIDE, wq = rights & chess::WHITE_QUEENSIDE;
    const bool bk = rights & chess::BLACK_KINGSIDE, bq = rights & chess::BLACK_QUEENSIDE;
    if (mover == Color::White) return {wk, wq, bk, bq};
    return {bk, bq, wk, wq};
}

void fill_plane(std::span<float> planes, int plane, float value) {
    std::fill_n(planes.begin() + plane * SQUARES, SQUARES, value);
}

// Two attackers give 0.5; four, five or more give 1.0.
float attack_share(chess::Bitboard attackers) {
    return static_cast<float>(std::min(chess::popcount(attackers), ATTACKERS_FILLING_A_SQUARE)) /
           static_cast<float>(ATTACKERS_FILLING_A_SQUARE);
}

// The attack planes of the position to move in.
void add_attacks(const PackedBoard& now, std::span<float> planes) {
    const chess::Board board = now.unpack();
    const Color mover = now.turn();
    for (int s = 0; s < SQUARES; ++s) {
        const chess::Square square = chess::square_at(s);
        // Attackers are looked up on the real square, but the result is stored where the mover
        // sees it: for Black, square 0 is written at 56.
        const auto at = static_cast<std::size_t>(oriented(s, mover));
        planes[static_cast<std::size_t>(OWN_ATTACK_PLANE * SQUARES) + at] =
            attack_share(board.attackers(mover, square));
        planes[static_cast<std::size_t>(OPPONENT_ATTACK_PLANE * SQUARES) + at] =
            attack_share(board.attackers(~mover, square));
    }
}

}  // namespace

PackedBoard PackedBoard::pack(const chess::Board& board) {
    PackedBoard packed;
    for (int s = 0; s < SQUARES; ++s) {
        const auto piece = board.piece_at(chess::square_at(s));
        if (!piece) continue;
        const int code = chess::index_of(piece->type) + (piece->color == Color::Black ? BLACK_NIBBLE : 0);
        // Even squares use the low nibble of a byte and odd squares the high one. A black king, 6
        // + 8 = 14, on square 60 goes into the low half of byte 30. Or-ing suffices because the
        // array starts zeroed.
        packed.squares[static_cast<std::size_t>(s >> 1)] |= static_cast<std::uint8_t>(code << ((s & 1) * 4));
    }
    packed.state = static_cast<std::uint8_t>((board.turn() == Color::Black ? 1 : 0) | (board.castling_rights() << 1));
    if (const auto ep = board.legal_ep_square()) packed.ep = static_cast<std::int8_t>(chess::index_of(*ep));
    // Clamped first, since a larger count would wrap round in eight bits.
    packed.halfmove = static_cast<std::uint8_t>(std::clamp(board.halfmove_clock(), 0, 255));
    return packed;
}

chess::Board PackedBoard::unpack() const {
    std::string fen;
    // FEN lists the eighth rank first. A run of empty squares is written out when a piece or the
    // end of the rank closes it.
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const int code = nibble(rank * 8 + file);
            if (code == 0) {
                ++empty;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            const chess::Piece piece{static_cast<PieceType>(code & 7),
                                     code & BLACK_NIBBLE ? Color::Black : Color::White};
            fen += piece.symbol();
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank > 0) fen += '/';
    }
    fen += turn() == Color::Black ? " b " : " w ";
    const std::uint8_t rights = state >> 1;
    std::string castling;
    if (rights & chess::WHITE_KINGSIDE) castling += 'K';
    if (rights & chess::WHITE_QUEENSIDE) castling += 'Q';
    if (rights & chess::BLACK_KINGSIDE) castling += 'k';
    if (rights & chess::BLACK_QUEENSIDE) castling += 'q';
    fen += castling.empty() ? "-" : castling;
    fen += ' ';
    fen += ep >= 0 ? chess::square_name(chess::square_at(ep)) : "-";
    // The full-move number is not packed, so 1 stands in its place.
    fen += ' ' + std::to_string(halfmove) + " 1";
    return chess::Board::from_fen_or_throw(fen);
}

ModelInput ModelInput::of(const chess::Board& board) {
    ModelInput input;
    input.boards[0] = PackedBoard::pack(board);
    input.count = 1;
    // Moves are taken back on a copy, leaving the caller's board as it was.
    chess::Board earlier = board;
    while (input.count < HISTORY && !earlier.move_stack().empty()) {
        earlier.pop();
        input.boards[input.count++] = PackedBoard::pack(earlier);
    }
    return input;
}

void encode_planes(const ModelInput& input, std::span<float> planes) {
    // Later steps write only some of the entries, so whatever the buffer held must be cleared. An
    // input without positions stays all zeros, the plane of ones included.
    std::fill(planes.begin(), planes.end(), 0.0f);
    if (input.count == 0) return;
    const PackedBoard& now = input.boards[0];
    // The side to move now orients every earlier position too, so a player's men stay in the same
    // group of planes through the history although the turn alternates.
    const Color mover = now.turn();
    for (int h = 0; h < input.count; ++h) {
        const PackedBoard& board = input.boards[static_cast<std::size_t>(h)];
        for (int s = 0; s < SQUARES; ++s) {
            const int code = board.nibble(s);
            if (code == 0) continue;
            const bool own = ((code & BLACK_NIBBLE) != 0) == (mover == Color::Black);
            // The opponent's king one position back goes to plane 1 * 12 + 6 + 6 - 1 = 23, the
            // last of that position's twelve.
            const int plane = h * PIECE_PLANES + (own ? 0 : 6) + (code & 7) - 1;
            planes[static_cast<std::size_t>(plane * SQUARES + oriented(s, mover))] = 1.0f;
        }
    }
    const auto castling = castling_from(static_cast<std::uint8_t>(now.state >> 1), mover);
    for (int i = 0; i < 4; ++i)
        if (castling[static_cast<std::size_t>(i)]) fill_plane(planes, CASTLING_PLANES + i, 1.0f);
    if (now.ep >= 0) planes[static_cast<std::size_t>(EP_PLANE * SQUARES + oriented(now.ep, mover))] = 1.0f;
    fill_plane(planes, FIFTY_PLANE, static_cast<float>(now.halfmove) / 100.0f);
    if (mover == Color::Black) fill_plane(planes, BLACK_PLANE, 1.0f);
    fill_plane(planes, ONES_PLANE, 1.0f);
    add_attacks(now, planes);
}

std::optional<int> move_index(chess::Move move, chess::Color mover) {
    if (move.is_null()) return std::nullopt;
    // After orienting both squares, a positive dy means forward for either colour.
    const int from = oriented(chess::index_of(move.from()), mover);
    const int to = oriented(chess::index_of(move.to()), mover);
    const int dx = (to & 7) - (from & 7), dy = (to >> 3) - (from >> 3);
    const PieceType promotion = move.promotion();
    // Queen promotions are left to the queen-like kinds below, sharing the index of a plain move
    // between the same squares.
    if (promotion == PieceType::Knight || promotion == PieceType::Bishop || promotion == PieceType::Rook) {
        if (dy != 1 || std::abs(dx) > 1) return std::nullopt;
        const int piece = chess::index_of(promotion) - chess::index_of(PieceType::Knight);
        // These are kinds 64 to 72: a knight promotion straight ahead is 64 + 0 + 0 + 1 = 65, a
        // rook promotion to the right 64 + 6 + 1 + 1 = 72.
        return (QUEEN_KINDS + KNIGHT_KINDS + piece * 3 + dx + 1) * SQUARES + from;
    }
    // Knight jumps are matched before the line test, which would reject them.
    for (int k = 0; k < KNIGHT_KINDS; ++k) {
        if (KNIGHT_JUMPS[static_cast<std::size_t>(k)][0] == dx && KNIGHT_JUMPS[static_cast<std::size_t>(k)][1] == dy)
            return (QUEEN_KINDS + k) * SQUARES + from;
    }
    if ((dx != 0 && dy != 0 && std::abs(dx) != std::abs(dy)) || (dx == 0 && dy == 0)) return std::nullopt;
    const int distance = std::max(std::abs(dx), std::abs(dy));
    for (int d = 0; d < 8; ++d) {
        const auto& dir = QUEEN_DIRECTIONS[static_cast<std::size_t>(d)];
        // Each direction owns seven consecutive kinds, one per distance. White's e2-e4 is
        // direction 0, distance 2, from square 12: 1 * 64 + 12 = 76. Black's e7-e5 starts on 52,
        // flipped to 12, and gets the same index.
        if (dir[0] == sign(dx) && dir[1] == sign(dy)) return (d * 7 + distance - 1) * SQUARES + from;
    }
    return std::nullopt;
}

}  // namespace ostrimel::move_model
