/*
 * Two commands train move models from PGN files: one builds the base model from many games, the
 * other fine-tunes that base on a single player. Both set their own defaults, add a shared set of
 * options, refuse outputs that would replace inputs, read the corpus, settle the number of steps
 * and hand everything to the trainer. The trained file is then loaded again and measured on
 * held-out positions, so the figures describe what is on disk. Progress goes to standard error and
 * the held-out results to standard output; a failure returns 1.
 */
#include "model_commands.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "move_model/corpus.h"
#include "move_model/errors.h"
#include "move_model/move_model.h"
#include "move_model/training.h"
#include "platform/log.h"
#include "platform/output_file.h"

namespace ostrimel::tools {

namespace {

using move_model::TrainingSample;

// The plies of a game's opening that the fidelity figures leave out.
constexpr int OPENING_PLIES = 10;

// The options both commands share, bound to the parser by reference, so the object must stay in
// place until parsing is done. The values here are placeholders where a command sets its own, as
// both do for epochs.
struct RunOptions {
    std::filesystem::path output;
    // Left empty, it means the output path with .checkpoint added. That default is worked out
    // after parsing, when the output is known.
    std::optional<std::filesystem::path> checkpoint;
    double epochs = 0.0;
    double checkpoint_minutes = 5.0;
    move_model::TrainingOptions training;
    move_model::CorpusOptions corpus;
};

// Call this after the command has set its defaults: capture_default_str copies the current values
// into the help text, and later changes would not show there.
void add_run_options(CLI::App& app, RunOptions& o) {
    app.add_option("--output,-o", o.output, "the model file to write")->required();
    app.add_option("--checkpoint", o.checkpoint,
                   "checkpoint file, resumed from when it exists (default: the output and .checkpoint)");
    app.add_option("--checkpoint-minutes", o.checkpoint_minutes, "minutes between checkpoints")
        ->check(CLI::Range(0.1, 1440.0))
        ->capture_default_str();
    app.add_option("--epochs", o.epochs, "passes over the training positions")
        ->check(CLI::Range(0.001, 1000.0))
        ->capture_default_str();
    // No default is shown, since without this option the steps follow from the epochs and the size
    // of the corpus. The commands ask the parser whether it was given instead of testing the
    // value.
    app.add_option("--steps", o.training.steps, "optimiser steps in all (instead of --epochs)")
        ->check(CLI::Range(1L, 100000000L));
    app.add_option("--batch", o.training.batch, "positions per step")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    app.add_option("--learning-rate", o.training.learning_rate, "peak learning rate")
        ->check(CLI::Range(1e-7, 10.0))
        ->capture_default_str();
    app.add_option("--weight-decay", o.training.weight_decay, "L2 weight decay")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--seed", o.training.seed, "seed of the initial weights and the order of the positions")
        ->capture_default_str();
    app.add_option("--threads,-j", o.training.threads, "compute threads")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    app.add_option("--validate-every", o.training.validate_every, "steps between validations (0: at the end)")
        ->check(CLI::Range(0L, 100000000L))
        ->capture_default_str();
    app.add_option("--hold-out", o.corpus.hold_out_every,
                   "games held out of training: one in N by a hash of the game, as in ostrimel_learn --hold-out")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("files", o.corpus.files, "PGN files")->required()->check(CLI::ExistingFile);
}

void say(const std::string& line) { fmt::print(stderr, "{}\n", line); }

void print_corpus(const move_model::Corpus& c, const char* command) {
    fmt::print(stderr,
               "{}: {} games read, {} distinct ({} further copies, {} skipped); {} held out, {} fit-only, {} for "
               "validation; {} training, {} validation and {} held-out positions\n",
               command, c.games_read, c.games, c.duplicates, c.skipped, c.held_out_games, c.fit_only_games,
               c.validation_games, c.training.size(), c.validation.size(), c.held_out.size());
}

// Steps for the epochs asked, unless --steps said.
void settle_steps(RunOptions& o, std::size_t positions, bool steps_given) {
    // Rounded up, so the last partial batch still gets a step: 4 epochs of 1000 positions in
    // batches of 256 are 15.625, hence 16 steps. The lower bound of 1 covers a corpus without
    // training positions.
    if (!steps_given)
        o.training.steps = std::max(1L, static_cast<long>(std::ceil(o.epochs * static_cast<double>(positions) /
                                                                    static_cast<double>(o.training.batch))));
    // The fallback has to be the same path that refuse_inputs_as_outputs checks, or the check
    // would guard a file other than the one written.
    o.training.checkpoint = o.checkpoint.value_or(o.output.string() + ".checkpoint");
    o.training.checkpoint_seconds = o.checkpoint_minutes * 60.0;
}

// The model and its checkpoint are renamed into place at the end of a
// long run: over a PGN or the base model given in their place, that run
// would destroy its own inputs.
void refuse_inputs_as_outputs(const RunOptions& o, std::vector<std::filesystem::path> inputs) {
    // The list is taken by value, so adding the PGN files leaves the caller's list alone. A
    // command passes just what it reads besides them, such as the base model.
    inputs.insert(inputs.end(), o.corpus.files.begin(), o.corpus.files.end());
    refuse_input_as_output(o.output, inputs);
    refuse_input_as_output(o.checkpoint.value_or(o.output.string() + ".checkpoint"), inputs);
}

// Counts of positions and of correct first guesses. The late figures are a subset of the overall
// ones, so late never exceeds all.
struct Top1 {
    long all = 0, all_hits = 0, late = 0, late_hits = 0;
};

Top1 top1_of(const move_model::MoveModel& model, const std::vector<TrainingSample>& samples) {
    // One result for each sample, in the same order, which lets the loop pair hits[i] with the ply
    // of samples[i].
    const auto hits = move_model::top1_hits(model, samples);
    Top1 t;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ++t.all;
        t.all_hits += hits[i];
        // A sample at ply 9 counts in the overall figure alone, one at ply 10 in both. Opening
        // moves are reported apart because they repeat from game to game and are easier to
        // predict.
        if (samples[i].ply >= OPENING_PLIES) {
            ++t.late;
            t.late_hits += hits[i];
        }
    }
    return t;
}

// An empty group prints 0.00 % of 0 instead of dividing by zero; 3 hits of 8 print 37.50 %.
std::string top1_text(const Top1& t) {
    const auto pct = [](long n, long of) {
        return of ? 100.0 * static_cast<double>(n) / static_cast<double>(of) : 0.0;
    };
    return fmt::format("top-1 {:.2f} % of {} positions, after ply {}: {:.2f} % of {}", pct(t.all_hits, t.all), t.all,
                       OPENING_PLIES, pct(t.late_hits, t.late), t.late);
}

}  // namespace

