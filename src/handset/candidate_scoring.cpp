// The style score of every candidate of a decision: evaluation gates first,
// then the additive style terms, then the multiplicative penalties.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "handset/candidate_scoring.h"
#include "handset/eval_thresholds.h"
#include "handset/plan_view.h"
#include "handset/repetition.h"
#include "platform/log.h"
#include "positional/material.h"

namespace ostrimel::handset {

using chess::Board;
using chess::Color;
using chess::Move;

namespace {

// Up to this full-move number the position counts as an opening here.
constexpr int OPENING_LAST_MOVE = 15;
// The expensive per-move terms are spent on the engine's first lines only.
constexpr std::size_t DETAILED_CANDIDATES = 5;
// The style weight at which endgame terms keep their full size.
constexpr double FULL_STYLE_WEIGHT = 0.7;
// Reason entries shown: the harmony entry and the next two.
constexpr std::size_t REASONS_SHOWN = 3;

// Builds the log text for at most ten candidates, such as "Nf3 +25cp r1 | d4 +18cp r2". The sign
// is printed for gains too, and an empty list gives an empty text.
std::string multipv_summary(const std::vector<MoveCandidate>& candidates) {
    std::string summary;
    const std::size_t shown = std::min<std::size_t>(candidates.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) summary += " | ";
        const MoveCandidate& c = candidates[i];
        summary += fmt::format("{} {:+d}cp r{}", c.san, c.eval_cp(), c.engine_rank);
    }
    return summary;
}

}  // namespace

// What is fixed once per call and shared by all candidates.
struct CandidateScoring::Context {
    Color player = Color::White;
    // Value of the first candidate in centipawns. Evaluation gaps are measured from it, so the
    // list must arrive with the engine's best move in front.
    int best_eval = 0;
    bool is_opening = false;
    EvalThresholds thresholds;
    // Multiplies most style terms. It stays 1.0 unless the position is an endgame.
    double endgame_scale = 1.0;
    Move engine_move;
    positional::HarmonicsRecord position_harmonics;
    std::vector<PlanView> plans;
    std::vector<plans::ContinuationMove> continuations;
    positional::ThemeSet causality_themes;
    std::vector<positional::ChainTarget> causality_targets;
};

// The running total of one candidate and its reason entries in order.
struct CandidateScoring::Terms {
    double total = 0.0;
    // Order matters here: only the leading entries reach the shown text. A later one, such as the
    // soft penalty, still changes the total but may not be seen.
    std::vector<std::string> reasons;

    std::string shown_reason() const {
        const std::size_t shown = std::min(reasons.size(), REASONS_SHOWN);
        std::string text;
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) text += ", ";
            text += reasons[i];
        }
        return text;
    }
};

// The component references are kept, not copied, and the causality pointer may be null, so each
// use of it is guarded by a check.
CandidateScoring::CandidateScoring(const ScoringComponents& components, ScoringSettings settings)
    : harmonics_(components.harmonics),
      matchers_(components.matchers),
      scorers_(components.scorers),
      enhanced_formula_(components.enhanced_formula),
      causality_matcher_(components.causality_matcher),
      settings_(std::move(settings)) {}

// Rows are built first, in input order, and then filled in place. The shared context is computed
// once, and one working board serves the whole loop, so scoring a candidate must leave that board
// as it found it.
std::vector<StyledCandidate> CandidateScoring::score_candidates(const Board& board,
                                                                const std::vector<MoveCandidate>& candidates,
                                                                double style_weight,
                                                                const plans::PlanMemory& plan_memory) const {
    std::vector<StyledCandidate> scored;
    scored.reserve(candidates.size());
    for (const MoveCandidate& c : candidates) scored.emplace_back(c);
    // This has to come before the context is prepared, because that step reads the front of the
    // list, which an empty list does not have.
    if (scored.empty()) return scored;
    const Context context = prepare_context(board, candidates, style_weight, plan_memory);
    Board work = board;
    for (std::size_t i = 0; i < scored.size(); ++i) score_candidate(context, work, scored[i], i);
    return scored;
}

