// The fitted choice: the personality's conditional logit over cheap
// features of each candidate line (fitted/candidate_features.h), learned
// from the player's own moves by the data builder, and his most frequent
// move as the book. The data builder's fit (learn/fitting.h) and its replay
// score exactly this: the same features, the same book rule, the same
// Style Weight.
//
// With a move model (fitted/candidate_features.h: its log-probability of
// each candidate), the network runs once a decision, on the position and the
// moves before it.
//
// What it does not do: no verification search of the move chosen (the loss
// limit is its safeguard; the hand-set choice verifies), no plan memory, no
// time-pressure shortcut (it costs microseconds).
//
// Contracts: built over an open personality database, whose address its
// player-move reader keeps: the database must outlive it. choose() throws
// when that table is damaged in the position (the pipeline then plays the
// analysis engine's best line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "decision/decider.h"
#include "fitted/fitted_model.h"
#include "knowledge/opening_book.h"
#include "platform/sqlite.h"

namespace ostrimel::fitted {

// The fitted document of a personality database: no value when it holds
// none, or one that is refused (with a WARNING naming it). The one test of
// whether a personality is fitted.
std::optional<FittedModel> read_fitted_model(const Database& db);

// Where a fitted personality's move model may lie.
struct MoveModelFiles {
    std::filesystem::path personal;  // in the personality's folder
    std::filesystem::path masters;   // beside the engine
};

class FittedDecider final : public decision::Decider {
public:
    // Loads the move model the fitted document names; one that cannot be
    // loaded costs a WARNING, and the personality then plays its choice
    // fitted without it.
    FittedDecider(FittedModel model, const Database& db, const MoveModelFiles& files);

    uci_client::SearchPlan search_plan() const override { return model_.search; }
    double default_style_weight() const override { return playing().style_weight; }
    std::optional<chess::Move> book_move(const decision::DecisionRequest& request) const override;
    decision::Choice choose(const decision::DecisionRequest& request,
                            const std::vector<decision::MoveCandidate>& candidates,
                            const decision::InfoCallback& info_callback) override;
    // The move model's likeliest move: a master's move is a far better
    // answer without the analysis engine than the first legal one.
    std::optional<chess::Move> move_without_lines(const decision::DecisionRequest& request) override;
    // The move model's view of every position, in batches.
    void prepare(std::span<const chess::Board> boards) override;

    const FittedModel& model() const { return model_; }
    // The choice it plays: the fitted one, or the one fitted without the
    // move model when that could not be loaded.
    const FittedModel& playing() const;
    const std::optional<move_model::MoveModel>& move_model() const { return move_model_; }

private:
    // The player's moves here in the personality's games.
    std::vector<RepertoireEntry> repertoire_of(const chess::Board& board) const;

    FittedModel model_;
    knowledge::MovePredictor player_moves_;
    std::optional<move_model::Policy> policy_of(const chess::Board& board);

    std::optional<move_model::MoveModel> move_model_;
    // Views prepared for a replay, by the position and its history.
    std::unordered_map<std::uint64_t, move_model::Policy> prepared_;
};

}  // namespace ostrimel::fitted
