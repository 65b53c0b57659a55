/*
 * Turns a shape into short text such as "6x64"; input planes and policy size are left out.
 */
#include "move_model/model_shape.h"

#include <fmt/format.h>

namespace ostrimel::move_model {

std::string ModelShape::describe() const {
    return se_channels > 0 ? fmt::format("{}x{}, SE {}", blocks, filters, se_channels)
                           : fmt::format("{}x{}", blocks, filters);
}

}  // namespace ostrimel::move_model
