// The size of a move model's network: what a model file states about itself
// and what a loader checks before it reads a weight.
#pragma once

#include <cstdint>
#include <string>

#include "move_model/encoding.h"

namespace ostrimel::move_model {

struct ModelShape {
    int blocks = 6;
    int filters = 64;
    int se_channels = 16;  // squeeze-and-excitation width; 0 for none
    int input_planes = INPUT_PLANES;
    int policy_size = POLICY_SIZE;
    // Told whose move it predicts (move_model/condition.h): the width of the
    // condition vector, 0 for a network that is not (the first models);
    // the rows of its identity, band and era tables.
    int condition = 0;
    int identities = 0;
    int bands = 0;
    int eras = 0;

    friend bool operator==(const ModelShape&, const ModelShape&) = default;
    std::string describe() const;  // "6x64, SE 16" or "10x96, SE 24, told the player (32; 250 players)"
    // The number of weights the network of this shape is made of (its
    // normalisation statistics included), without building it: what a
    // loader checks against the size of a file before it builds anything.
    std::int64_t weight_count() const;
};

}  // namespace ostrimel::move_model