int train_model_main(int argc, char** argv) {
    CLI::App app{
        "Trains the base move model on every move of the masters' games (one copy of each game), never on a held-out "
        "game; resumable from its checkpoint (docs/move_model.md)"};
    RunOptions o;
    // These defaults have to stand before the options are added, so that the help shows them and
    // the command line can still override them.
    o.epochs = 4.0;
    o.training.validate_every = 2000;
    o.corpus.validation_every = 50;
    app.add_option("--blocks", o.training.shape.blocks, "residual blocks")
        ->check(CLI::Range(0, 40))
        ->capture_default_str();
    app.add_option("--filters", o.training.shape.filters, "filters per convolution")
        ->check(CLI::Range(8, 512))
        ->capture_default_str();
    app.add_option("--se", o.training.shape.se_channels, "squeeze-and-excitation width (0: none)")
        ->check(CLI::Range(0, 512))
        ->capture_default_str();
    // Each use of the option takes exactly one name. Without this setting a list option would go
    // on and swallow the PGN files that follow it.
    app.add_option("--fit-only-player", o.corpus.fit_only_players,
                   "a player whose fit-only games stay out of training (repeatable; the shipped masters)")
        ->allow_extra_args(false);
    add_run_options(app, o);
    CLI11_PARSE(app, argc, argv);
    log::copy_to_stderr(log::Level::Warning);
    try {
        // Done before the corpus is read, so a wrong path fails at once and not at the end of a
        // long training.
        refuse_inputs_as_outputs(o, {});
        const auto corpus = move_model::read_corpus(o.corpus);
        print_corpus(corpus, "train-model");
        // Needs the number of training positions, so it follows the reading, and it precedes the
        // description, which records the final number of steps.
        settle_steps(o, corpus.training.size(), app.count("--steps") > 0);
        // JSON text stored with the model. The doubled braces are the formatting library's way to
        // write a single one.
        const std::string description = fmt::format(
            R"({{"kind": "base", "network": "{}", "games": {}, "positions": {}, "steps": {}, "batch": {}, "seed": {}}})",
            o.training.shape.describe(), corpus.games - corpus.held_out_games - corpus.fit_only_games,
            corpus.training.size(), o.training.steps, o.training.batch, o.training.seed);
        const auto report =
            move_model::train_model(corpus.training, corpus.validation, o.training, o.output, description,
                                    [](const std::string& l) { say("train-model: " + l); });
        // Read back from the file instead of kept from the training, so a file that cannot be
        // loaded is noticed here and the command returns 1.
        const auto model = move_model::MoveModel::load(o.output);
        fmt::print(stderr, "train-model: {} steps in {:.0f} s; {} written ({} bytes)\n", report.steps, report.seconds,
                   o.output.string(), std::filesystem::file_size(o.output));
        fmt::print("held out: {}\n", top1_text(top1_of(model, corpus.held_out)));
    } catch (const std::exception& e) {
        fmt::print(stderr, "train-model: {}\n", e.what());
        return 1;
    }
    return 0;
}

