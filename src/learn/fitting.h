// Fits the personality's choice to the player's own moves: a conditional
// logit over cheap features of each candidate (style/candidate_features.h),
// on the candidate lines the engine will see in play (the fitted search
// plan), with the player's moves in the same position from his other games
// as features. The strength of the penalty on the weights is chosen by
// cross-validation over folds of whole games; so is the loss limit, held so
// that the choice gives away at most the allowed centipawns per move.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "learn/games.h"
#include "style/fitted_model.h"

namespace ostrimel::learn {

// One position the player moved in, with where it came from.
struct FitPosition {
    chess::Board board;
    chess::Move played;
    std::optional<chess::Move> previous;  // the opponent's last move
    std::uint64_t game = 0;               // a hash of the game: its fold
};

// The positions of a game the player moved in.
void add_fit_positions(const GameRecord& game, std::vector<FitPosition>& positions);

// The engine's candidate lines of a position under the fitted plan; no
// value when there are none.
using LineLookup = std::function<std::optional<std::vector<style::CandidateLine>>(const chess::Board&)>;

struct FitOptions {
    int folds = 5;
    std::vector<double> penalties = {1, 3, 10, 30, 100, 300};
    // The first is the default: another must do strictly better to be chosen.
    std::vector<int> loss_limits_cp = {30, 100, 50, 20, 10};
    double max_average_loss_cp = 15.0;
    // The last full move the book may be played at, tried against none. The
    // book holds the first sixteen moves of his games.
    std::vector<int> book_last_fullmoves = {8, 12, 16};
    uci_client::SearchPlan plan{1, 0.9, 10};
};

struct FoldFigures {
    long positions = 0;
    long first_line = 0;    // the first candidate is the player's move
    long fitted = 0;        // the fitted choice is
    long long loss_cp = 0;  // given away by the fitted choice against the first line
};

struct FitReport {
    std::vector<FoldFigures> folds;  // at the chosen penalty and loss limit
    double penalty = 0.0;
    int loss_limit_cp = 0;
    long skipped = 0;  // positions without lines
    style::FittedModel model;

    FoldFigures total() const;
};

FitReport fit_decision(const std::vector<FitPosition>& positions, const LineLookup& lines, const FitOptions& options);

}  // namespace ostrimel::learn
