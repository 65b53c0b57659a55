/*
 * Trains a policy network on sampled positions with SGD and measures how often its most likely
 * move is the sample's move. train_model builds or loads the network, takes up a checkpoint if
 * there is one, then repeats a cycle of drawing a batch, encoding it on several threads and
 * updating the weights, with measurements and checkpoints in between. Sample order, learning rate
 * and hidden conditions are computed from the seed and the step number, so a resumed run needs
 * only the step, the networks and the optimizer state to go on. top1_hits scores a loaded
 * MoveModel, sample by sample.
 */
#include "move_model/training.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include <ATen/Parallel.h>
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
    // The epoch is mixed before it meets the seed, so that neighbouring epochs start from
    // unrelated states.
    std::uint64_t state = splitmix64(seed ^ splitmix64(static_cast<std::uint64_t>(epoch)));
    // Position i - 1 is swapped with one at or below it, then left alone. The loop ends at 2
    // because a single remaining element has nowhere to go.
    for (std::size_t i = size; i > 1; --i) {
        state = splitmix64(state);
        std::swap(order[i - 1], order[state % i]);
    }
    return order;
}

// What a checkpoint must agree on to be resumed: a run with other samples
// or options would reach other weights.
std::int64_t run_fingerprint(const SampleSource& training, const TrainingOptions& o) {
    FieldHash hash;
    std::string start;
    if (o.start_from) {
        // The start model by its bytes: another model under the same name is another run.
        start = std::to_string(fnv1a(read_input_file(*o.start_from)));
    }
    hash.add(o.shape.describe())
        .add(start)
        .add(fmt::format("{} {} {} {} {} {} {}", o.head_only, o.batch, o.steps, o.learning_rate, o.weight_decay, o.seed,
                         training.size()));
    // Only a run told who moves draws conditions: the fingerprints of the
    // runs before them stay what they were.
    if (o.shape.condition > 0) hash.add(fmt::format("{} {}", o.identity_dropout, o.band_era_dropout));
    // Hashes a spread of samples rather than all of them: 1000 samples give a stride of 15 and 67
    // hashed samples, while with fewer than 128 the stride is 1 and each one counts.
    for (std::size_t i = 0; i < training.size(); i += std::max<std::size_t>(1, training.size() / 64)) {
        const Sample sample = training.at(i);
        hash.add(fmt::format("{}:{}", sample.move, sample.ply));
        if (o.shape.condition > 0)
            hash.add(fmt::format("{}:{}:{}", sample.condition.identity, sample.condition.band, sample.condition.era));
    }
    // Gives up one bit so that the value fits the signed 64-bit tensor it is stored in.
    return static_cast<std::int64_t>(hash.value() >> 1);
}

// Row k of each tensor belongs to the same sample. conditions stays undefined for a network that
// is not told who moves.
struct Batch {
    torch::Tensor planes, legal, targets, conditions;
};

// What a run told who moves hides of a sample's condition at this step.
struct Dropout {
    double identity = 0.0, band_era = 0.0;
    std::uint64_t seed = 0;
    long step = 0;

    // The draw depends only on seed, step and the sample's place in the batch, so it is the same
    // whichever thread makes it and after a resume. The factor 4096 keeps the inputs of different
    // steps apart as long as places stay below 4096.
    void apply(Condition& c, std::size_t place) const {
        if (identity <= 0.0 && band_era <= 0.0) return;
        const std::uint64_t h = splitmix64(seed ^ splitmix64(static_cast<std::uint64_t>(step) * 4096 + place));
        // Takes 16 separate bits of the hash as a number from 0 up to but not including 1, so a
        // rate of 0 never hides and a rate of 1 always does. At 0.25 a field is hidden when its
        // bits are below 16384. Identity, band and era use different bits and are hidden
        // independently.
        const auto share = [&](int shift) { return static_cast<double>((h >> shift) & 0xffff) / 65536.0; };
        if (share(0) < identity) c.identity = NO_IDENTITY;
        if (share(16) < band_era) c.band = UNKNOWN_BAND;
        if (share(32) < band_era) c.era = UNKNOWN_ERA;
    }
};

