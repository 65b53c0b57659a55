/*
 * Turns piece counts into material totals and classifies endgames. Totals multiply the number of
 * pieces of each type by a value table, in centipawns or whole pawns, and the two scales must not
 * be mixed. The board form of detect_endgame first reduces both sides to SideMaterial, then
 * applies the same rules as the form taking counts.
 */
#include "positional/material.h"

#include "chess/bitboard.h"

namespace ostrimel::positional {

using chess::PieceType;

namespace {

constexpr PieceType MATERIAL_TYPES[] = {PieceType::Pawn, PieceType::Knight, PieceType::Bishop, PieceType::Rook,
                                        PieceType::Queen};

int value_of(PieceType t, const std::array<int, 7>& scale) {
    return scale[static_cast<std::size_t>(chess::index_of(t))];
}

}  // namespace

int material_cp(const chess::Board& board, chess::Color color) {
    int total = 0;
    for (PieceType t : MATERIAL_TYPES) total += chess::popcount(board.pieces(t, color)) * value_of(t, CENTIPAWN_VALUES);
    return total;
}

int material_balance_cp(const chess::Board& board) {
    return material_cp(board, chess::Color::White) - material_cp(board, chess::Color::Black);
}

int material_in_pawns(const chess::Board& board, chess::Color color) {
    int total = 0;
    for (PieceType t : MATERIAL_TYPES) total += chess::popcount(board.pieces(t, color)) * value_of(t, PAWN_UNIT_VALUES);
    return total;
}

SideMaterial side_material(const chess::Board& board, chess::Color side) {
    const auto count = [&](PieceType type) { return chess::popcount(board.pieces(type, side)); };
    return SideMaterial{count(PieceType::Pawn), count(PieceType::Knight), count(PieceType::Bishop),
                        count(PieceType::Rook), count(PieceType::Queen)};
}

EndgameInfo detect_endgame(const SideMaterial& white, const SideMaterial& black) {
    const int queens = white.queens + black.queens;
    const int rooks = white.rooks + black.rooks;
    const int minors = white.minors() + black.minors();
    const int material = 9 * queens + 5 * rooks + 3 * minors;
    // The tests run from the emptiest board outward: bare kings and pawns also satisfy the next
    // three conditions, so this one must come first.
    if (queens == 0 && rooks == 0 && minors == 0) return {true, true, "pawn"};
    if (queens == 0 && minors == 0) return {true, false, "rook"};
    if (queens == 0 && rooks == 0) return {true, false, "minor"};
    if (rooks == 0 && minors == 0) return {true, false, "queen"};
    // Reached with at least two kinds of piece present. A queen, a rook and two minors total 20
    // and still qualify; two queens and a minor make 21 and do not.
    if (queens == 0 || material <= 20) return {true, false, "mixed"};
    return {};
}

EndgameInfo detect_endgame(const chess::Board& board) {
    return detect_endgame(side_material(board, chess::Color::White), side_material(board, chess::Color::Black));
}

}  // namespace ostrimel::positional
