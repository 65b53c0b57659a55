/*
 * Prepares a batch for the move model: the input planes, and a mask marking each position's legal
 * moves among the policy outputs. legal_moves_of() yields the indices that legal_mask() reads, and
 * row i of either tensor belongs to element i of its span.
 */
#include "move_model/detail/batch.h"

namespace ostrimel::move_model::detail {

torch::Tensor encode_batch(std::span<const ModelInput> inputs) {
    const auto n = static_cast<std::int64_t>(inputs.size());
    auto planes = torch::empty({n, INPUT_PLANES, 8, 8}, torch::kFloat);
    float* data = planes.data_ptr<float>();
    // Floats per input, so input 2 starts at 2 * per_input in the flat buffer.
    constexpr std::size_t per_input = static_cast<std::size_t>(INPUT_PLANES) * SQUARES;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        encode_planes(inputs[i], std::span<float>(data + i * per_input, per_input));
    return planes;
}

// Keeps both lists in step: indices[k] is the policy index of the k-th move.
LegalMoves legal_moves_of(const ModelInput& input) {
    LegalMoves legal;
    const chess::Board board = input.boards[0].unpack();
    legal.moves = board.legal_moves();
    legal.indices.reserve(static_cast<std::size_t>(legal.moves.size()));
    // Every legal chess move has a kind; the guard keeps a bad one out of
    // the tensor rather than out of bounds.
    for (const chess::Move move : legal.moves) legal.indices.push_back(move_index(move, board.turn()).value_or(0));
    return legal;
}

torch::Tensor legal_mask(std::span<const LegalMoves> legal) {
    auto mask = torch::zeros({static_cast<std::int64_t>(legal.size()), POLICY_SIZE}, torch::kBool);
    auto* data = mask.data_ptr<bool>();
    for (std::size_t i = 0; i < legal.size(); ++i)
        for (const long index : legal[i].indices) data[i * POLICY_SIZE + static_cast<std::size_t>(index)] = true;
    return mask;
}

}  // namespace ostrimel::move_model::detail
