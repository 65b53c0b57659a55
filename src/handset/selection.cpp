/*
 * Chooses the move to play from candidates that carry an engine evaluation and a style score.
 * select_move drops rejected candidates, then those that lose too much against the first one left,
 * then in the opening and endgame the less stylish, and ranks the rest by a blend of style and
 * evaluation. A check for stalemate and mate in one, and after it an optional pawn adviser, can
 * still replace the top choice. The filters keep the caller's order, and the first valid candidate
 * passes the loss filter, so the list is never empty from there on.
 */
#include "handset/selection.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "handset/eval_thresholds.h"
#include "platform/log.h"
#include "positional/classifiers.h"

namespace ostrimel::handset {

using chess::Board;
using chess::Move;
using positional::GamePhase;

namespace {

// Shallow searches misjudge quiet moves more, so they get more room.
int depth_bonus(int depth) {
    if (depth <= 6) return 20;
    if (depth <= 10) return 10;
    return 0;
}

// Opening and endgame mistakes are hard to repair, so there the threshold
// is capped instead of widened.
int phase_threshold(int threshold, GamePhase phase, int bonus) {
    // The bonus raises the cap in the opening and endgame, and the threshold itself elsewhere. A
    // threshold of 61 with a bonus of 10 gives 25 in the opening, 30 in the endgame and 71
    // otherwise; a threshold of 12 stays 12 under either cap.
    switch (phase) {
        case GamePhase::OPENING:
            return std::min(threshold, 15 + bonus);
        case GamePhase::ENDGAME:
            return std::min(threshold, 20 + bonus);
        default:
            return threshold + bonus;
    }
}

double min_style_for_depth(int depth) {
    if (depth <= 6) return 0.35;
    if (depth <= 10) return 0.45;
    return 0.55;
}

// Shallow evaluations say less, so style gets more weight, up to a cap. The cap also lowers a
// weight that was higher to begin with: at depth 6, 0.5 becomes 0.7 but 0.9 becomes 0.8.
double effective_style_weight(double style_weight, int depth) {
    if (depth <= 6) return std::min(0.8, style_weight + 0.2);
    if (depth <= 10) return std::min(0.7, style_weight + 0.1);
    return style_weight;
}

long long loss_of(const StyledCandidate& candidate, int best) {
    // Widened before subtracting so that two extreme int evaluations cannot overflow. The loss is
    // negative for a candidate evaluated above best, which is the first valid one and not the
    // maximum.
    return static_cast<long long>(best) - candidate.eval_cp();
}

std::vector<StyledCandidate> valid_candidates(const std::vector<StyledCandidate>& candidates) {
    std::vector<StyledCandidate> valid;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(valid),
                 [](const StyledCandidate& c) { return c.style_score >= MIN_VALID_STYLE; });
    return valid;
}

// A loss equal to the threshold still passes. The first valid candidate has a loss of 0 and the
// threshold is at least 10, so the result holds at least that one; select_move relies on this when
// it takes the front.
std::vector<StyledCandidate> within_threshold(const std::vector<StyledCandidate>& valid, int best, int threshold) {
    std::vector<StyledCandidate> acceptable;
    std::copy_if(valid.begin(), valid.end(), std::back_inserter(acceptable),
                 [&](const StyledCandidate& c) { return loss_of(c, best) <= threshold; });
    return acceptable;
}

// In the opening and endgame only clearly stylish moves compete, when there
// are any; otherwise the whole acceptable list stays.
std::vector<StyledCandidate> style_filter(std::vector<StyledCandidate> acceptable, GamePhase phase, int depth) {
    if (phase != GamePhase::OPENING && phase != GamePhase::ENDGAME) return acceptable;
    const double minimum = min_style_for_depth(depth);
    std::vector<StyledCandidate> stylish;
    std::copy_if(acceptable.begin(), acceptable.end(), std::back_inserter(stylish),
                 [&](const StyledCandidate& c) { return c.style_score >= minimum; });
    if (stylish.empty()) return acceptable;
    log::debug("Style filter: {} moves above {}", stylish.size(), minimum);
    return stylish;
}

struct Ranked {
    StyledCandidate candidate;
    double combined = 0.0;
};

// Style blended with how little evaluation the move gives away, measured
// against the loss the player would still call acceptable.
std::vector<Ranked> rank_by_combined_score(const std::vector<StyledCandidate>& filtered, int best, double weight,
                                           int hard_penalty) {
    const double scale = std::max(1, hard_penalty);
    std::vector<Ranked> ranked;
    ranked.reserve(filtered.size());
    for (const auto& candidate : filtered) {
        // With a scale of 120, a loss of 30 gives a quality of 0.75; style 0.6 at weight 0.5 then
        // makes 0.675. A loss of the full scale or more counts as 0, and a move evaluated above
        // best gets more than 1.
        const double eval_quality = std::max(0.0, 1.0 - static_cast<double>(loss_of(candidate, best)) / scale);
        ranked.push_back({candidate, candidate.style_score * weight + eval_quality * (1.0 - weight)});
    }
    // Stable, so that equal scores keep the caller's order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.combined > b.combined; });
    return ranked;
}

void log_selection_lists(const std::vector<StyledCandidate>& filtered, int best, int threshold, double rate,
                         std::size_t valid_count) {
    log::info("SELECTION: best={}cp thresh={}cp devrate={:.2f} valid={} acceptable={} filtered={}", best, threshold,
              rate, valid_count, filtered.size(), filtered.size());
    log::info("  Acceptable: {}", quoted_san_list(filtered, 8));
    log::info("  Filtered:   {}", quoted_san_list(filtered, 5));
}

void log_combined_scores(const std::vector<Ranked>& ranked, double weight) {
    log::info("  Combined scores (style_w={:.2f}):", weight);
    for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) {
        const auto& [c, combined] = ranked[i];
        log::info("    {:<6} r{} {:+d}cp combined={:.3f} (style={:.3f} [{}])", c.san, c.engine_rank, c.eval_cp(),
                  combined, c.style_score, c.style_reason);
    }
}

