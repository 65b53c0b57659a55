// The personality's fitted choice: how the analysis engine is asked for its
// lines and how much each feature of a candidate counts, learned from the
// player's own moves by the data builder (docs/learning.md). Read from the
// "fitted_decision" document; a personality without it plays the hand-set
// way.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fitted/candidate_features.h"
#include "uci_client/search_plan.h"

namespace ostrimel::fitted {

inline constexpr std::string_view MOVE_MODEL_PERSONAL = "personal";
inline constexpr std::string_view MOVE_MODEL_BASE = "base";

struct FittedModel {
    FeatureRow weights{};
    // The share of the utility's spread that the style features make, at
    // which the weights were fitted: the Style Weight the personality plays
    // at by default.
    double style_weight = 0.5;
    uci_client::SearchPlan search{1, 0.9, 10};
    // Candidates giving away more than this are never chosen; the one chosen
    // is played unverified, live as in a replay (docs/learning.md says why).
    int max_loss_cp = 30;
    // The opening book is played up to this full move; 0: never (the
    // player's own moves count through the repertoire features instead).
    int book_last_fullmove = 0;
    // The strength of the L2 penalty the weights were fitted under, kept for
    // the reader (the choice does not use it); 0 when not recorded.
    double penalty = 0.0;
    // The move model whose view the weights read (MOVE_MODEL_PERSONAL: the
    // personality's own file, MOVE_MODEL_BASE: the masters' model shipped
    // beside the engine); empty for none.
    std::string move_model;
    // The choice fitted without the move model (its own weights, limits and
    // book), played when the model's file cannot be loaded; with move_model
    // only.
    std::shared_ptr<const FittedModel> without_move_model;

    // The utility of a candidate at the given Style Weight (0..1): the
    // engine features scaled by (1 - w) / (1 - fitted), the style features
    // by w / fitted, so that the fitted weight gives the fitted utilities.
    double utility(const FeatureRow& features, double style_weight_setting) const;

    // The candidate to play: the highest utility among those giving away at
    // most max_loss_cp against the first (the first of equals); no value
    // for no candidates.
    std::optional<std::size_t> choose(const std::vector<FeatureRow>& rows, std::span<const CandidateLine> candidates,
                                      double style_weight_setting) const;

    std::string to_json() const;
    // Throws std::invalid_argument naming what is wrong.
    static FittedModel from_json(std::string_view text);
};

}  // namespace ostrimel::fitted
