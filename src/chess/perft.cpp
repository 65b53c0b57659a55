/*
 * Walks the legal move tree depth first on one board, matching each push with a pop. The counts
 * perft_divide returns add up to perft at the same depth.
 */
#include "chess/perft.h"

namespace ostrimel::chess {

std::uint64_t perft(Board& board, int depth) {
    if (depth <= 0) return 1;
    if (depth == 1) return static_cast<std::uint64_t>(board.legal_move_count());
    std::uint64_t nodes = 0;
    for (Move m : board.legal_moves()) {
        board.push(m);
        nodes += perft(board, depth - 1);
        board.pop();
    }
    return nodes;
}

std::vector<std::pair<Move, std::uint64_t>> perft_divide(Board& board, int depth) {
    std::vector<std::pair<Move, std::uint64_t>> split;
    if (depth <= 0) return split;
    for (Move m : board.legal_moves()) {
        board.push(m);
        // At depth 1 this calls perft with 0, so each move counts 1.
        split.emplace_back(m, perft(board, depth - 1));
        board.pop();
    }
    return split;
}

}  // namespace ostrimel::chess
