// Style scoring: a style score in [0, 1] and a short reason for every
// candidate move of a decision, from the position's harmonics, the rule
// scorers, the player's patterns, sequences and plans, the decision formula,
// causal theme links, plan continuations and the move's own features, under
// evaluation gates and penalties.
//
// Contracts:
// - Holds references to the style engine's components, which must outlive
//   it and stay where they are; it is cheap to build, so an owner that moves
//   may build one per decision. Read-only: scoring keeps no state.
// - Every operation takes the position before the move with the mover to
//   move; moves tried for look-ahead are made on copies.
// - No failure is caught here: a malformed document or a database fault
//   ends the call, and with it the move decision.
// - Not thread safe in the sense that the components are not (one decision
//   at a time).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chess/board.h"
#include "handset/enhanced_formula.h"
#include "handset/plan_view.h"
#include "handset/scorers.h"
#include "handset/styled_candidate.h"
#include "knowledge/matchers.h"
#include "plans/plan_memory.h"
#include "positional/causality_matcher.h"
#include "positional/harmonics.h"

namespace ostrimel::handset {

// The components the scoring reads.
struct ScoringComponents {
    const positional::HarmonicsEngine& harmonics;
    const knowledge::Matchers& matchers;                              // pattern, sequence and plan matchers
    const ScorerSet& scorers;                                         // style rules, comprehensive, decision formula
    const EnhancedFormulaScorer& enhanced_formula;                    // evaluation-loss thresholds
    const positional::CausalityMatcher* causality_matcher = nullptr;  // may be absent
};

// The style engine's settings that shape the score; fixed for its life.
struct ScoringSettings {
    // The fixed-harmonics profile's signed tendencies: when given, they and
    // not the enhanced formula's weights score the harmonics' change.
    std::optional<WeightMap> fixed_harmonics_signed;
};

class CandidateScoring {
public:
    CandidateScoring(const ScoringComponents& components, ScoringSettings settings);

    // The style score and reason of every candidate (MultiPV order, the
    // first is the engine's best), in the same order. `style_weight` is the
    // engine's current weight (lowered by the pipeline in endgames);
    // `plan_memory` is the engine's present one.
    std::vector<StyledCandidate> score_candidates(const chess::Board& board,
                                                  const std::vector<MoveCandidate>& candidates, double style_weight,
                                                  const plans::PlanMemory& plan_memory) const;

    // --- move features ---------------------------------------------------
    // Bonus in [0, 0.25] from the player's piece-square pattern ratio.
    double score_piece_placement(const chess::Board& board, chess::Move move, chess::Color player) const;
    // Bonus in [0, 0.7] for checks and captures, and for keeping close to
    // the best line while winning.
    static double score_forcing_bonus(const chess::Board& board, chess::Move move, int best_eval, int eval_gap);
    // Bonus in [0, 0.35]: a well-placed piece, more activity, threats.
    static double score_positional_improvement(const chess::Board& board, chess::Move move, chess::Color player);
    // Penalty in [0, 0.6] for moves against opening principles.
    static double check_opening_principles(const chess::Board& board, chess::Move move, chess::Color player);

    // --- plans (the applicable plans of the position, best first) ---------
    // (score in [0.5, 1], reason).
    static std::pair<double, std::string> score_plan_cached(const chess::Board& board, chess::Move move,
                                                            chess::Color player,
                                                            const std::vector<knowledge::ScoredPlan>& plans);
    // Boost in [0, 0.12] for joining a piece collaboration of a plan.
    static double score_collaboration(const chess::Board& board, chess::Move move, chess::Color player,
                                      const std::vector<knowledge::ScoredPlan>& plans);
    // 0, 0.05 or 0.15 for bringing about two or three themes of one plan.
    static double score_strategic_plan_multi_theme(const chess::Board& board, chess::Move move, chess::Color player,
                                                   const std::vector<knowledge::ScoredPlan>& plans);

    // --- decision formula ---------------------------------------------------
    // Boost in [-0.15, 0.15] for how the move's change of the metrics fits
    // the player's tendencies; 0 without a decision formula document.
    double score_by_decision_formula_cached(const chess::Board& board, chess::Move move,
                                            const positional::HarmonicsRecord& before,
                                            const positional::HarmonicsRecord& after) const;
    double score_by_harmonics_weights(const positional::HarmonicsRecord& before,
                                      const positional::HarmonicsRecord& after, const chess::Board& board) const;

private:
    struct Context;
    struct Terms;

    Context prepare_context(const chess::Board& board, const std::vector<MoveCandidate>& candidates,
                            double style_weight, const plans::PlanMemory& plan_memory) const;
    // True when a gate decided the candidate's score.
    static bool apply_gates(const Context& d, StyledCandidate& candidate, int eval_gap);
    void score_candidate(const Context& d, chess::Board& work, StyledCandidate& candidate, std::size_t index) const;
    void add_rule_terms(const Context& d, const chess::Board& board, chess::Move move, Terms& terms) const;
    void add_first_five_terms(const Context& d, const chess::Board& board, chess::Move move,
                              const positional::HarmonicsRecord& after, Terms& terms) const;
    // What the plan, collaboration and plan-theme scorers give one move.
    struct PlanTerms {
        double score = 0.5;
        std::string reason = "no_applicable_plans";
        double collaboration = 0.0;
        PlanMove move;                        // set when plans apply
        std::vector<std::string> new_themes;  // the themes after the move, likewise
    };
    static PlanTerms plan_terms(const Context& d, const chess::Board& board, chess::Move move);
    void add_causality_and_continuation(const Context& d, const chess::Board& board, chess::Move move,
                                        Terms& terms) const;
    // The placement bonus of a pattern ratio already asked for.
    static double placement_boost(const chess::Board& board, chess::Move move, double ratio);

    const positional::HarmonicsEngine& harmonics_;
    const knowledge::Matchers& matchers_;
    const ScorerSet& scorers_;
    const EnhancedFormulaScorer& enhanced_formula_;
    const positional::CausalityMatcher* causality_matcher_;
    ScoringSettings settings_;
};

}  // namespace ostrimel::handset
