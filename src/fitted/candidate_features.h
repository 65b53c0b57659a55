// What the fitted choice knows about each candidate move: how much it gives
// away against the first line, its place among the lines, what kind of move
// it is, whether the player chose it here in other games, and how likely the
// move model (a network trained on masters' games) finds it. Cheap by design
// (no look-ahead beyond the move itself; the network runs once a position):
// the fitted decision and its replay over thousands of positions compute
// these for every candidate.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "move_model/move_model.h"
#include "uci_client/iterations.h"

namespace ostrimel::fitted {

enum class CandidateFeature : std::size_t {
    Loss,      // pawns given away against the first line
    SqrtLoss,  // the same, square root: the first centipawns count most
    ZeroLoss,  // gives nothing away
    Rank1,     // the first line
    Rank2,
    Rank3,
    Rank4,
    Rank5,
    Rank6Plus,
    Capture,
    CapturedValue,  // pawns: 1, minor pieces 3, rook 5, queen 9
    Check,
    Castle,
    Promotion,
    Recapture,  // takes on the square the opponent's last move went to
    Distance,   // king steps between the two squares
    DestinationAttacked,
    DestinationDefended,
    Escape,  // the piece moved was attacked where it stood
    PawnDoublePush,
    Develop,  // a knight or bishop leaves its back rank
    Forward,
    Backward,
    Pawn,
    Knight,
    Bishop,
    Rook,
    Queen,
    King,
    RepertoireLog,  // log(1 + times the player chose it here in other games)
    RepertoireTop,  // his most frequent choice here (the book's choice)
    // How the analysis engine's deep search came to its choice: the move
    // was its first line at some depth before the deepest, at what share of
    // those depths, and at the depth just before the deepest.
    EarlierBest,
    EarlierBestShare,
    BestBeforeLast,
    // What the move model says (0 without one): the move's log-probability
    // among the legal moves, whether it is the likeliest of the candidates,
    // and whether it is the likeliest legal move of all.
    MoveModelLogProb,
    MoveModelFirst,
    MoveModelTop,
    Count
};

inline constexpr std::size_t CANDIDATE_FEATURES = static_cast<std::size_t>(CandidateFeature::Count);

// The feature's name in the fitted document.
std::string_view feature_name(CandidateFeature feature);
std::optional<CandidateFeature> feature_from_name(std::string_view name);
// The features that describe the engine's view (loss and line order); the
// rest describe the player's style.
bool is_engine_feature(CandidateFeature feature);
// The features the move model gives.
bool is_move_model_feature(CandidateFeature feature);

struct CandidateLine {
    chess::Move move;
    int eval_cp = 0;  // for the side to move
    uci_client::IterationMarks iterations{};
};

// The player's moves in the position from other games, with counts.
struct RepertoireEntry {
    chess::Move move;
    int count = 0;
};

using FeatureRow = std::array<double, CANDIDATE_FEATURES>;

// The repertoire's top: the most frequent move, the lowest of equally
// frequent ones; the fitted choice's book plays it. No value when empty.
std::optional<chess::Move> most_frequent(std::span<const RepertoireEntry> repertoire);

// One row per candidate, in the candidates' order (the first is the line
// the losses are measured against). `previous` is the opponent's last move,
// when known; `policy` the move model's view of the position, when there is
// one. Every candidate must be legal on `board`.
std::vector<FeatureRow> candidate_features(const chess::Board& board, std::span<const CandidateLine> candidates,
                                           std::optional<chess::Move> previous,
                                           std::span<const RepertoireEntry> repertoire,
                                           const move_model::Policy* policy = nullptr);

}  // namespace ostrimel::fitted
