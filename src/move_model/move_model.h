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
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chess/board.h"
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
    // the history planes).
    Policy policy(const chess::Board& board) const;
    // Many positions at once: far faster per position than one by one.
    // Any number: they go through the network a few hundred at a time.
    std::vector<Policy> policies(std::span<const ModelInput> inputs) const;

    const ModelShape& shape() const;
    // What the file says of itself (how it was trained).
    const std::string& description() const;

private:
    struct Impl;
    explicit MoveModel(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// The number of threads libtorch computes with, for the whole process: the
// engine wants one (its analysis engine needs the others), training all.
void set_compute_threads(int threads);

}  // namespace ostrimel::move_model