// Gathers what depends on the position alone, so that the costly analysis, plan search and theme
// detection run once instead of once per candidate. Requires a non-empty list.
CandidateScoring::Context CandidateScoring::prepare_context(const Board& board,
                                                            const std::vector<MoveCandidate>& candidates,
                                                            double style_weight,
                                                            const plans::PlanMemory& plan_memory) const {
    Context d;
    d.player = board.turn();
    d.best_eval = candidates.front().eval_cp();
    d.engine_move = candidates.front().move;
    d.is_opening = board.fullmove_number() <= OPENING_LAST_MOVE;
    // Found independently of the opening flag, so an early position with few pieces can be both.
    // The log then says opening, yet the endgame scale still applies.
    const bool is_endgame = positional::detect_endgame(board).is_endgame;
    d.thresholds = personality_eval_threshold(enhanced_formula_.formula.position_adaptive, d.is_opening, is_endgame,
                                              false, d.best_eval);

    const std::string_view phase = d.is_opening ? "opening" : is_endgame ? "endgame" : "middlegame";
    const std::string scale_text = is_endgame ? fmt::format("{:.2f}", style_weight / FULL_STYLE_WEIGHT) : "1.00";
    log::info("SCORING [{}] thresh={}/{}/{}cp style_w={:.2f} eg_scale={}", phase, d.thresholds.acceptable,
              d.thresholds.hard_penalty, d.thresholds.blunder, style_weight, scale_text);
    log::info("  MultiPV: {}", multipv_summary(candidates));

    d.position_harmonics = harmonics_.analyze(board);
    d.plans = read_plan_views(
        matchers_.plan_matcher.find_applicable_plans(board, d.player, 20, static_cast<double>(d.best_eval)));

    if (is_endgame) {
        // A lowered style weight shrinks the scaled terms in proportion: 0.35 gives 0.35 / 0.7 =
        // 0.5, which halves them. A weight above 0.7 would enlarge them.
        d.endgame_scale = style_weight / FULL_STYLE_WEIGHT;
        log::debug("Endgame boost scale: {:.3f}", d.endgame_scale);
    }
    // Neither depends on the candidate, so the first five share them.
    d.continuations = plan_memory.get_continuation_moves(board, board.legal_moves());
    if (causality_matcher_) {
        d.causality_themes = causality_matcher_->detect_position_themes(board);
        d.causality_targets = causality_matcher_->find_chain_targets(d.causality_themes);
    }
    return d;
}

// Settles candidates that lose too much evaluation before any style term is computed. The larger
// limit is tested first, so a blunder does not end up as a mere hard penalty. Both tests are
// strict: a gap equal to a limit passes it.
bool CandidateScoring::apply_gates(const Context& d, StyledCandidate& c, int eval_gap) {
    if (eval_gap > d.thresholds.blunder) {
        c.style_score = 0.001;
        c.style_reason = fmt::format("REJECTED: blunder ({}cp loss)", eval_gap);
        log::debug("  {:6} rank={} REJECTED (blunder {}cp)", c.san, c.engine_rank, eval_gap);
        return true;
    }
    if (eval_gap > d.thresholds.hard_penalty) {
        // The score falls as the loss grows: 150cp gives 0.05 * (1 - 0.5) = 0.025. From 240cp on,
        // the floor of 0.01 decides, which still ranks above a rejected blunder at 0.001.
        const double tactical_penalty = std::min(0.95, eval_gap / 300.0);
        c.style_score = std::max(0.01, 0.05 * (1 - tactical_penalty));
        c.style_reason = fmt::format("hard penalty ({}cp)", eval_gap);
        log::debug("  {:6} rank={} hard penalty ({}cp)", c.san, c.engine_rank, eval_gap);
        return true;
    }
    return false;
}

