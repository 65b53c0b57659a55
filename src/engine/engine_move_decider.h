// The choice of a personality that could not be loaded (a table missing, a
// database that cannot be read): the analysis engine's own move, from one
// search of its best line. Far better than the first legal move, which is
// kept for when there is no analysis engine at all.
#pragma once

#include <optional>
#include <vector>

#include "decision/decider.h"

namespace ostrimel::engine {

class EngineMoveDecider final : public decision::Decider {
public:
    uci_client::SearchPlan search_plan() const override { return {1, 1.0, 1}; }
    double default_style_weight() const override { return 0.0; }
    std::optional<chess::Move> book_move(const decision::DecisionRequest&) const override { return std::nullopt; }
    decision::Choice choose(const decision::DecisionRequest&, const std::vector<decision::MoveCandidate>& candidates,
                            const decision::InfoCallback&) override {
        return {candidates.front().move, "engine"};
    }
};

}  // namespace ostrimel::engine
