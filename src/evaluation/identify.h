// Which master is this? Ranks personalities by how likely each one's move
// model (its personal model, else the masters' model) makes a player's
// moves in his games: the mean log-probability of the moves he played. A
// person can feed in his own games and see which master he plays like.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "chess/board.h"
#include "move_model/encoding.h"

namespace ostrimel::evaluation {

struct Candidate {
    std::string name;
    std::filesystem::path model;  // the move model that speaks for it
};

// The personalities beside this program as the engine offers them: the
// default (data/, named after its player) and each folder of
// personalities/ holding a database, each with its personal model or else
// the masters' model; those with neither are left out.
std::vector<Candidate> shipped_candidates(const std::filesystem::path& base_dir);
// A personality folder given by hand, named after the folder.
Candidate candidate_of(const std::filesystem::path& folder, const std::filesystem::path& base_dir);

// A position the player moved in, as the move model sees it (with the few
// positions before it), and his move. Not the board: a board carries the
// whole game before it, so a long game's moves would take memory in the
// square of its length.
struct PlayerMove {
    move_model::ModelInput input;
    chess::Move move;

    static PlayerMove of(const chess::Board& board, chess::Move move) {
        return {move_model::ModelInput::of(board), move};
    }
};

struct Likelihood {
    std::string name;
    double mean_log_prob = 0.0;  // per move, natural log
    double total_log_prob = 0.0;
};

// The candidates ranked, most likely first (the first of equals in the
// order given). A candidate whose move model cannot be read is left out
// with a warning naming it: one damaged personality must not hide the
// others' ranking.
std::vector<Likelihood> rank_candidates(const std::vector<Candidate>& candidates, const std::vector<PlayerMove>& moves);

}  // namespace ostrimel::evaluation
