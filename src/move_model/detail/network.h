// The policy network itself (libtorch): a residual tower of 3x3
// convolutions with squeeze-and-excitation over the input planes, and a
// convolutional policy head with one output plane per move kind. Only this
// layer's own sources include it, so that the rest of the build never
// compiles libtorch's headers.
#pragma once

#include <torch/torch.h>

#include <span>

#include "move_model/condition.h"
#include "move_model/model_shape.h"

namespace ostrimel::move_model::detail {

class ResidualBlockImpl : public torch::nn::Module {
public:
    // `condition`: the width of the condition vector its excitation also
    // sees (0: none).
    ResidualBlockImpl(int filters, int se_channels, int condition = 0);
    // `condition` [N, width], undefined for a network that is not told.
    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& condition = {});

private:
    torch::nn::Conv2d conv1_{nullptr}, conv2_{nullptr};
    torch::nn::BatchNorm2d bn1_{nullptr}, bn2_{nullptr};
    // Squeeze-and-excitation: the board's average of each filter (and the
    // condition: who moves) gives a scale and a bias per filter; none when
    // se_channels is 0.
    torch::nn::Linear se_reduce_{nullptr}, se_expand_{nullptr};
};
TORCH_MODULE(ResidualBlock);

class PolicyNetImpl : public torch::nn::Module {
public:
    explicit PolicyNetImpl(const ModelShape& shape);

    // [N, INPUT_PLANES, 8, 8] -> [N, POLICY_SIZE] logits over every move kind
    // from every square, legal or not. `conditions` [N, 3] (identity, band,
    // era; move_model/condition.h) for a network told who moves; undefined
    // is "not told" for every position (and all a network without them has).
    torch::Tensor forward(const torch::Tensor& planes, const torch::Tensor& conditions = {});

    const ModelShape& shape() const { return shape_; }
    // The policy head's parameters: what a head-only fine-tuning trains.
    std::vector<torch::Tensor> head_parameters();
    // For a head-only fine-tuning, after train(): the input convolution and
    // the tower stop learning, their normalisation statistics included.
    void freeze_body();

private:
    ModelShape shape_;
    torch::nn::Conv2d input_conv_{nullptr};
    torch::nn::BatchNorm2d input_bn_{nullptr};
    torch::nn::ModuleList tower_{nullptr};
    torch::nn::Conv2d head_conv_{nullptr};
    torch::nn::BatchNorm2d head_bn_{nullptr};
    torch::nn::Conv2d policy_conv_{nullptr};
    // Who moves: the sum of three embeddings feeds every excitation and
    // gives the policy head a bias per filter.
    torch::nn::Embedding identity_{nullptr}, band_{nullptr}, era_{nullptr};
    torch::nn::Linear head_bias_{nullptr};
};
TORCH_MODULE(PolicyNet);

// [N, 3] longs of the conditions, for forward().
torch::Tensor condition_tensor(std::span<const Condition> conditions);

// Log-probabilities over each row's legal moves: `logits` [N, POLICY_SIZE],
// `legal` a boolean mask of the same shape; illegal entries come out as
// -infinity.
torch::Tensor masked_log_softmax(const torch::Tensor& logits, const torch::Tensor& legal);

}  // namespace ostrimel::move_model::detail