// Encoded on libtorch's threads: a batch of a thousand positions takes tens
// of milliseconds to encode on one, as long as a small network's step.
Batch make_batch(const SampleSource& samples, std::span<const std::uint32_t> which, bool conditioned,
                 const Dropout& dropout = {}) {
    const auto n = static_cast<std::int64_t>(which.size());
    std::vector<ModelInput> inputs(which.size());
    std::vector<detail::LegalMoves> legal(which.size());
    std::vector<std::int64_t> targets(which.size());
    std::vector<Condition> conditions(which.size());
    // The vectors have their full size beforehand and each k writes only its own slots, so the
    // threads need no lock. 32 is the smallest share worth handing to another thread.
    at::parallel_for(0, n, 32, [&](std::int64_t begin, std::int64_t end) {
        for (auto k = static_cast<std::size_t>(begin); k < static_cast<std::size_t>(end); ++k) {
            // A copy, so that dropout changes this batch and not the source.
            Sample sample = samples.at(which[k]);
            dropout.apply(sample.condition, k);
            legal[k] = detail::legal_moves_of(sample.input);
            targets[k] = sample.move;
            conditions[k] = sample.condition;
            inputs[k] = sample.input;
        }
    });
    // Left uninitialised, so encode_planes has to fill the whole span it is given for each input.
    auto planes = torch::empty({n, INPUT_PLANES, 8, 8}, torch::kFloat);
    float* data = planes.data_ptr<float>();
    constexpr std::size_t per_input = static_cast<std::size_t>(INPUT_PLANES) * SQUARES;
    at::parallel_for(0, n, 32, [&](std::int64_t begin, std::int64_t end) {
        for (auto k = static_cast<std::size_t>(begin); k < static_cast<std::size_t>(end); ++k)
            encode_planes(inputs[k], std::span<float>(data + k * per_input, per_input));
    });
    Batch batch{planes, detail::legal_mask(legal), torch::tensor(targets, torch::kLong), {}};
    if (conditioned) batch.conditions = detail::condition_tensor(conditions);
    return batch;
}

// The share of samples whose most likely move the network gets right.
double top1(PolicyNet& net, const SampleSource& samples) {
    if (samples.size() == 0) return 0.0;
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
            const Batch batch = make_batch(samples, which, net->shape().condition > 0);
            const auto logits =
                net->forward(batch.planes, batch.conditions).masked_fill(batch.legal.logical_not(), -1e30f);
            hits += logits.argmax(1).eq(batch.targets).sum().item<long>();
        }
    }
    // train() reaches all submodules, including a body that freeze_body() had put into evaluation
    // mode. Callers that train only the head must freeze it again afterwards.
    net->train(training);
    return static_cast<double>(hits) / static_cast<double>(samples.size());
}

// Reads the kernel's figure in kB, skipping the six characters of the label: "VmRSS:  204800 kB"
// gives 200. Without such a line the result is 0.
long resident_megabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

// One line per validation; the header once, when the file is new.
void append_curve(const TrainingOptions& o, long step, double seconds, const std::vector<double>& values) {
    if (o.learning_curve.empty() || o.curve.empty()) return;
    // Has to be asked before the stream is opened, because opening for append creates the file. A
    // resumed run finds the file and adds rows under the old header.
    const bool fresh = !std::filesystem::exists(o.learning_curve);
    std::ofstream out(o.learning_curve, std::ios::app);
    if (fresh) {
        out << "step\tpositions\tseconds";
        for (const CurveSet& set : o.curve) out << '\t' << set.name;
        out << '\n';
    }
    // values must be in the order of o.curve, since the header names its columns from there.
    out << step << '\t' << step * o.batch << '\t' << fmt::format("{:.0f}", seconds);
    for (const double v : values) out << '\t' << fmt::format("{:.4f}", v);
    out << '\n';
}

