// Fits the personality's choice to the player's own moves: a conditional
// logit over cheap features of each candidate (fitted/candidate_features.h),
// on the candidate lines the engine will see in play (the fitted search
// plan), with the player's moves in the same position from his other games
// as features, and the move model's view of the position when one is given.
// The strength of the penalty on the weights, the loss limit and the depth
// of the book are chosen by cross-validation over folds of whole games,
// with the evaluation given away held at the allowed centipawns per move;
// the choice is then scored once more by nested cross-validation (each fold
// scored by settings and weights chosen without it), the estimate of what
// the fitted choice does on games it never saw.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "fitted/fitted_model.h"
#include "learn/games.h"
#include "move_model/encoding.h"
#include "move_model/move_model.h"

namespace ostrimel::learn {

// One position the player moved in, with where it came from.
struct FitPosition {
    chess::Board board;
    chess::Move played;
    std::optional<chess::Move> previous;  // the opponent's last move
    std::uint64_t game = 0;               // chess::game_hash of the game: its fold
    std::uint64_t line = 0;               // chess::LineKey of the position: its in-game analysis
    move_model::ModelInput input{};       // the position with the ones before it
    // The move model's view, filled by the caller when the fit reads one.
    std::optional<move_model::Policy> policy{};
    // False for a position that only counts into his moves from other games
    // (the repertoire), as all his games do in play.
    bool fitted = true;
};

// The positions of a game the player moved in.
void add_fit_positions(const GameRecord& game, std::vector<FitPosition>& positions);

// The engine's candidate lines of a position under the fitted plan; no
// value when there are none.
using LineLookup = std::function<std::optional<std::vector<fitted::CandidateLine>>(const FitPosition&)>;

struct FitOptions {
    int folds = 5;
    std::vector<double> penalties = {1, 3, 10, 30, 100, 300, 1000};
    // The first is the default: another must do strictly better to be chosen.
    std::vector<int> loss_limits_cp = {30, 10, 20, 50, 100, 150, 200, 300};
    double max_average_loss_cp = 15.0;
    // The last full move the book (his most frequent move) may be played
    // at, tried against none.
    std::vector<int> book_last_fullmoves = {8, 12, 16, 20, 25, 30, 40, 60};
    uci_client::SearchPlan plan{1, 0.9, 10};
};

struct FoldFigures {
    long positions = 0;
    long first_line = 0;    // the first candidate is the player's move
    long fitted = 0;        // the fitted choice is
    long long loss_cp = 0;  // given away by the fitted choice against the first line
};

FoldFigures sum(const std::vector<FoldFigures>& folds);

struct FitReport {
    // At the chosen settings, each fold scored by weights fitted without it
    // (the settings chosen on all folds: optimistic).
    std::vector<FoldFigures> folds;
    // Each fold scored by settings and weights chosen without it.
    std::vector<FoldFigures> nested;
    double penalty = 0.0;
    int loss_limit_cp = 0;
    long skipped = 0;  // positions without lines
    fitted::FittedModel model;
};

// Positions whose policy is set are fitted with the move model's features;
// give all or none of them one.
FitReport fit_decision(const std::vector<FitPosition>& positions, const LineLookup& lines, const FitOptions& options);

}  // namespace ostrimel::learn
