// Positions to tensors, the one way for training and for play: the input
// planes of a batch, and the mask of each position's legal moves.
#pragma once

#include <span>
#include <vector>

#include <torch/torch.h>

#include "chess/board.h"
#include "move_model/encoding.h"

namespace ostrimel::move_model::detail {

// [N, INPUT_PLANES, 8, 8].
torch::Tensor encode_batch(std::span<const ModelInput> inputs);

// Each position's legal moves and their policy indices, in the rules
// module's order.
struct LegalMoves {
    chess::MoveList moves;
    std::vector<long> indices;
};
LegalMoves legal_moves_of(const ModelInput& input);

// [N, POLICY_SIZE] booleans, true at the legal moves' indices.
torch::Tensor legal_mask(std::span<const LegalMoves> legal);

}  // namespace ostrimel::move_model::detail
