/*
 * Turns a network's dimensions into a short text and, by arithmetic alone, into its number of
 * weights, so the terms have to follow the layers that PolicyNetImpl and ResidualBlockImpl
 * register in network.cpp.
 */
#include "move_model/model_shape.h"

#include <fmt/format.h>

namespace ostrimel::move_model {

std::string ModelShape::describe() const {
    std::string text = se_channels > 0 ? fmt::format("{}x{}, SE {}", blocks, filters, se_channels)
                                       : fmt::format("{}x{}", blocks, filters);
    // Row 0 of the identity table is no one, so 251 rows print as 250 players.
    if (condition > 0) text += fmt::format(", told the player ({}; {} players)", condition, identities - 1);
    return text;
}

std::int64_t ModelShape::weight_count() const {
    const std::int64_t f = filters, se = se_channels, c = condition;
    const std::int64_t norm = 4 * f;  // scale, shift, running mean and variance
    std::int64_t block = 2 * (f * f * 9 + norm);
    if (se > 0) block += (f + c) * se + se + se * 2 * f + 2 * f;
    std::int64_t count = input_planes * f * 9 + norm + blocks * block + f * f * 9 + norm + f * MOVE_KINDS + MOVE_KINDS;
    if (c > 0) count += (static_cast<std::int64_t>(identities) + bands + eras) * c + c * f + f;
    return count;
}

}  // namespace ostrimel::move_model
