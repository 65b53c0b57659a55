#pragma once

#include <stdexcept>

namespace ostrimel::move_model {

// A model file that cannot be used: missing, truncated, damaged, or made
// for another network. The message names the file and what is wrong.
class ModelFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrimel::move_model
