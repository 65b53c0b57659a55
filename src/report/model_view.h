// Where the master's choices differ from the masters' common move model:
// by phase, how often his move is the model's likeliest and how likely the
// model finds it (beside his personal model, when he has one); by kind of
// move, how often he plays each kind against how often the masters' model
// expects him to in the same positions (the sum of its probabilities of
// the moves of that kind).
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "learn/games.h"
#include "report/move_kinds.h"
#include "report/style_tally.h"

namespace ostrimel::report {

struct ModelPhase {
    long positions = 0;
    long masters_top = 0;           // his move is the masters' model's likeliest
    long personal_top = 0;          // ... his personal model's
    double masters_log_prob = 0.0;  // sums of the log-probability of his move
    double personal_log_prob = 0.0;
    std::array<long, MOVE_KINDS> his{};         // his moves of each kind
    std::array<double, MOVE_KINDS> expected{};  // by the masters' model
};

struct ModelView {
    bool personal = false;
    std::array<ModelPhase, REPORT_PHASES> phases{};
    ModelPhase total() const;
};

// Throws move_model::ModelFileError for a model that cannot be read.
ModelView study_model_view(const std::vector<std::filesystem::path>& pgn_files, const learn::GameSelection& selection,
                           const std::filesystem::path& masters_model,
                           const std::optional<std::filesystem::path>& personal_model);

}  // namespace ostrimel::report