// Both networks must have the same shape, as tensors are matched by name. The buffers hold the
// running mean and variance of batch normalisation; without them the copy would give other results
// in evaluation mode.
void copy_weights(PolicyNet& from, PolicyNet& to) {
    // Autograd refuses an in-place write to a leaf parameter that requires gradients.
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
    // Below the lowest possible share, so the first validation becomes the best even at 0 %.
    double best_top1 = -1.0;
    long best_step = 0;
    int stale = 0;  // validations since the best
};

// Stores the current and the best network beside the optimizer, whose momentum would otherwise
// start again from zero on resuming. The keys and number types must match those in
// load_checkpoint.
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
    // Written under another name in the same directory and then renamed, so an interrupted write
    // leaves the previous checkpoint in place. The process id keeps two runs from sharing a
    // partial file.
    const std::filesystem::path partial = path.string() + fmt::format(".partial-{}", ::getpid());
    archive.save_to(partial.string());
    std::filesystem::rename(partial, path);
}

// net, best and optimizer must already be built as they were for the saved run, because their
// state is loaded into them.
RunState load_checkpoint(const std::filesystem::path& path, std::int64_t fingerprint, PolicyNet& net, PolicyNet& best,
                         torch::optim::Optimizer& optimizer) {
    torch::serialize::InputArchive archive, model, best_model, optim;
    archive.load_from(path.string());
    // Compared before anything is loaded, so a mismatch throws with both networks and the
    // optimizer unchanged.
    if (read_number(archive, "fingerprint") != fingerprint)
        throw std::runtime_error(fmt::format(
            "checkpoint {} belongs to a run with other samples or options; remove it or name another", path.string()));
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
    // The wrappers are temporaries that live until the inner call returns.
    return train_model(SampleVector(training), SampleVector(validation), options, output, description, progress);
}

