#include "move_model/move_model.h"

#include <algorithm>

#include "move_model/detail/batch.h"
#include "move_model/detail/model_file.h"

namespace ostrimel::move_model {

struct MoveModel::Impl {
    // Its forward pass is not const in libtorch's terms; in evaluation mode
    // under inference mode it changes nothing.
    mutable detail::PolicyNet net;
    std::string description;
};

MoveModel MoveModel::load(const std::filesystem::path& path) {
    auto loaded = detail::load_network(path);
    return MoveModel(std::make_shared<const Impl>(Impl{std::move(loaded.net), std::move(loaded.description)}));
}

Policy MoveModel::policy(const chess::Board& board) const {
    const ModelInput input = ModelInput::of(board);
    return policies(std::span(&input, 1)).front();
}

namespace {

// Enough to keep the batch fast, few enough to keep its planes small.
constexpr std::size_t BATCH = 256;

std::vector<Policy> policies_of_batch(detail::PolicyNet& net, std::span<const ModelInput> inputs) {
    std::vector<detail::LegalMoves> legal;
    legal.reserve(inputs.size());
    for (const auto& input : inputs) legal.push_back(detail::legal_moves_of(input));
    std::vector<Policy> out(inputs.size());
    const torch::InferenceMode inference;
    auto planes = detail::encode_batch(inputs);
    // libtorch's CPU convolutions take a much slower path for a batch of one
    // (about 15 ms here, against 2 ms for two): a lone position goes twice.
    if (inputs.size() == 1) planes = planes.repeat({2, 1, 1, 1});
    const auto logits = net->forward(planes).narrow(0, 0, static_cast<std::int64_t>(inputs.size()));
    const auto log_probs = detail::masked_log_softmax(logits, detail::legal_mask(legal)).contiguous();
    const float* data = log_probs.data_ptr<float>();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Policy& policy = out[i];
        policy.moves.assign(legal[i].moves.begin(), legal[i].moves.end());
        policy.log_probs.reserve(policy.moves.size());
        for (const long index : legal[i].indices)
            policy.log_probs.push_back(data[i * POLICY_SIZE + static_cast<std::size_t>(index)]);
    }
    return out;
}

}  // namespace

std::vector<Policy> MoveModel::policies(std::span<const ModelInput> inputs) const {
    std::vector<Policy> out;
    out.reserve(inputs.size());
    for (std::size_t start = 0; start < inputs.size(); start += BATCH) {
        for (auto& policy : policies_of_batch(impl_->net, inputs.subspan(start, std::min(BATCH, inputs.size() - start))))
            out.push_back(std::move(policy));
    }
    return out;
}

const ModelShape& MoveModel::shape() const { return impl_->net->shape(); }

const std::string& MoveModel::description() const { return impl_->description; }

void set_compute_threads(int threads) {
    torch::set_num_threads(std::max(1, threads));
}

}  // namespace ostrimel::move_model
