/*
 * Measures how often move models choose the move that was really played in held-out master games
 * and prints the shares as a Markdown table. The games are read once into a store; each master's
 * positions then go through every model, first without an identity and, for a conditioned model,
 * again under his own. The counts of the rows add up to a closing total row. Without a choice of
 * masters, a last pass covers all moves of the held-out games.
 */
#include "move_model_command.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "move_model/condition.h"
#include "move_model/game_store.h"
#include "move_model/move_model.h"
#include "move_model/training.h"

namespace ostrimel::tools {

namespace {

struct Hits {
    long hits = 0, positions = 0;
    // Takes one char per position, 1 for a hit and 0 for a miss, so their sum is the number of
    // hits: {1, 0, 1, 1} adds 3 hits and 4 positions, shown as "75.00 %".
    void add(const std::vector<char>& h) {
        for (const char c : h) hits += c;
        positions += static_cast<long>(h.size());
    }
    std::string text() const {
        // A dash stands for "nothing measured", which also avoids dividing by zero.
        return positions ? fmt::format("{:.2f} %", 100.0 * static_cast<double>(hits) / static_cast<double>(positions))
                         : "-";
    }
};

}  // namespace

int move_model_main(int argc, char** argv) {
    CLI::App app{
        "Top-1 of move models on the held-out games of the masters' files, after the opening plies: each model's "
        "common model (no one, the mover's band and era) on all their moves and on each master's own, and a model "
        "told who moves with each master's identity on his own moves"};
    std::vector<std::filesystem::path> models, masters;
    std::vector<std::string> only;
    move_model::GameStoreOptions data;
    int plies = 10;
    int threads = 2;
    app.add_option("--model", models, "a move model file (repeatable)")
        ->required()
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);
    app.add_option("--masters", masters, "the masters' files, one per master, named after him (tal.pgn)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--hold-out", data.hold_out_every, "the hold-out the models were trained with: one in N games")
        ->capture_default_str();
    app.add_option("--master", only,
                   "only this master's games (his file's name: tal; repeatable), e.g. for his personal model")
        ->allow_extra_args(false);
    app.add_option("--plies", plies, "opening plies of each game left out")->capture_default_str();
    app.add_option("--threads,-j", threads, "compute threads")->check(CLI::Range(1, 256))->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    try {
        move_model::set_compute_threads(threads);
        data.masters = masters;
        data.threads = threads;
        // The threshold is about 1.1 trillion games, out of reach for any player's count. The
        // shift needs a long of 64 bits.
        data.min_identity_games = 1L << 40;  // the masters' identities only
        const auto store = move_model::GameStore::read(data);
        std::vector<move_model::MoveModel> loaded;
        for (const auto& file : models) {
            loaded.push_back(move_model::MoveModel::load(file));
            fmt::print("model {}: {} ({})\n", loaded.size(), file.string(), loaded.back().shape().describe());
        }
        std::string header = "| master | positions |", rule = "|---|---|";
        // A conditioned model gets two columns, any other one. The rows and the total below test
        // conditioned() in the same way, or the cells would slide under the wrong heading.
        for (std::size_t m = 0; m < loaded.size(); ++m) {
            header += fmt::format(" {} common |", m + 1);
            rule += "---|";
            if (loaded[m].conditioned()) {
                header += fmt::format(" {} his identity |", m + 1);
                rule += "---|";
            }
        }
        fmt::print("{}\n{}\n", header, rule);
        std::vector<Hits> common_all(loaded.size()), own_all(loaded.size());
        for (int master = 0; master < store.master_count(); ++master) {
            // Identities are shifted by one against the master numbers: master 0 has entry 1.
            const auto& id = store.identities()[static_cast<std::size_t>(master + 1)];
            if (!only.empty() && std::find(only.begin(), only.end(), id.key) == only.end()) continue;
            const move_model::StoredSamples his =
                move_model::StoredSamples(store, store.held_out_of_master(master)).after_ply(plies);
            std::string line = fmt::format("| {} | {} |", id.key, his.size());
            for (std::size_t m = 0; m < loaded.size(); ++m) {
                Hits common;
                common.add(move_model::top1_hits(loaded[m], his.with_identity(move_model::NO_IDENTITY)));
                // Hits and positions are summed, not percentages, so in the total a master weighs
                // by the number of his positions.
                common_all[m].hits += common.hits;
                common_all[m].positions += common.positions;
                line += " " + common.text() + " |";
                if (!loaded[m].conditioned()) continue;
                const auto row = loaded[m].identity_of(id.key);
                Hits own;
                // A model that does not know this master leaves the counts at zero; the cell then
                // shows a dash and the columns stay aligned.
                if (row) own.add(move_model::top1_hits(loaded[m], his.with_identity(*row)));
                own_all[m].hits += own.hits;
                own_all[m].positions += own.positions;
                line += " " + own.text() + " |";
            }
            fmt::print("{}\n", line);
            // Shows each row as soon as it is ready, even when stdout is a file or a pipe and
            // would be buffered.
            std::fflush(stdout);
        }
        // Every model was asked about the same positions, so the count of the first serves for
        // all.
        std::string total =
            fmt::format("| all, their own moves | {} |", common_all.empty() ? 0 : common_all[0].positions);
        for (std::size_t m = 0; m < loaded.size(); ++m) {
            total += " " + common_all[m].text() + " |";
            if (loaded[m].conditioned()) total += " " + own_all[m].text() + " |";
        }
        fmt::print("{}\n", total);
        // With --master the run ends here, as the figures below cover the games of all masters.
        if (!only.empty()) return 0;
        const move_model::StoredSamples all = move_model::StoredSamples(store, store.held_out_masters())
                                                  .after_ply(plies)
                                                  .with_identity(move_model::NO_IDENTITY);
        for (std::size_t m = 0; m < loaded.size(); ++m) {
            Hits h;
            h.add(move_model::top1_hits(loaded[m], all));
            fmt::print("model {}, common, every move of the {} held-out games after ply {}: top-1 {} of {}\n", m + 1,
                       store.counts().held_out_games, plies, h.text(), h.positions);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "move-model: {}\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace ostrimel::tools
