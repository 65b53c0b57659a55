/*
 * Scores a player's moves under the move model of each personality and sorts the personalities by
 * the result. Candidates pair a name with a model path, found by looking in the personality's
 * folder first and in the base directory second. rank_candidates then loads one model after
 * another, sums the log-probabilities of the moves played and orders the sums. Problems with a
 * single database or model are logged and do not stop the rest.
 */
#include "evaluation/identify.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "move_model/errors.h"
#include "move_model/move_model.h"
#include "platform/log.h"

namespace ostrimel::evaluation {

namespace fs = std::filesystem;
namespace layout = knowledge::layout;

namespace {

// The error_code overload does not throw for a path that cannot be examined; such a path counts as
// absent.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The personal model in the folder, else the masters' model; empty when neither is there.
fs::path model_for(const fs::path& folder, const fs::path& base_dir) {
    if (const auto personal = folder / layout::PERSONAL_MOVE_MODEL_FILE; file_exists(personal)) return personal;
    if (const auto masters = base_dir / layout::MASTERS_MOVE_MODEL_FILE; file_exists(masters)) return masters;
    return {};
}

// The name is only a label, so a database that cannot be opened or read costs no more than a debug
// message and the fallback is used.
std::string player_of(const fs::path& database, std::string fallback) {
    try {
        const Database db = Database::open_unlocked(database);
        if (auto player = knowledge::read_player(db)) return *player;
    } catch (const std::exception& e) {
        log::debug("No player name in {}: {}", database.string(), e.what());
    }
    return fallback;
}

}  // namespace

Candidate candidate_of(const fs::path& folder, const fs::path& base_dir) {
    return {folder.filename().string(), model_for(folder, base_dir)};
}

std::vector<Candidate> shipped_candidates(const fs::path& base_dir) {
    std::vector<Candidate> candidates;
    const fs::path data = base_dir / layout::DATA_DIR;
    if (file_exists(data / layout::DATABASE_FILE))
        candidates.push_back({player_of(data / layout::DATABASE_FILE, "default"), model_for(data, base_dir)});
    std::vector<fs::path> folders;
    // With an error code, a missing personalities folder yields an end iterator and the loop
    // simply does not run, instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base_dir / "personalities", ec))
        if (file_exists(entry.path() / layout::DATABASE_FILE)) folders.push_back(entry.path());
    // Directory order is unspecified. Sorting makes the list repeatable, and with it the order of
    // ties in rank_candidates, which keeps equals as given.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) candidates.push_back(candidate_of(folder, base_dir));
    std::erase_if(candidates, [](const Candidate& c) { return c.model.empty(); });
    return candidates;
}

std::vector<Likelihood> rank_candidates(const std::vector<Candidate>& candidates,
                                        const std::vector<PlayerMove>& moves) {
    // The policies of a slice at a time: all of a long game's at once would
    // hold every legal move of every position.
    constexpr std::size_t SLICE = 1024;
    std::vector<move_model::ModelInput> inputs;
    inputs.reserve(std::min(SLICE, moves.size()));
    std::vector<Likelihood> ranked;
    for (const auto& candidate : candidates) {
        // Declared inside the loop so that each model is released before the next one is loaded.
        std::optional<move_model::MoveModel> model;
        try {
            model.emplace(move_model::MoveModel::load(candidate.model));
        } catch (const move_model::ModelFileError& e) {
            log::warning("Personality {} left out of the ranking: {}", candidate.name, e.what());
            continue;
        }
        Likelihood likelihood{candidate.name};
        for (std::size_t start = 0; start < moves.size(); start += SLICE) {
            const std::size_t end = std::min(moves.size(), start + SLICE);
            inputs.clear();
            for (std::size_t i = start; i < end; ++i) inputs.push_back(moves[i].input);
            const auto policies = model->policies(inputs);
            // The policies are numbered from the start of the slice: move 1030 is entry 6 of the
            // second one. A move without a log-probability counts as -30, a chance of about 1e-13,
            // so that it weighs heavily against the candidate instead of dropping out of the sum.
            for (std::size_t i = start; i < end; ++i)
                likelihood.total_log_prob += policies[i - start].log_prob(moves[i].move).value_or(-30.0f);
        }
        if (!moves.empty()) likelihood.mean_log_prob = likelihood.total_log_prob / static_cast<double>(moves.size());
        ranked.push_back(std::move(likelihood));
    }
    // Every candidate is scored on the same moves, so ordering by the total is the same as
    // ordering by the mean.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Likelihood& a, const Likelihood& b) { return a.total_log_prob > b.total_log_prob; });
    return ranked;
}

}  // namespace ostrimel::evaluation