// Runs the cheap exits first, then sums the additive terms and finally applies the multiplicative
// penalties. The board is back in the position before the move when this returns. An exception
// between push and pop also ends score_candidates, whose local board goes with it.
void CandidateScoring::score_candidate(const Context& d, Board& work, StyledCandidate& c, std::size_t index) const {
    // Negative when a later candidate is valued above the first one.
    const int eval_gap = d.best_eval - c.eval_cp();
    if (apply_gates(d, c, eval_gap)) return;
    // From here on the move is played on the board; a move that does not
    // belong to the position would corrupt it.
    if (!work.is_legal(c.move))
        throw std::invalid_argument(
            fmt::format("candidate {} ({}) is not a legal move in {}", c.san, c.move.uci(), work.fen()));
    // Asked only after the legality check, since this test receives the move together with the
    // board.
    if (would_allow_repetition(work, c.move, d.best_eval)) {
        c.style_score = 0.01;
        c.style_reason = "REJECTED: repetition when winning";
        log::debug("  {:6} rank={} REJECTED (repetition)", c.san, c.engine_rank);
        return;
    }
    const int acceptable = d.thresholds.acceptable;
    double penalty_factor = 0.0;
    // Rises linearly between the two limits: with limits 50 and 150, a gap of 100 gives 0.5, and
    // 140 gives 0.9, capped to 0.8. The divisor is positive here, because the gates let through
    // only gaps up to the hard limit and this gap exceeds the acceptable one.
    if (eval_gap > acceptable)
        penalty_factor = std::min(0.8, static_cast<double>(eval_gap - acceptable) /
                                           static_cast<double>(d.thresholds.hard_penalty - acceptable));

    // The move is undone right after the analysis, because the scorers below expect the position
    // before the move.
    work.push(c.move);
    const positional::HarmonicsRecord after = harmonics_.analyze(work);
    work.pop();
    // Maps a score from -1..1 to 0..1. A missing metric counts as 0 and so becomes the neutral
    // 0.5. For Black the result is mirrored: 0.4 becomes 0.7 and then 0.3.
    double harmony_norm = (after.get("harmony_score").value_or(0.0) + 1) / 2;
    // The harmonics favour White when positive.
    if (d.player == Color::Black) harmony_norm = 1 - harmony_norm;
    Terms terms;
    terms.total += 0.3 * harmony_norm;
    terms.reasons.push_back(fmt::format("harmony={:.2f}", harmony_norm));

    // Decided by the place in the list, not by the stored engine rank.
    const bool detailed = index < DETAILED_CANDIDATES;
    add_rule_terms(d, work, c.move, terms);
    if (detailed) add_first_five_terms(d, work, c.move, after, terms);

    // This term is not multiplied by the endgame scale, so forcing moves keep their full bonus
    // when the other terms shrink.
    const double forcing = score_forcing_bonus(work, c.move, d.best_eval, eval_gap);
    if (forcing > 0) {
        terms.total += forcing;
        if (forcing > 0.1) terms.reasons.push_back(fmt::format("forcing={:.2f}", forcing));
    }
    if (detailed && !d.is_opening) {
        const double positional = score_positional_improvement(work, c.move, d.player);
        terms.total += positional * d.endgame_scale;
        // The limit is compared with the unscaled value, so the reason can appear even when the
        // endgame scale has made the contribution smaller.
        if (positional > 0.05) terms.reasons.push_back(fmt::format("pos_improv={:.2f}", positional));
    }
    if (d.is_opening) {
        const double opening = check_opening_principles(work, c.move, d.player);
        if (opening > 0) {
            // Must follow the additions, as a term added later would escape the penalty. With a
            // total of 0.8 and a penalty of 0.3, 0.56 remains.
            terms.total *= 1 - opening;
            if (opening > 0.2) terms.reasons.push_back(fmt::format("opening_penalty={:.2f}", opening));
        }
    }
    if (penalty_factor > 0) {
        // Compounds with the opening penalty: 0.56 at a factor of 0.5 leaves 0.28. The cap of 0.8
        // means at least a fifth of the total survives.
        terms.total *= 1 - penalty_factor;
        terms.reasons.push_back(fmt::format("soft_penalty={:.2f}", penalty_factor));
    }

    // Needed because the terms can sum to more than one, and those centred on a neutral value can
    // pull the total below zero.
    c.style_score = std::clamp(terms.total, 0.0, 1.0);
    c.style_reason = terms.shown_reason();
    log::info("  {:6} r{} {:+4}cp style={:.3f} [{}]", c.san, c.engine_rank, c.eval_cp(), c.style_score, c.style_reason);
}

// These two scorers run for each candidate that passes the gates, also beyond the first five. The
// second one is also given the engine's first move.
void CandidateScoring::add_rule_terms(const Context& d, const Board& board, Move move, Terms& terms) const {
    const auto [rules, rules_text] = scorers_.style_rules.score_move(board, move);
    terms.total += rules * d.endgame_scale;
    if (rules > 0.1) terms.reasons.push_back(rules_text);
    const auto [comprehensive, comprehensive_text] = scorers_.comprehensive.score_move(board, move, d.engine_move);
    terms.total += comprehensive * d.endgame_scale;
    if (comprehensive > 0.1) terms.reasons.push_back(comprehensive_text);
}

