// The smallest model file the trainer writes: one block of eight filters
// after one step on the start position; quick to train, and every part of
// the file format is in it.
#pragma once

#include <filesystem>
#include <vector>

#include "chess/board.h"
#include "move_model/training.h"

namespace ostrimel::testing {

inline void train_tiny_model(const std::filesystem::path& path) {
    using namespace move_model;
    const std::vector<TrainingSample> samples{{ModelInput::of(chess::Board()), 0, 0}};
    TrainingOptions options;
    options.shape = {1, 8, 0};
    options.batch = 1;
    options.steps = 1;
    options.threads = 1;
    train_model(samples, {}, options, path, "test");
}

}  // namespace ostrimel::testing
