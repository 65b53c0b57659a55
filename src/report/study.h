// Reads the player's games and the data builder's analysis cache into what a
// personality report shows. The positions and the cache keys are the data
// builder's own (learn::for_each_player_game, learn::add_jobs and the
// budget key of learn::EngineAnalysis), so a report reads exactly the
// searches the learning made; the cache is only read, never searched into
// or written.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "learn/games.h"
#include "report/repertoire.h"
#include "report/style_tally.h"
#include "uci_client/search_plan.h"

namespace ostrimel::report {

struct StudyOptions {
    std::vector<std::filesystem::path> pgn_files;
    learn::GameSelection selection;
    std::filesystem::path cache;
    // The budget the learning searched with: its --nodes, and the fitted
    // search plan (or one search of `multipv` lines for an unfitted one).
    long long nodes = 20000;
    int multipv = 10;
    uci_client::SearchPlan plan{1, 1.0, 10};
};

// How much of the games the cache covers.
struct Coverage {
    learn::ReadCounts games;
    std::string budget_key;
    long positions = 0;      // his moves
    long without_lines = 0;  // no usable entry for the position: left out
    long loss_unknown = 0;   // his move is outside the lines and has no entry of its own
    // What the cache holds, by budget key, when no position was found: the
    // key a reader should have asked for is likely among them.
    std::vector<std::pair<std::string, long>> budgets_in_cache;

    long studied() const { return positions - without_lines; }
    long games_studied() const { return games.games_of_player - games.games_held_out - games.games_skipped; }
};

struct Study {
    StyleTally style;
    Repertoire repertoire;
    Coverage coverage;
};

// Throws std::runtime_error when a PGN file or the cache cannot be read.
// Positions the cache lacks are counted in the coverage, not fatal.
Study study_games(const StudyOptions& options);

}  // namespace ostrimel::report