// Terms centred on a neutral value can lower the total as well as raise it. The order of the
// blocks sets the order of the reasons, so moving one changes the text shown.
void CandidateScoring::add_first_five_terms(const Context& d, const Board& board, Move move,
                                            const positional::HarmonicsRecord& after, Terms& terms) const {
    const double scale = d.endgame_scale;
    const double ratio = matchers_.pattern_matcher.score_move(board, move).first;
    // A ratio of 1.0 is neutral: 1.4 adds 0.06 and 0.8 takes away 0.03, before scaling.
    terms.total += (ratio - 1.0) * 0.15 * scale;
    if (ratio > 1.3) terms.reasons.emplace_back("pattern_match");

    const auto [sequence, sequence_text] = matchers_.sequence_matcher.score_move(board, move);
    terms.total += (sequence - 0.5) * 0.3 * scale;
    if (sequence > 0.7) terms.reasons.push_back(sequence_text);

    const PlanTerms plan = plan_terms(d, board, move);
    // At the neutral 0.5 this adds nothing, which is also the result without applicable plans. A
    // score of 1.0 adds 0.3 before scaling.
    terms.total += (plan.score - 0.5) * 0.6 * scale;
    if (plan.score > 0.7) terms.reasons.push_back(plan.reason);
    terms.total += plan.collaboration * scale;
    if (plan.collaboration > 0.02) terms.reasons.push_back(fmt::format("collab={:.2f}", plan.collaboration));

    if (!d.is_opening) {
        // Both harmonics records already exist, one from the context and one from the caller, so
        // nothing is analysed again here.
        const double decision = score_by_decision_formula_cached(board, move, d.position_harmonics, after);
        terms.total += decision * scale;
        if (decision > 0.05) terms.reasons.push_back(fmt::format("decision={:.2f}", decision));
    }
    // The same ratio again: placement and pattern both count.
    const double placement = placement_boost(board, move, ratio);
    terms.total += placement * scale;
    if (placement > 0.05) terms.reasons.push_back(fmt::format("placement={:.2f}", placement));

    // The guard is needed because the move's plan data and new themes are filled in only when
    // plans apply.
    const double multi_theme = d.plans.empty() ? 0.0 : multi_theme_bonus(d.plans, plan.move, plan.new_themes);
    terms.total += multi_theme * scale;
    if (multi_theme > 0.05) terms.reasons.push_back(fmt::format("multi_theme={:.2f}", multi_theme));

    add_causality_and_continuation(d, board, move, terms);
}

// The plan scorers' results with the applicable plans read once per decision
// and the move's themes found once for both scorers that need them.
CandidateScoring::PlanTerms CandidateScoring::plan_terms(const Context& d, const Board& board, Move move) {
    // The defaults cancel out in the caller: 0.5 contributes zero, and the default reason stays
    // below the limit for being listed.
    if (d.plans.empty()) return PlanTerms{};
    PlanTerms terms;
    terms.move = plan_move(board, move);
    terms.new_themes = themes_after(board, move, d.player);
    std::tie(terms.score, terms.reason) = plan_score(d.plans, terms.move, terms.new_themes);
    terms.collaboration = collaboration_boost(d.plans, terms.move, board, d.player);
    return terms;
}

void CandidateScoring::add_causality_and_continuation(const Context& d, const Board& board, Move move,
                                                      Terms& terms) const {
    const double scale = d.endgame_scale;
    if (causality_matcher_) {
        // The themes and targets are lent from the context, which fills them under the same null
        // check.
        const positional::CausalityScore found =
            causality_matcher_->score_move_causality(board, move, &d.causality_themes, &d.causality_targets);
        // A boost of 0.02 becomes 0.05; the reason is listed once the raw boost exceeds 0.008.
        const double causality = found.boost * 2.5;
        terms.total += causality * scale;
        if (causality > 0.02) {
            terms.reasons.push_back(fmt::format("causality={:.2f}", causality));
            log::debug("    Causality: {}", found.reason);
        }
    }
    for (const plans::ContinuationMove& continuation : d.continuations) {
        if (continuation.move != move) continue;
        const double value = 2.0 * continuation.boost;
        terms.total += value * scale;
        terms.reasons.push_back(fmt::format("plan_cont={:.2f}", value));
        log::debug("    Plan continuation: {}", continuation.reason);
        // Only the first entry for this move counts, so a move listed twice is not rewarded twice.
        // Unlike the other terms, a match is listed whatever its size.
        break;
    }
}

}  // namespace ostrimel::handset
