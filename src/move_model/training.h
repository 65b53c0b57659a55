// Training a move model on samples: from scratch (the base model of all
// masters) or from a model file (a master's personal model). Seeded and
// resumable: the run writes a checkpoint every few minutes, and started
// again with the same options and samples it goes on from the last one, to
// the same weights it would have reached without the stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "move_model/corpus.h"
#include "move_model/model_shape.h"
#include "move_model/move_model.h"

namespace ostrimel::move_model {

struct TrainingOptions {
    ModelShape shape;  // of a new model
    // Fine-tune this model instead of starting from random weights.
    std::optional<std::filesystem::path> start_from;
    bool head_only = false;  // train the policy head alone (with start_from)
    int batch = 256;
    long steps = 1000;  // optimiser steps in all
    // The peak rate: a short warm-up, then a cosine down to zero at the last
    // step. SGD with Nesterov momentum 0.9.
    double learning_rate = 0.1;
    double weight_decay = 1e-4;
    std::uint64_t seed = 1;
    int threads = 2;
    // Resumed from when it exists; written every checkpoint_seconds and at
    // the end. Empty: no checkpoints.
    std::filesystem::path checkpoint;
    double checkpoint_seconds = 300.0;
    // Steps between measurements of the validation samples; 0: at the end only.
    long validate_every = 0;
    // Early stopping: the model written is the one of the best validation,
    // and training ends after `patience` measurements without a better one
    // (0: it runs to the last step).
    bool keep_best = false;
    int patience = 0;
    // Ends the run at this step with a checkpoint and no model, as a run
    // stopped from outside would (a time-boxed session); 0: never.
    long stop_at_step = 0;
};

struct TrainingReport {
    bool finished = false;  // false: stopped at stop_at_step, no model written
    long steps = 0;        // steps trained, all runs of a resumed training together
    double seconds = 0.0;  // the same in time
    double validation_top1 = 0.0;  // of the model written; 0 without validation samples
    long best_step = 0;
    bool resumed = false;
};

using TrainingProgress = std::function<void(const std::string& line)>;

// Trains, writes the model to `output` (half precision) with `description`,
// and returns the figures. Throws ModelFileError for a start model that
// cannot be read, std::runtime_error for a checkpoint of another run or no
// training samples.
TrainingReport train_model(const std::vector<TrainingSample>& training, const std::vector<TrainingSample>& validation,
                           const TrainingOptions& options, const std::filesystem::path& output,
                           const std::string& description, const TrainingProgress& progress = nullptr);

// Per sample: whether the model's most likely move is the move played.
std::vector<char> top1_hits(const MoveModel& model, std::span<const TrainingSample> samples);

}  // namespace ostrimel::move_model
