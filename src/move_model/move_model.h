// The learned move model: how likely a master is to play each legal move of
// a position, from a policy network trained on masters' games. Loaded from
// a model file; read-only once loaded, so copies share one network and may
// be asked from several threads.
//
// Contracts:
// - load() throws ModelFileError (move_model/errors.h) for a file that is
//   missing, truncated, damaged or of another shape; it never half-loads.
// - A position without legal moves has an empty policy.
// - The same position and history give the same probabilities in the
//   trainer and in play: both encode through move_model/encoding.h.
// - A model told who moves (model file version 2) predicts for a Condition
//   (move_model/condition.h): the default, no one of no known band or
//   era, is its common model. A model not told (the first models, version
//   1) has one policy for every condition.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "move_model/condition.h"
#include "move_model/encoding.h"
#include "move_model/model_shape.h"

namespace ostrimel::move_model {

// The network's view of one position: every legal move with its
// log-probability, the probabilities summing to one over the legal moves.
struct Policy {
    std::vector<chess::Move> moves;  // the rules module's legal move order
    std::vector<float> log_probs;    // parallel to moves

    std::optional<float> log_prob(chess::Move move) const;
    // The most likely move (the first of equals); no value without moves.
    std::optional<chess::Move> top() const;
    // 1 for the most likely move, 2 for the next...; no value for a move
    // that is not legal here.
    std::optional<int> rank(chess::Move move) const;
};

class MoveModel {
public:
    static MoveModel load(const std::filesystem::path& path);

    // The position with the moves that led to it (its recorded moves give
    // the history planes). Throws std::invalid_argument for a condition
    // outside the model's tables.
    Policy policy(const chess::Board& board, const Condition& condition = {}) const;
    // Many positions at once: far faster per position than one by one.
    // Any number: they go through the network a few hundred at a time.
    std::vector<Policy> policies(std::span<const ModelInput> inputs, const Condition& condition = {}) const;
    // Each position for its own condition (parallel to inputs).
    std::vector<Policy> policies(std::span<const ModelInput> inputs, std::span<const Condition> conditions) const;

    const ModelShape& shape() const;
    // What the file says of itself (how it was trained).
    const std::string& description() const;

    // Whether the network is told who moves (else every condition is the one policy).
    bool conditioned() const;
    // The players it knows, row by row (row 0 is no one: the common model);
    // empty for a model not told who moves.
    const std::vector<Identity>& identities() const;
    // The identity of a player by his key ("tal", "carlsen, m") or by any
    // spelling the name rule joins to one of its players (chess/player_name.h):
    // "Carlsen, Magnus". No value for "none", an unknown player, a name that
    // may be several of them, or a model not told who moves.
    std::optional<int> identity_of(std::string_view name) const;

private:
    struct Impl;
    explicit MoveModel(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// The number of threads libtorch computes with, for the whole process: the
// engine wants one (its analysis engine needs the others), training all.
void set_compute_threads(int threads);

}  // namespace ostrimel::move_model