bool allows_mate_in_one(Board& after) {
    for (const Move reply : after.legal_moves()) {
        after.push(reply);
        // The result is stored so that the reply is taken back before returning, which leaves the
        // caller's board as it came.
        const bool mate = after.is_checkmate();
        after.pop();
        if (mate) return true;
    }
    return false;
}

// A winning side must not throw the game away by stalemate or by walking
// into mate. Only the top choice is looked at, once: the one that moves up
// is trusted as it is.
void guard_top_choice(const Board& board, std::vector<Ranked>& ranked, int best) {
    if (best < SAFETY_CHECK_MIN_EVAL || ranked.size() <= 1) return;
    const StyledCandidate& top = ranked.front().candidate;
    if (!board.is_legal(top.move))
        throw std::invalid_argument(
            fmt::format("candidate {} ({}) is not legal in {}", top.san, top.move.uci(), board.fen()));
    Board after = board;
    after.push(top.move);
    // Both top and this name refer into the ranked list, so the warnings must be logged before
    // erase shifts its elements.
    const std::string& next_san = ranked[1].candidate.san;
    if (after.is_stalemate()) {
        log::warning("STALEMATE SAFETY: {} creates stalemate! Switching to {}", top.san, next_san);
        ranked.erase(ranked.begin());
        return;
    }
    // The engine's own first line is trusted even when it seems to allow mate.
    if (after.is_game_over() || top.engine_rank <= 1) return;
    if (allows_mate_in_one(after)) {
        log::warning("MATE SAFETY: {} allows mate in 1! Switching to {}", top.san, next_san);
        ranked.erase(ranked.begin());
    }
}

// When the top choice is a pawn move the player would not have made, the
// first candidate that is no pawn move or is the player's favourite pawn
// move takes its place.
std::optional<StyledCandidate> pawn_adviser_choice(const handset::PawnAdviser& adviser, const Board& board,
                                                   const std::vector<StyledCandidate>& filtered) {
    // The list must be non-empty and in ranked order, so that the first survivor is also the best
    // scored one. If the top move is itself the favourite, the search stops there and nothing
    // changes.
    const StyledCandidate& top = filtered.front();
    if (!is_pawn_move(board, top.move)) return std::nullopt;
    const auto favourite = best_fitting_pawn(adviser, board, filtered);
    if (!favourite) return std::nullopt;
    const auto survivor = std::find_if(filtered.begin(), filtered.end(), [&](const StyledCandidate& c) {
        return !is_pawn_move(board, c.move) || c.move == favourite->move;
    });
    if (survivor == filtered.end() || survivor->move == top.move) return std::nullopt;
    log::info(">>> PAWN ADVISER: {} demoted -> {} (off-style pawn)", top.san, survivor->san);
    return *survivor;
}

}  // namespace

int selection_depth(std::optional<int> depth_override) {
    return depth_override && *depth_override != 0 ? *depth_override : DEFAULT_SELECTION_DEPTH;
}

