#include "move_model/training.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>
#include <unistd.h>

#include "move_model/detail/batch.h"
#include "move_model/detail/model_file.h"
#include "platform/hash.h"
#include "platform/input_file.h"

namespace ostrimel::move_model {

namespace {

using Clock = std::chrono::steady_clock;
using detail::PolicyNet;

constexpr double WARMUP_SHARE = 0.02;
constexpr double PROGRESS_SECONDS = 30.0;
constexpr std::size_t EVAL_BATCH = 512;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A warm-up to the peak over the first steps, then a cosine down to zero.
double learning_rate_at(long step, const TrainingOptions& options) {
    const double warmup = std::max(1.0, WARMUP_SHARE * static_cast<double>(options.steps));
    const auto s = static_cast<double>(step);
    if (s < warmup) return options.learning_rate * (s + 1.0) / warmup;
    const double t = (s - warmup) / std::max(1.0, static_cast<double>(options.steps) - warmup);
    return options.learning_rate * 0.5 * (1.0 + std::cos(std::numbers::pi * std::min(1.0, t)));
}

// The order of the samples in one epoch: a Fisher-Yates shuffle driven by
// our own seeded mix, the same on every platform and library.
std::vector<std::uint32_t> epoch_order(std::size_t size, std::uint64_t seed, long epoch) {
    std::vector<std::uint32_t> order(size);
    std::iota(order.begin(), order.end(), 0u);
    std::uint64_t state = splitmix64(seed ^ splitmix64(static_cast<std::uint64_t>(epoch)));
    for (std::size_t i = size; i > 1; --i) {
        state = splitmix64(state);
        std::swap(order[i - 1], order[state % i]);
    }
    return order;
}

// What a checkpoint must agree on to be resumed: a run with other samples
// or options would reach other weights.
std::int64_t run_fingerprint(const std::vector<TrainingSample>& training, const TrainingOptions& o) {
    FieldHash hash;
    std::string start;
    if (o.start_from) {
        // The start model by its bytes: another model under the same name is another run.
        start = std::to_string(fnv1a(read_input_file(*o.start_from)));
    }
    hash.add(o.shape.describe())
        .add(start)
        .add(fmt::format("{} {} {} {} {} {} {}", o.head_only, o.batch, o.steps, o.learning_rate, o.weight_decay,
                         o.seed, training.size()));
    for (std::size_t i = 0; i < training.size(); i += std::max<std::size_t>(1, training.size() / 64))
        hash.add(fmt::format("{}:{}", training[i].move, training[i].ply));
    return static_cast<std::int64_t>(hash.value() >> 1);
}

struct Batch {
    torch::Tensor planes, legal, targets;
};

Batch make_batch(const std::vector<TrainingSample>& samples, std::span<const std::uint32_t> which) {
    std::vector<ModelInput> inputs;
    std::vector<detail::LegalMoves> legal;
    std::vector<std::int64_t> targets;
    inputs.reserve(which.size());
    legal.reserve(which.size());
    for (const auto i : which) {
        inputs.push_back(samples[i].input);
        legal.push_back(detail::legal_moves_of(samples[i].input));
        targets.push_back(samples[i].move);
    }
    return {detail::encode_batch(inputs), detail::legal_mask(legal), torch::tensor(targets, torch::kLong)};
}

// The share of samples whose most likely move the network gets right.
double top1(PolicyNet& net, const std::vector<TrainingSample>& samples) {
    if (samples.empty()) return 0.0;
    const bool training = net->is_training();
    net->eval();
    long hits = 0;
    {
        const torch::InferenceMode inference;
        std::vector<std::uint32_t> which;
        for (std::size_t start = 0; start < samples.size(); start += EVAL_BATCH) {
            which.clear();
            for (std::size_t i = start; i < std::min(samples.size(), start + EVAL_BATCH); ++i)
                which.push_back(static_cast<std::uint32_t>(i));
            const Batch batch = make_batch(samples, which);
            const auto logits = net->forward(batch.planes).masked_fill(batch.legal.logical_not(), -1e30f);
            hits += logits.argmax(1).eq(batch.targets).sum().item<long>();
        }
    }
    net->train(training);
    return static_cast<double>(hits) / static_cast<double>(samples.size());
}

void copy_weights(PolicyNet& from, PolicyNet& to) {
    torch::NoGradGuard no_grad;
    auto source = from->named_parameters();
    for (auto& item : to->named_parameters()) item.value().copy_(source[item.key()]);
    auto buffers = from->named_buffers();
    for (auto& item : to->named_buffers()) item.value().copy_(buffers[item.key()]);
}

std::int64_t read_number(torch::serialize::InputArchive& archive, const char* key) {
    torch::Tensor value;
    archive.read(key, value);
    return value.item<std::int64_t>();
}

// Everything a run needs to go on where it stopped.
struct RunState {
    long step = 0;
    double seconds = 0.0;
    double best_top1 = -1.0;
    long best_step = 0;
    int stale = 0;  // validations since the best
};

void save_checkpoint(const std::filesystem::path& path, std::int64_t fingerprint, const RunState& state, PolicyNet& net,
                     PolicyNet& best, torch::optim::Optimizer& optimizer) {
    torch::serialize::OutputArchive archive, model, best_model, optim;
    net->save(model);
    best->save(best_model);
    optimizer.save(optim);
    archive.write("fingerprint", torch::tensor(fingerprint, torch::kLong));
    archive.write("step", torch::tensor(static_cast<std::int64_t>(state.step), torch::kLong));
    archive.write("best_step", torch::tensor(static_cast<std::int64_t>(state.best_step), torch::kLong));
    archive.write("stale", torch::tensor(static_cast<std::int64_t>(state.stale), torch::kLong));
    archive.write("seconds", torch::tensor(state.seconds, torch::kDouble));
    archive.write("best_top1", torch::tensor(state.best_top1, torch::kDouble));
    archive.write("model", model);
    archive.write("best", best_model);
    archive.write("optimizer", optim);
    const std::filesystem::path partial = path.string() + fmt::format(".partial-{}", ::getpid());
    archive.save_to(partial.string());
    std::filesystem::rename(partial, path);
}

RunState load_checkpoint(const std::filesystem::path& path, std::int64_t fingerprint, PolicyNet& net, PolicyNet& best,
                         torch::optim::Optimizer& optimizer) {
    torch::serialize::InputArchive archive, model, best_model, optim;
    archive.load_from(path.string());
    if (read_number(archive, "fingerprint") != fingerprint)
        throw std::runtime_error(fmt::format(
            "checkpoint {} belongs to a run with other samples or options; remove it or name another",
            path.string()));
    RunState state;
    state.step = static_cast<long>(read_number(archive, "step"));
    state.best_step = static_cast<long>(read_number(archive, "best_step"));
    state.stale = static_cast<int>(read_number(archive, "stale"));
    torch::Tensor value;
    archive.read("seconds", value);
    state.seconds = value.item<double>();
    archive.read("best_top1", value);
    state.best_top1 = value.item<double>();
    archive.read("model", model);
    archive.read("best", best_model);
    archive.read("optimizer", optim);
    net->load(model);
    best->load(best_model);
    optimizer.load(optim);
    return state;
}

}  // namespace

TrainingReport train_model(const std::vector<TrainingSample>& training, const std::vector<TrainingSample>& validation,
                           const TrainingOptions& options, const std::filesystem::path& output,
                           const std::string& description, const TrainingProgress& progress) {
    if (training.empty()) throw std::runtime_error("no training positions");
    const auto say = [&](const std::string& line) {
        if (progress) progress(line);
    };
    set_compute_threads(options.threads);
    torch::manual_seed(options.seed);

    PolicyNet net{nullptr};
    if (options.start_from) {
        net = detail::load_network(*options.start_from).net;
    } else {
        net = PolicyNet(options.shape);
    }
    PolicyNet best(net->shape());
    copy_weights(net, best);
    net->train();
    if (options.head_only) net->freeze_body();
    std::vector<torch::Tensor> trained = options.head_only ? net->head_parameters() : net->parameters();
    torch::optim::SGD optimizer(trained, torch::optim::SGDOptions(options.learning_rate)
                                             .momentum(0.9)
                                             .nesterov(true)
                                             .weight_decay(options.weight_decay));

    const std::int64_t fingerprint = run_fingerprint(training, options);
    RunState state;
    TrainingReport report;
    if (!options.checkpoint.empty() && std::filesystem::exists(options.checkpoint)) {
        require_regular_file(options.checkpoint);  // libtorch's own open would wait on a FIFO
        state = load_checkpoint(options.checkpoint, fingerprint, net, best, optimizer);
        report.resumed = true;
        say(fmt::format("resumed from {} at step {} of {}", options.checkpoint.string(), state.step, options.steps));
    }

    const auto start = Clock::now();
    const double seconds_before = state.seconds;
    // A resumed run's speed counts only the steps it took itself.
    const long first_step = state.step;
    auto last_checkpoint = Clock::now(), last_progress = Clock::now();
    const auto checkpoint = [&] {
        if (options.checkpoint.empty()) return;
        state.seconds = seconds_before + seconds_since(start);
        save_checkpoint(options.checkpoint, fingerprint, state, net, best, optimizer);
        last_checkpoint = Clock::now();
    };
    double last_top1 = 0.0;
    const auto validate = [&] {
        const double value = last_top1 = top1(net, validation);
        if (options.head_only) net->freeze_body();
        if (value > state.best_top1) {
            state.best_top1 = value;
            state.best_step = state.step;
            state.stale = 0;
            copy_weights(net, best);
        } else {
            ++state.stale;
        }
        say(fmt::format("validation at step {}: top-1 {:.2f} % (best {:.2f} % at step {})", state.step, 100 * value,
                        100 * state.best_top1, state.best_step));
    };

    const std::size_t n = training.size();
    long epoch_loaded = -1;
    std::vector<std::uint32_t> order;
    double loss_sum = 0.0;
    long hit_sum = 0, seen = 0;
    std::vector<std::uint32_t> which;
    while (state.step < options.steps) {
        which.clear();
        for (int k = 0; k < options.batch; ++k) {
            const auto position = static_cast<std::size_t>(state.step) * static_cast<std::size_t>(options.batch) +
                                  static_cast<std::size_t>(k);
            const auto epoch = static_cast<long>(position / n);
            if (epoch != epoch_loaded) {
                order = epoch_order(n, options.seed, epoch);
                epoch_loaded = epoch;
            }
            which.push_back(order[position % n]);
        }
        const Batch batch = make_batch(training, which);
        for (auto& group : optimizer.param_groups())
            static_cast<torch::optim::SGDOptions&>(group.options()).lr(learning_rate_at(state.step, options));
        const auto log_probs = detail::masked_log_softmax(net->forward(batch.planes), batch.legal);
        const auto loss = torch::nll_loss(log_probs, batch.targets);
        optimizer.zero_grad();
        loss.backward();
        optimizer.step();
        ++state.step;

        loss_sum += loss.item<double>() * options.batch;
        hit_sum += log_probs.argmax(1).eq(batch.targets).sum().item<long>();
        seen += options.batch;
        if (seconds_since(last_progress) >= PROGRESS_SECONDS || state.step == options.steps) {
            const double elapsed = seconds_since(start);
            const double rate =
                static_cast<double>(state.step - first_step) * options.batch / std::max(1e-9, elapsed);
            say(fmt::format("step {}/{} (epoch {:.2f}), loss {:.3f}, top-1 {:.1f} %, {:.0f} positions/s, "
                            "{:.0f} s, ETA {:.0f} s",
                            state.step, options.steps,
                            static_cast<double>(state.step) * options.batch / static_cast<double>(n),
                            loss_sum / static_cast<double>(seen), 100.0 * static_cast<double>(hit_sum) / seen,
                            rate, seconds_before + elapsed,
                            static_cast<double>(options.steps - state.step) * options.batch / std::max(1.0, rate)));
            last_progress = Clock::now();
            loss_sum = 0.0;
            hit_sum = seen = 0;
        }
        if (options.validate_every > 0 && state.step % options.validate_every == 0 && !validation.empty()) {
            validate();
            if (options.keep_best && options.patience > 0 && state.stale >= options.patience) {
                say(fmt::format("no better validation in {} measurements: stopped at step {}", state.stale,
                                state.step));
                break;
            }
        }
        if (seconds_since(last_checkpoint) >= options.checkpoint_seconds) checkpoint();
        if (options.stop_at_step > 0 && state.step == options.stop_at_step && state.step < options.steps) {
            checkpoint();
            report.steps = state.step;
            report.seconds = seconds_before + seconds_since(start);
            return report;
        }
    }
    if (!validation.empty() && state.best_step != state.step) validate();
    checkpoint();

    PolicyNet& written = options.keep_best && !validation.empty() ? best : net;
    written->eval();
    detail::save_network(written, description, detail::Precision::Half, output);
    report.finished = true;
    report.steps = state.step;
    report.seconds = seconds_before + seconds_since(start);
    report.best_step = options.keep_best ? state.best_step : state.step;
    report.validation_top1 = validation.empty() ? 0.0 : options.keep_best ? state.best_top1 : last_top1;
    return report;
}

std::vector<char> top1_hits(const MoveModel& model, std::span<const TrainingSample> samples) {
    std::vector<char> hits;
    hits.reserve(samples.size());
    std::vector<ModelInput> inputs;
    for (std::size_t start = 0; start < samples.size(); start += EVAL_BATCH) {
        const std::size_t end = std::min(samples.size(), start + EVAL_BATCH);
        inputs.clear();
        for (std::size_t i = start; i < end; ++i) inputs.push_back(samples[i].input);
        const auto policies = model.policies(inputs);
        for (std::size_t i = start; i < end; ++i) {
            const auto top = policies[i - start].top();
            const chess::Color mover = samples[i].input.boards[0].turn();
            hits.push_back(top && move_index(*top, mover) == samples[i].move ? 1 : 0);
        }
    }
    return hits;
}

}  // namespace ostrimel::move_model