TrainingReport train_model(const SampleSource& training, const SampleSource& validation, const TrainingOptions& options,
                           const std::filesystem::path& output, const std::string& description,
                           const TrainingProgress& progress) {
    if (training.size() == 0) throw std::runtime_error("no training positions");
    // epoch_order and make_batch hold sample numbers as 32-bit integers.
    if (training.size() > UINT32_MAX) throw std::runtime_error("more than 4 billion training positions");
    const auto say = [&](const std::string& line) {
        if (progress) progress(line);
    };
    set_compute_threads(options.threads);
    // Must come before the network is built, since its initial weights are drawn from this
    // generator.
    torch::manual_seed(options.seed);

    PolicyNet net{nullptr};
    if (options.start_from) {
        net = detail::load_network(*options.start_from).net;
    } else {
        net = PolicyNet(options.shape);
    }
    PolicyNet best(net->shape());
    // Gives best valid weights to start from, before the first validation has replaced them.
    copy_weights(net, best);
    net->train();
    // Has to follow train(), which would put the body back into training mode and let its running
    // statistics drift although its weights are frozen.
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

    // The clock starts after loading; the time spent by earlier runs is added from seconds_before
    // wherever a total is reported or saved.
    const auto start = Clock::now();
    const double seconds_before = state.seconds;
    // A resumed run's speed counts only the steps it took itself.
    const long first_step = state.step;
    auto last_checkpoint = Clock::now(), last_progress = Clock::now();
    const bool conditioned = net->shape().condition > 0;
    // Does nothing without a checkpoint path, and then latest_model is not written either.
    // latest_model gets the current weights, not the best ones.
    const auto checkpoint = [&] {
        if (options.checkpoint.empty()) return;
        state.seconds = seconds_before + seconds_since(start);
        save_checkpoint(options.checkpoint, fingerprint, state, net, best, optimizer);
        if (!options.latest_model.empty())
            detail::save_network(net, description, detail::Precision::Half, options.latest_model, options.identities);
        last_checkpoint = Clock::now();
    };
    // Measures the current weights on each curve set, for the record only: neither the best
    // network nor the patience count is touched.
    const auto measure_curve = [&] {
        if (options.curve.empty()) return;
        std::vector<double> values;
        std::string text;
        for (const CurveSet& set : options.curve) {
            values.push_back(top1(net, *set.samples));
            text += fmt::format(", {} {:.2f} %", set.name, 100.0 * values.back());
        }
        if (options.head_only) net->freeze_body();
        append_curve(options, state.step, seconds_before + seconds_since(start), values);
        say(fmt::format("held out at step {} ({} positions seen){}", state.step, state.step * options.batch, text));
    };
    double last_top1 = 0.0;
    const auto validate = [&] {
        const double value = last_top1 = top1(net, validation);
        if (options.head_only) net->freeze_body();
        // A tie does not count as better: the earlier weights stay the best and stale goes up.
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
    Dropout dropout{options.identity_dropout, options.band_era_dropout, options.seed, 0};
    long epoch_loaded = -1;
    std::vector<std::uint32_t> order;
    double loss_sum = 0.0;
    long hit_sum = 0, seen = 0;
    std::vector<std::uint32_t> which;
    while (state.step < options.steps) {
        which.clear();
        for (int k = 0; k < options.batch; ++k) {
            // Samples are numbered through the whole run, and the number gives both epoch and
            // place in it. With 1000 samples and a batch of 256, step 3 covers 768 to 1023, so
            // from k = 232 on it draws from epoch 1. A batch may thus span two epochs, and the
            // order is rebuilt in the middle of it.
            const auto position = static_cast<std::size_t>(state.step) * static_cast<std::size_t>(options.batch) +
                                  static_cast<std::size_t>(k);
            const auto epoch = static_cast<long>(position / n);
            if (epoch != epoch_loaded) {
                order = epoch_order(n, options.seed, epoch);
                epoch_loaded = epoch;
            }
            which.push_back(order[position % n]);
        }
        dropout.step = state.step;
        const Batch batch = make_batch(training, which, conditioned, dropout);
        // Set anew before each update from the step count, so the rate is right after a resume
        // whatever the loaded optimizer state holds.
        for (auto& group : optimizer.param_groups())
            static_cast<torch::optim::SGDOptions&>(group.options()).lr(learning_rate_at(state.step, options));
        // Illegal moves get minus infinity, so a sample's move has to be legal in its position or
        // the loss becomes infinite.
        const auto log_probs = detail::masked_log_softmax(net->forward(batch.planes, batch.conditions), batch.legal);
        const auto loss = torch::nll_loss(log_probs, batch.targets);
        optimizer.zero_grad();
        loss.backward();
        optimizer.step();
        ++state.step;

        // nll_loss returns the mean over the batch. Multiplying by the batch size turns it back
        // into a sum, which is divided by seen when it is printed.
        loss_sum += loss.item<double>() * options.batch;
        // Counted on the output from before this update, with dropped conditions included, so it
        // is not comparable with the validation figure.
        hit_sum += log_probs.argmax(1).eq(batch.targets).sum().item<long>();
        seen += options.batch;
        // Loss and top-1 cover the steps since the previous progress line, while the speed covers
        // this run's steps from its start. The last step always prints.
        if (seconds_since(last_progress) >= PROGRESS_SECONDS || state.step == options.steps) {
            const double elapsed = seconds_since(start);
            const double rate = static_cast<double>(state.step - first_step) * options.batch / std::max(1e-9, elapsed);
            say(fmt::format(
                "step {}/{} (epoch {:.2f}), loss {:.3f}, top-1 {:.1f} %, {:.0f} positions/s, "
                "{:.0f} s, ETA {:.0f} s, {} MB resident",
                state.step, options.steps, static_cast<double>(state.step) * options.batch / static_cast<double>(n),
                loss_sum / static_cast<double>(seen), 100.0 * static_cast<double>(hit_sum) / seen, rate,
                seconds_before + elapsed,
                static_cast<double>(options.steps - state.step) * options.batch / std::max(1.0, rate),
                resident_megabytes()));
            last_progress = Clock::now();
            loss_sum = 0.0;
            hit_sum = seen = 0;
        }
        // Measurements come before the checkpoint and the stop below, so that a checkpoint saved
        // at this step already holds their outcome.
        if (options.validate_every > 0 && state.step % options.validate_every == 0) measure_curve();
        if (options.validate_every > 0 && state.step % options.validate_every == 0 && validation.size() > 0) {
            validate();
            // Leaves the loop but not the function: the run still saves its checkpoint and writes
            // the model.
            if (options.keep_best && options.patience > 0 && state.stale >= options.patience) {
                say(fmt::format("no better validation in {} measurements: stopped at step {}", state.stale,
                                state.step));
                break;
            }
        }
        if (seconds_since(last_checkpoint) >= options.checkpoint_seconds) checkpoint();
        // A planned pause: it saves the state and returns without writing the output model or
        // setting finished. The test runs after a step has been taken, so a run resumed from this
        // very step goes on past it. A stop at the final step is ignored and the run finishes
        // normally.
        if (options.stop_at_step > 0 && state.step == options.stop_at_step && state.step < options.steps) {
            checkpoint();
            report.steps = state.step;
            report.seconds = seconds_before + seconds_since(start);
            return report;
        }
    }
    // Weights trained after the last periodic validation get their chance to be the best: with
    // 10500 steps and a validation every 1000, step 10500 is measured here.
    if (validation.size() > 0 && state.best_step != state.step) validate();
    // Skipped if the loop has already measured the curve at this step. The first test also keeps a
    // validate_every of 0 out of the remainder.
    if (options.validate_every <= 0 || state.step % options.validate_every != 0) measure_curve();
    checkpoint();

    // Without validation positions best would still hold the starting weights, so the current
    // network is written instead.
    PolicyNet& written = options.keep_best && validation.size() > 0 ? best : net;
    written->eval();
    detail::save_network(written, description, detail::Precision::Half, output, options.identities);
    report.finished = true;
    report.steps = state.step;
    report.seconds = seconds_before + seconds_since(start);
    report.best_step = options.keep_best ? state.best_step : state.step;
    report.validation_top1 = validation.size() == 0 ? 0.0 : options.keep_best ? state.best_top1 : last_top1;
    return report;
}

// Asks the model with the default condition, so a sample's own condition plays no part. The result
// has one entry per sample, in order.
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
            // move_index turns the answer into the numbering that samples use, which depends on
            // the side to move. A position without a legal move has no top move and counts as a
            // miss.
            hits.push_back(top && move_index(*top, mover) == samples[i].move ? 1 : 0);
        }
    }
    return hits;
}

std::vector<char> top1_hits(const MoveModel& model, const SampleSource& samples,
                            const std::optional<Condition>& condition) {
    std::vector<char> hits;
    hits.reserve(samples.size());
    std::vector<ModelInput> inputs;
    std::vector<Condition> conditions;
    std::vector<std::uint16_t> moves;
    for (std::size_t start = 0; start < samples.size(); start += EVAL_BATCH) {
        const std::size_t end = std::min(samples.size(), start + EVAL_BATCH);
        inputs.clear();
        conditions.clear();
        moves.clear();
        for (std::size_t i = start; i < end; ++i) {
            const Sample sample = samples.at(i);
            inputs.push_back(sample.input);
            // A given condition replaces that of every sample; without one, each sample is asked
            // under its own.
            conditions.push_back(condition.value_or(sample.condition));
            moves.push_back(sample.move);
        }
        if (!model.conditioned()) std::fill(conditions.begin(), conditions.end(), Condition{});
        const auto policies = model.policies(inputs, conditions);
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const auto top = policies[k].top();
            hits.push_back(top && move_index(*top, inputs[k].boards[0].turn()) == moves[k] ? 1 : 0);
        }
    }
    return hits;
}

}  // namespace ostrimel::move_model