int personalise_model_main(int argc, char** argv) {
    CLI::App app{
        "Fine-tunes the base move model on one player's moves in his training games (not his held-out or fit-only "
        "games), stopping early on a validation tenth of them (docs/move_model.md)"};
    RunOptions o;
    o.epochs = 4.0;
    // Fine-tuning starts from trained weights. With the validation every 200 steps and a patience
    // of 4, training stops after about 800 steps without a better result, unless the options say
    // otherwise.
    o.training.learning_rate = 0.01;
    o.training.validate_every = 200;
    o.training.keep_best = true;
    o.training.patience = 4;
    o.corpus.validation_every = 10;
    std::filesystem::path base;
    std::string player;
    app.add_option("--base", base, "the base move model")->required()->check(CLI::ExistingFile);
    app.add_option("--player", player, "the player, as ostrimel_learn --player names him")->required();
    app.add_flag("--head-only", o.training.head_only, "train the policy head alone");
    app.add_option("--patience", o.training.patience, "validations without a better one before stopping")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    add_run_options(app, o);
    CLI11_PARSE(app, argc, argv);
    log::copy_to_stderr(log::Level::Warning);
    try {
        // The base model is guarded along with the PGN files: writing the personal model over it
        // would leave nothing to fine-tune the next player from.
        refuse_inputs_as_outputs(o, {base});
        // The name has two uses: it picks whose moves are trained on, and it keeps that player's
        // fit-only games out of training, so that a later fit can judge the model on games it has
        // not seen.
        o.corpus.player = player;
        o.corpus.fit_only_players = {player};
        o.training.start_from = base;
        const auto corpus = move_model::read_corpus(o.corpus);
        print_corpus(corpus, "personalise-model");
        settle_steps(o, corpus.training.size(), app.count("--steps") > 0);
        // Loaded before training for two reasons: the network's shape must be that of the weights
        // it starts from, which is why this command has no options for it, and the same model
        // serves as the yardstick at the end.
        const auto base_model = move_model::MoveModel::load(base);
        o.training.shape = base_model.shape();
        const std::string description = fmt::format(
            R"({{"kind": "personal", "player": "{}", "network": "{}", "method": "{}", "games": {}, "positions": {}}})",
            player, o.training.shape.describe(), o.training.head_only ? "head" : "whole network",
            corpus.games - corpus.held_out_games - corpus.fit_only_games - corpus.validation_games,
            corpus.training.size());
        const auto report =
            move_model::train_model(corpus.training, corpus.validation, o.training, o.output, description,
                                    [](const std::string& l) { say("personalise-model: " + l); });
        fmt::print(stderr,
                   "personalise-model: best validation {:.2f} % at step {} of {}; {:.0f} s; {} written ({} bytes)\n",
                   100 * report.validation_top1, report.best_step, report.steps, report.seconds, o.output.string(),
                   std::filesystem::file_size(o.output));
        const auto personal = move_model::MoveModel::load(o.output);
        // Both models are measured on the same held-out positions, so the two lines can be
        // compared directly and their difference is the gain from fine-tuning.
        fmt::print("held out, base:     {}\n", top1_text(top1_of(base_model, corpus.held_out)));
        fmt::print("held out, personal: {}\n", top1_text(top1_of(personal, corpus.held_out)));
    } catch (const std::exception& e) {
        fmt::print(stderr, "personalise-model: {}\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace ostrimel::tools
