// `ostrimel_learn pretrain-model`: the common move model of the corpus and
// the masters' training games, told who moves (docs/move_model.md).
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "model_commands.h"
#include "move_model/condition.h"
#include "move_model/game_store.h"
#include "move_model/move_model.h"
#include "move_model/training.h"
#include "platform/log.h"

namespace ostrimel::tools {

namespace {

// The plies of a game's opening that the fidelity figures leave out.
constexpr int OPENING_PLIES = 10;

// Writes to standard error, which leaves standard output to the closing fidelity line. It is also
// handed to the game reading and the training as their message callback, so their lines carry the
// same prefix.
void say(const std::string& line) { fmt::print(stderr, "pretrain-model: {}\n", line); }

// Sums the entries, so the result is a share only while each one is 0 or 1: {1, 0, 1, 1} gives
// 0.75. An empty list gives 0.0 instead of a division by zero.
double share(const std::vector<char>& hits) {
    long n = 0;
    for (const char h : hits) n += h;
    return hits.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(hits.size());
}

// How many players the name rule finds with at least so many games, and
// the share of the moves they make: what the identity threshold is chosen on.
void print_thresholds(const move_model::GameStore& store, long least) {
    // Counted in sides, not games: a game has a White and a Black side, so the total it is
    // measured against is twice the number of games.
    long sides = 0;
    for (const auto& identity : store.identities()) sides += identity.games;
    const long all_sides = 2 * store.counts().games;
    std::string text;
    for (const long threshold : {100L, 200L, 300L, 500L, 1000L, 2000L}) {
        // A threshold below the one the store was read with would miss the players who got no
        // identity, so it is not shown. With the default of 200 the 100 column drops out.
        if (threshold < least) continue;
        long players = 0, games = 0;
        // Entry 0 stands for no one and the masters follow it, so the corpus's players begin at
        // master_count() + 1: with 3 masters, at index 4.
        for (int i = store.master_count() + 1; i < static_cast<int>(store.identities().size()); ++i) {
            const auto& identity = store.identities()[static_cast<std::size_t>(i)];
            if (identity.games < threshold) continue;
            ++players;
            games += identity.games;
        }
        // Each entry brings its own leading separator, so the text can be put straight after the
        // opening sentence, or be empty. The floor of 1 keeps a store without games from dividing
        // by zero.
        text += fmt::format("; {}+ games: {} players, {:.1f} % of the sides", threshold, players,
                            100.0 * static_cast<double>(games) / static_cast<double>(std::max(1L, all_sides)));
    }
    say(fmt::format("identities: {} masters, sides with an identity {:.1f} %{}", store.master_count(),
                    100.0 * static_cast<double>(sides) / static_cast<double>(std::max(1L, all_sides)), text));
}

}  // namespace

int pretrain_model_main(int argc, char** argv) {
    CLI::App app{
        "Pre-trains the common move model on the corpus and the masters' training games (never a held-out or "
        "fit-only game), told whose move it predicts; resumable from its checkpoint (docs/move_model.md)"};
    std::filesystem::path output;
    std::optional<std::filesystem::path> checkpoint, curve, latest;
    move_model::GameStoreOptions data;
    move_model::TrainingOptions t;
    // These defaults must be set before the options are registered, because capture_default_str()
    // copies the value a variable holds at that moment into the help text.
    t.batch = 512;
    t.learning_rate = 0.2;
    t.validate_every = 4000;
    // The largest shape measured under the engine's 5 ms at batch 1 on one
    // core (bench/move_model_shapes.cpp, docs/move_model.md); 8 x 80 took 6.1.
    t.shape.blocks = 6;
    t.shape.filters = 64;
    t.shape.se_channels = 16;
    t.shape.condition = 32;
    // About one position in four is shown without its player. This is what lets the one network
    // answer for the common model as well as for a named player; both are measured on the curve
    // below.
    t.identity_dropout = 0.25;
    t.band_era_dropout = 0.1;
    data.min_identity_games = 200;
    double epochs = 1.0, checkpoint_minutes = 10.0;
    std::size_t curve_positions = 40000;
    bool read_only = false;
    app.add_option("--output,-o", output, "the model file to write")->required();
    app.add_option("--masters", data.masters, "the masters' files, one per master, named after him (tal.pgn)")
        ->check(CLI::ExistingFile);
    app.add_option("--corpus", data.corpus, "the corpus files (.pgn or .pgn.gz)")->check(CLI::ExistingFile);
    // Takes one value each time it is given. Without allow_extra_args(false), a vector option
    // would also swallow the plain arguments after it.
    app.add_option("--fit-only-player", data.fit_only_players,
                   "a player whose fit-only games stay out of training (repeatable; the shipped masters)")
        ->allow_extra_args(false);
    app.add_option("--hold-out", data.hold_out_every, "games held out: one in N by a hash of the game")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--min-identity-games", data.min_identity_games,
                   "games a player of the corpus needs for an identity of his own (every master has one)")
        ->check(CLI::Range(1L, 100000000L))
        ->capture_default_str();
    app.add_option("--blocks", t.shape.blocks, "residual blocks")->check(CLI::Range(0, 40))->capture_default_str();
    app.add_option("--filters", t.shape.filters, "filters per convolution")
        ->check(CLI::Range(8, 512))
        ->capture_default_str();
    app.add_option("--se", t.shape.se_channels, "squeeze-and-excitation width")
        ->check(CLI::Range(1, 512))
        ->capture_default_str();
    app.add_option("--condition", t.shape.condition, "width of the condition vector (who moves)")
        ->check(CLI::Range(1, 512))
        ->capture_default_str();
    app.add_option("--identity-dropout", t.identity_dropout, "share of positions shown as no one (the common model)")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--band-era-dropout", t.band_era_dropout, "share shown without band, and without era")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--epochs", epochs, "passes over the training positions")
        ->check(CLI::Range(0.0001, 100.0))
        ->capture_default_str();
    app.add_option("--steps", t.steps, "optimiser steps in all (instead of --epochs)")
        ->check(CLI::Range(1L, 100000000L));
    app.add_option("--batch", t.batch, "positions per step")->check(CLI::Range(1, 65536))->capture_default_str();
    app.add_option("--learning-rate", t.learning_rate, "peak learning rate")
        ->check(CLI::Range(1e-7, 10.0))
        ->capture_default_str();
    app.add_option("--weight-decay", t.weight_decay, "L2 weight decay")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--seed", t.seed, "seed of the initial weights, the order and the dropped conditions")
        ->capture_default_str();
    app.add_option("--threads,-j", t.threads, "compute threads (and files read at once)")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    app.add_option("--validate-every", t.validate_every, "steps between measurements of the learning curve")
        ->check(CLI::Range(0L, 100000000L))
        ->capture_default_str();
    app.add_option("--curve-positions", curve_positions, "positions of each held-out set the curve measures")
        ->capture_default_str();
    app.add_option("--checkpoint", checkpoint,
                   "checkpoint file, resumed from when it exists (default: OUTPUT.checkpoint)");
    app.add_option("--checkpoint-minutes", checkpoint_minutes, "minutes between checkpoints")
        ->check(CLI::Range(0.1, 1440.0))
        ->capture_default_str();
    app.add_option("--curve", curve, "the learning curve, appended at each measurement (default: OUTPUT.curve.tsv)");
    app.add_option("--latest", latest, "the model as it stands, written at each checkpoint (default: OUTPUT.latest)");
    app.add_option("--stop-at-step", t.stop_at_step, "end at this step with a checkpoint and no model");
    app.add_flag("--read-only", read_only, "read the games and report them, train nothing");
    // Returns from this function on a parse error and on --help, so nothing below runs in either
    // case.
    CLI11_PARSE(app, argc, argv);
    log::copy_to_stderr(log::Level::Warning);
    // Each of the two options may be left out, but not both, which the parser does not check.
    if (data.masters.empty() && data.corpus.empty()) {
        say("no games: give --masters and/or --corpus");
        return 1;
    }
    try {
        // One --threads value serves both stages: the files read at once and the compute threads
        // of the training.
        data.threads = t.threads;
        // Declared ahead of every sample set built from it, so it is destroyed after them.
        const auto store = move_model::GameStore::read(data, say);
        print_thresholds(store, data.min_identity_games);
        // Ends after the store's messages and the identity figures, before anything is trained or
        // written. --output must still be given, as the parser requires it.
        if (read_only) return 0;

        const move_model::StoredSamples training(store, store.training());
        // Asks whether --steps was given, not what it holds, so it wins over --epochs when both
        // are present. Otherwise the steps are rounded up to cover the last partial batch:
        // 1,000,000 positions at batch 512 are 1953.125, so 1954 steps. There is at least one
        // step, however few the epochs.
        if (!app.count("--steps"))
            t.steps = std::max(1L, static_cast<long>(std::ceil(epochs * static_cast<double>(training.size()) /
                                                               static_cast<double>(t.batch))));
        // The number of identities comes from the games read, entry 0 included. Other input files
        // or another --min-identity-games can therefore change the network's shape, with no shape
        // option touched.
        t.shape.identities = static_cast<int>(store.identities().size());
        t.shape.bands = move_model::BANDS;
        t.shape.eras = move_model::ERAS;
        t.identities = store.identities();
        // The suffix is added to the whole name and does not replace its extension: common.model
        // gives common.model.checkpoint. The curve and the latest model are named in the same way.
        t.checkpoint = checkpoint.value_or(output.string() + ".checkpoint");
        t.checkpoint_seconds = checkpoint_minutes * 60.0;
        t.learning_curve = curve.value_or(output.string() + ".curve.tsv");
        t.latest_model = latest.value_or(output.string() + ".latest");

        // The curve: the common model on the masters' held-out games and on
        // the corpus's, and each master told who he is on his own.
        const move_model::StoredSamples masters_common = move_model::StoredSamples(store, store.held_out_masters())
                                                             .after_ply(OPENING_PLIES)
                                                             .with_identity(move_model::NO_IDENTITY)
                                                             .thinned(curve_positions);
        // Joins the held-out positions of each master in turn into one list, so that a single
        // curve covers all the masters.
        std::vector<std::uint32_t> own;
        for (int m = 0; m < store.master_count(); ++m)
            own.insert(own.end(), store.held_out_of_master(m).begin(), store.held_out_of_master(m).end());
        // Keeps the identity each position was stored with, unlike the other sets here: this is
        // the set where the model is told which master moves.
        const move_model::StoredSamples masters_own =
            move_model::StoredSamples(store, own).after_ply(OPENING_PLIES).thinned(curve_positions);
        // Derived from the set already thinned, so the two curves measure the same positions and
        // differ only in the identity shown. Thinning them separately would not plainly guarantee
        // that.
        const move_model::StoredSamples masters_own_common = masters_own.with_identity(move_model::NO_IDENTITY);
        const move_model::StoredSamples corpus_common = move_model::StoredSamples(store, store.held_out_corpus())
                                                            .after_ply(OPENING_PLIES)
                                                            .with_identity(move_model::NO_IDENTITY)
                                                            .thinned(curve_positions);
        // The curve keeps pointers to these local sets, so they must stay alive until train_model
        // returns. An empty set is left out, and its curve is then simply absent.
        if (masters_common.size()) t.curve.push_back({"masters_common", &masters_common});
        if (masters_own.size()) {
            t.curve.push_back({"masters_own_common", &masters_own_common});
            t.curve.push_back({"masters_own_identity", &masters_own});
        }
        if (corpus_common.size()) t.curve.push_back({"corpus_common", &corpus_common});

        // The doubled braces are fmt's way of writing a literal brace, so the result is one JSON
        // object. Its games are those left for training, without the held-out and the fit-only
        // ones, and its identities leave out entry 0, which is no player.
        const std::string description = fmt::format(
            R"({{"kind": "pretrained", "network": "{}", "games": {}, "positions": {}, "identities": {}, "steps": {}, "batch": {}, "seed": {}}})",
            t.shape.describe(), store.counts().games - store.counts().held_out_games - store.counts().fit_only_games,
            training.size(), store.identities().size() - 1, t.steps, t.batch, t.seed);
        // The epochs are worked out again from the steps, so the figure also holds when --steps
        // was given: 4000 steps of 512 over 1,024,000 positions are 2.00 epochs.
        say(fmt::format("{} network, {} steps of {} ({:.2f} epochs), peak rate {}, {} threads; curve {} every {} steps",
                        t.shape.describe(), t.steps, t.batch,
                        static_cast<double>(t.steps) * t.batch / static_cast<double>(training.size()), t.learning_rate,
                        t.threads, t.learning_curve.string(), t.validate_every));
        // An empty set for train_model's second argument; the held-out sets to measure go in
        // through t.curve instead.
        const move_model::StoredSamples none(store, {});
        const auto report = move_model::train_model(training, none, t, output, description, say);
        // A run ended by --stop-at-step leaves a checkpoint and no model, so this must return
        // before the output is loaded. It counts as success, with exit code 0.
        if (!report.finished) {
            say(fmt::format("stopped at step {} ({:.0f} s); the checkpoint {} goes on from there", report.steps,
                            report.seconds, t.checkpoint.string()));
            return 0;
        }
        // Reads the model back from disk, so the figure below describes the file as written and
        // not the weights in memory. A file that fails to load with an exception ends in the
        // handler below, before it is announced as written.
        const auto model = move_model::MoveModel::load(output);
        say(fmt::format("{} steps in {:.0f} s; {} written ({} bytes)", report.steps, report.seconds, output.string(),
                        std::filesystem::file_size(output)));
        // Not thinned, unlike the curve's sets, so this closing figure can differ a little from
        // the last masters_common measurement.
        const move_model::StoredSamples all_masters =
            move_model::StoredSamples(store, store.held_out_masters()).after_ply(OPENING_PLIES);
        fmt::print("held out, masters' games after ply {}, common model: top-1 {:.2f} % of {}\n", OPENING_PLIES,
                   100 * share(move_model::top1_hits(model, all_masters.with_identity(move_model::NO_IDENTITY))),
                   all_masters.size());
    } catch (const std::exception& e) {
        // Whatever fails while reading, training or loading ends here as one line and exit code 1.
        say(e.what());
        return 1;
    }
    return 0;
}

}  // namespace ostrimel::tools
