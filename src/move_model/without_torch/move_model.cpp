// The move model layer of a build without libtorch (the clang build of the
// fuzz targets: clang 14 cannot compile libtorch's headers as C++20). No
// model can be loaded, so a fitted personality plays its choice fitted
// without one, as it does when the file is missing; nothing can be trained.
#include <stdexcept>

#include "move_model/errors.h"
#include "move_model/move_model.h"
#include "move_model/training.h"

namespace ostrimel::move_model {

namespace {

[[noreturn]] void no_model() { throw std::logic_error("this build has no move model"); }

}  // namespace

MoveModel MoveModel::load(const std::filesystem::path& path) {
    throw ModelFileError("move model " + path.string() + ": this build reads no move model (built without libtorch)");
}

Policy MoveModel::policy(const chess::Board&, const Condition&) const { no_model(); }
std::vector<Policy> MoveModel::policies(std::span<const ModelInput>, const Condition&) const { no_model(); }
std::vector<Policy> MoveModel::policies(std::span<const ModelInput>, std::span<const Condition>) const { no_model(); }
const ModelShape& MoveModel::shape() const { no_model(); }
const std::string& MoveModel::description() const { no_model(); }
bool MoveModel::conditioned() const { no_model(); }
const std::vector<Identity>& MoveModel::identities() const { no_model(); }
std::optional<int> MoveModel::identity_of(std::string_view) const { no_model(); }

void set_compute_threads(int) {}

TrainingReport train_model(const std::vector<TrainingSample>&, const std::vector<TrainingSample>&,
                           const TrainingOptions&, const std::filesystem::path&, const std::string&,
                           const TrainingProgress&) {
    throw std::runtime_error("this build trains no move model (built without libtorch)");
}

TrainingReport train_model(const SampleSource&, const SampleSource&, const TrainingOptions&,
                           const std::filesystem::path&, const std::string&, const TrainingProgress&) {
    throw std::runtime_error("this build trains no move model (built without libtorch)");
}

std::vector<char> top1_hits(const MoveModel&, std::span<const TrainingSample>) { no_model(); }
std::vector<char> top1_hits(const MoveModel&, const SampleSource&, const std::optional<Condition>&) { no_model(); }

}  // namespace ostrimel::move_model
