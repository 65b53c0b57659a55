// The size of a move model's network: what a model file states about itself
// and what a loader checks before it reads a weight.
#pragma once

#include <string>

#include "move_model/encoding.h"

namespace ostrimel::move_model {

struct ModelShape {
    int blocks = 6;
    int filters = 64;
    int se_channels = 16;  // squeeze-and-excitation width; 0 for none
    int input_planes = INPUT_PLANES;
    int policy_size = POLICY_SIZE;

    friend bool operator==(const ModelShape&, const ModelShape&) = default;
    std::string describe() const;  // "6x64, SE 16"
};

}  // namespace ostrimel::move_model
