/*
 * Answers questions about a finished policy by linear search, relying on moves and log_probs being
 * parallel. Rank and top settle ties alike, by move order, so the top move has rank 1.
 */
#include <algorithm>

#include "move_model/move_model.h"

namespace ostrimel::move_model {

std::optional<float> Policy::log_prob(chess::Move move) const {
    const auto it = std::find(moves.begin(), moves.end(), move);
    if (it == moves.end()) return std::nullopt;
    return log_probs[static_cast<std::size_t>(it - moves.begin())];
}

std::optional<chess::Move> Policy::top() const {
    if (moves.empty()) return std::nullopt;
    return moves[static_cast<std::size_t>(std::max_element(log_probs.begin(), log_probs.end()) - log_probs.begin())];
}

std::optional<int> Policy::rank(chess::Move move) const {
    const auto p = log_prob(move);
    if (!p) return std::nullopt;
    // Equals ahead of it in move order count as ahead, as top() does.
    const auto it = std::find(moves.begin(), moves.end(), move);
    // With log-probabilities -1, -0.5, -0.5 in move order, the moves rank 3, 1 and 2.
    int rank = 1;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (log_probs[i] > *p || (log_probs[i] == *p && moves.begin() + static_cast<long>(i) < it)) ++rank;
    }
    return rank;
}

}  // namespace ostrimel::move_model
