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

#include "move_model/condition.h"
#include "move_model/corpus.h"
#include "move_model/model_shape.h"
#include "move_model/move_model.h"

namespace ostrimel::move_model {

// One position to learn from or measure on, with whose move it was.
struct Sample {
    ModelInput input;
    std::uint16_t move = 0;  // the policy index of the move played
    std::uint16_t ply = 0;   // half-moves before it in the game
    Condition condition;
};

// Positions the trainer reads one at a time, in its own order: a vector of
// samples, or the compact games of the pre-training corpus (game_store.h),
// which would not fit in memory as samples.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual std::size_t size() const = 0;
    // i < size(); safe to call from several threads at once.
    virtual Sample at(std::size_t i) const = 0;
};

class SampleVector : public SampleSource {
public:
    explicit SampleVector(const std::vector<TrainingSample>& samples) : samples_(samples) {}
    std::size_t size() const override { return samples_.size(); }
    Sample at(std::size_t i) const override { return {samples_[i].input, samples_[i].move, samples_[i].ply, {}}; }

private:
    const std::vector<TrainingSample>& samples_;
};

// Held-out positions measured at every validation, for the learning curve.
struct CurveSet {
    std::string name;
    const SampleSource* samples = nullptr;
};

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

    // For a network told who moves: the share of samples shown as no one
    // (identity 0), so that the common model is trained too, and the share
    // shown without band and without era (each on its own), so that those
    // mean "any". Drawn from the seed, the step and the place in the batch:
    // a resumed run draws the same.
    double identity_dropout = 0.0;
    double band_era_dropout = 0.0;
    // The identity table written with the model (row 0: no one).
    std::vector<Identity> identities;
    // At every validation (validate_every), top-1 of each set appended as a
    // line to `learning_curve` (tab-separated, with a header line once).
    std::vector<CurveSet> curve;
    std::filesystem::path learning_curve;
    // Written at every checkpoint: the model as it stands, for evaluation
    // while the run goes on. Empty: none.
    std::filesystem::path latest_model;
};

struct TrainingReport {
    bool finished = false;         // false: stopped at stop_at_step, no model written
    long steps = 0;                // steps trained, all runs of a resumed training together
    double seconds = 0.0;          // the same in time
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
TrainingReport train_model(const SampleSource& training, const SampleSource& validation, const TrainingOptions& options,
                           const std::filesystem::path& output, const std::string& description,
                           const TrainingProgress& progress = nullptr);

// Per sample: whether the model's most likely move is the move played.
std::vector<char> top1_hits(const MoveModel& model, std::span<const TrainingSample> samples);
// The same for each sample's own condition, or for `condition` instead when given.
std::vector<char> top1_hits(const MoveModel& model, const SampleSource& samples,
                            const std::optional<Condition>& condition = std::nullopt);

}  // namespace ostrimel::move_model
