#include <malloc.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "move_model/detail/network.h"

namespace ostrimel::move_model {

namespace detail {

namespace {

// A batch's activations and logits are a few megabytes each, just above
// glibc's threshold for taking memory from the kernel: left as it is, every
// forward pass maps and faults in fresh pages and returns them, which costs
// more than the network's arithmetic (batches ran 2 to 4 times slower). Kept
// on the heap, freed buffers are reused from one batch to the next.
void keep_batch_buffers_on_the_heap() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int LARGEST_HEAP_BLOCK = 32 << 20;  // glibc's own upper bound for this threshold
        constexpr int FREE_HEAP_KEPT = 256 << 20;
        ::mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK);
        ::mallopt(M_TRIM_THRESHOLD, FREE_HEAP_KEPT);
    });
}

torch::nn::Conv2d conv(int in, int out, int kernel, bool bias) {
    return torch::nn::Conv2d(torch::nn::Conv2dOptions(in, out, kernel).padding(kernel / 2).bias(bias));
}

}  // namespace

ResidualBlockImpl::ResidualBlockImpl(int filters, int se_channels, int condition) {
    conv1_ = register_module("conv1", conv(filters, filters, 3, false));
    bn1_ = register_module("bn1", torch::nn::BatchNorm2d(filters));
    conv2_ = register_module("conv2", conv(filters, filters, 3, false));
    bn2_ = register_module("bn2", torch::nn::BatchNorm2d(filters));
    if (se_channels > 0) {
        se_reduce_ = register_module("se_reduce", torch::nn::Linear(filters + condition, se_channels));
        se_expand_ = register_module("se_expand", torch::nn::Linear(se_channels, 2 * filters));
    }
}

torch::Tensor ResidualBlockImpl::forward(const torch::Tensor& x, const torch::Tensor& condition) {
    auto y = torch::relu(bn1_(conv1_(x)));
    y = bn2_(conv2_(y));
    if (se_reduce_) {
        auto pooled = y.mean({2, 3});
        if (condition.defined()) pooled = torch::cat({pooled, condition}, 1);
        const auto squeezed = torch::relu(se_reduce_(pooled));
        const auto excited = se_expand_(squeezed).unsqueeze(-1).unsqueeze(-1);
        const auto parts = excited.chunk(2, 1);
        y = y * torch::sigmoid(parts[0]) + parts[1];
    }
    return torch::relu(x + y);
}

PolicyNetImpl::PolicyNetImpl(const ModelShape& shape) : shape_(shape) {
    keep_batch_buffers_on_the_heap();
    input_conv_ = register_module("input_conv", conv(shape.input_planes, shape.filters, 3, false));
    input_bn_ = register_module("input_bn", torch::nn::BatchNorm2d(shape.filters));
    tower_ = register_module("tower", torch::nn::ModuleList());
    for (int i = 0; i < shape.blocks; ++i)
        tower_->push_back(ResidualBlock(shape.filters, shape.se_channels, shape.condition));
    head_conv_ = register_module("head_conv", conv(shape.filters, shape.filters, 3, false));
    head_bn_ = register_module("head_bn", torch::nn::BatchNorm2d(shape.filters));
    policy_conv_ = register_module("policy_conv", conv(shape.filters, MOVE_KINDS, 1, true));
    if (shape.condition > 0) {
        // Unit variance for the sum of the three, as the pooled features
        // beside it have after normalisation.
        const auto embedding = [&](const char* name, int rows) {
            auto e = register_module(name, torch::nn::Embedding(rows, shape.condition));
            torch::NoGradGuard no_grad;
            // Through init:: rather than Tensor::normal_, whose inlined
            // default generator g++ 12 takes for uninitialized under the
            // sanitizers; the same draw.
            torch::nn::init::normal_(e->weight, 0.0, 1.0 / std::sqrt(3.0));
            return e;
        };
        identity_ = embedding("identity", shape.identities);
        band_ = embedding("band", shape.bands);
        era_ = embedding("era", shape.eras);
        head_bias_ = register_module("head_bias", torch::nn::Linear(shape.condition, shape.filters));
    }
}

torch::Tensor PolicyNetImpl::forward(const torch::Tensor& planes, const torch::Tensor& conditions) {
    torch::Tensor condition;
    if (identity_) {
        const auto rows = conditions.defined() ? conditions : torch::zeros({planes.size(0), 3}, torch::kLong);
        condition = identity_(rows.select(1, 0)) + band_(rows.select(1, 1)) + era_(rows.select(1, 2));
    }
    auto x = torch::relu(input_bn_(input_conv_(planes)));
    for (const auto& block : *tower_) x = block->as<ResidualBlock>()->forward(x, condition);
    x = head_bn_(head_conv_(x));
    if (condition.defined()) x = x + head_bias_(condition).unsqueeze(-1).unsqueeze(-1);
    return policy_conv_(torch::relu(x)).flatten(1);
}

torch::Tensor condition_tensor(std::span<const Condition> conditions) {
    auto rows = torch::empty({static_cast<std::int64_t>(conditions.size()), 3}, torch::kLong);
    auto* data = rows.data_ptr<std::int64_t>();
    for (const Condition& c : conditions) {
        *data++ = c.identity;
        *data++ = c.band;
        *data++ = c.era;
    }
    return rows;
}

std::vector<torch::Tensor> PolicyNetImpl::head_parameters() {
    std::vector<torch::Tensor> parameters = head_conv_->parameters();
    if (head_bias_)
        for (auto& p : head_bias_->parameters()) parameters.push_back(p);
    for (auto& p : head_bn_->parameters()) parameters.push_back(p);
    for (auto& p : policy_conv_->parameters()) parameters.push_back(p);
    return parameters;
}

void PolicyNetImpl::freeze_body() {
    for (torch::nn::Module* body :
         {static_cast<torch::nn::Module*>(input_conv_.get()), static_cast<torch::nn::Module*>(input_bn_.get()),
          static_cast<torch::nn::Module*>(tower_.get())}) {
        body->eval();
        for (auto& p : body->parameters()) p.set_requires_grad(false);
    }
}

torch::Tensor masked_log_softmax(const torch::Tensor& logits, const torch::Tensor& legal) {
    return torch::log_softmax(logits.masked_fill(legal.logical_not(), -std::numeric_limits<float>::infinity()), 1);
}

}  // namespace detail
}  // namespace ostrimel::move_model