std::optional<StyledCandidate> select_move(const Board& board, const std::vector<StyledCandidate>& candidates,
                                           const SelectionInputs& inputs) {
    if (candidates.empty()) return std::nullopt;
    const auto valid = valid_candidates(candidates);
    if (valid.empty()) {
        log::warning("All moves rejected by safety filters - playing engine best");
        // Takes the first of the unfiltered list, so this is the engine's best move if the caller
        // puts that one first.
        return candidates.front();
    }

    const int depth = selection_depth(inputs.depth_override);
    const int piece_count = board.piece_count();
    const GamePhase phase = positional::get_game_phase(board);
    // Taken after the filter: if the first candidate was rejected, losses are measured from the
    // next valid one, not from a move that is out of the running.
    const int best = valid.front().eval_cp();
    const int threshold =
        phase_threshold(inputs.decision_formula.get_acceptable_threshold(best, piece_count), phase, depth_bonus(depth));
    const double rate = inputs.decision_formula.get_complexity_factor(piece_count);

    const auto filtered = style_filter(within_threshold(valid, best, threshold), phase, depth);
    log_selection_lists(filtered, best, threshold, rate, valid.size());

    const double weight = effective_style_weight(inputs.style_weight, depth);
    const int hard_penalty = handset::personality_eval_threshold(inputs.position_adaptive, phase == GamePhase::OPENING,
                                                                 phase == GamePhase::ENDGAME, false, best)
                                 .hard_penalty;
    auto ranked = rank_by_combined_score(filtered, best, weight, hard_penalty);
    log_combined_scores(ranked, weight);
    guard_top_choice(board, ranked, best);

    std::vector<StyledCandidate> finalists;
    finalists.reserve(ranked.size());
    for (auto& r : ranked) finalists.push_back(std::move(r.candidate));

    // Works on the order left by guard_top_choice. A replacement is returned at once, so the
    // adviser's own message appears in the log instead of the SELECTED line.
    if (inputs.pawn_adviser && phase != GamePhase::ENDGAME) {
        if (auto demoted_to = pawn_adviser_choice(*inputs.pawn_adviser, board, finalists)) return demoted_to;
    }
    const StyledCandidate& chosen = finalists.front();
    log::info(">>> SELECTED: {} r{} {:+d}cp style={:.3f} (best of {})", chosen.san, chosen.engine_rank,
              chosen.eval_cp(), chosen.style_score, finalists.size());
    return chosen;
}

// Looks at the square the move starts from, so the board must be the position before the move. A
// promotion counts as a pawn move.
bool is_pawn_move(const Board& board, Move move) { return board.piece_type_at(move.from()) == chess::PieceType::Pawn; }

std::optional<StyledCandidate> best_fitting_pawn(const handset::PawnAdviser& adviser, const Board& board,
                                                 const std::vector<StyledCandidate>& candidates) {
    const auto heat = adviser.advise(board);
    const bool mirrored = board.turn() == chess::Color::Black;
    std::optional<StyledCandidate> winner;
    // Starting at 0 with a strict comparison means that a square without positive heat never wins,
    // and equal heat goes to the earlier candidate.
    double winner_heat = 0.0;
    for (const auto& candidate : candidates) {
        if (!is_pawn_move(board, candidate.move)) continue;
        // The heat table is read from White's side, so Black's squares are mirrored: a pawn move
        // to e5 looks up e4.
        const chess::Square to = mirrored ? chess::flip_vertical(candidate.move.to()) : candidate.move.to();
        const double h = heat[static_cast<std::size_t>(chess::index_of(to))];
        if (h > winner_heat) {
            winner = candidate;
            winner_heat = h;
        }
    }
    return winner;
}

std::string quoted_san_list(const std::vector<StyledCandidate>& candidates, std::size_t limit) {
    std::string text = "[";
    for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("'{}'", candidates[i].san);
    }
    return text + "]";
}

// The pawn flag is tested first and overrides the type. A weight of 0.5 becomes 0.025 in a pawn
// endgame, 0.05 for rook, 0.075 for minor or queen, and 0.1 for other names, the empty one
// included.
double endgame_style_weight(double style_weight, std::string_view endgame_type, bool is_pawn_endgame) {
    double factor = 0.2;
    if (is_pawn_endgame) {
        factor = 0.05;
    } else if (endgame_type == "rook") {
        factor = 0.1;
    } else if (endgame_type == "minor" || endgame_type == "queen") {
        factor = 0.15;
    }
    return style_weight * factor;
}

}  // namespace ostrimel::handset
