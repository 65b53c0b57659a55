// How a candidate move relates to the player's plans that fit the position:
// the plan's themes it brings about, the squares and key moves the plan
// names, and the piece collaborations it describes.
#include <algorithm>

#include <fmt/format.h>

#include "handset/candidate_scoring.h"
#include "handset/plan_view.h"
#include "platform/log.h"

namespace ostrimel::handset {

namespace {

using chess::Board;
using chess::Color;
using chess::Move;
using chess::PieceType;

// Counts the plan's themes that also appear in the position after the move. A theme that was
// already there before the move counts as well, since only the later position is looked at.
int shared_theme_count(const PlanView& plan, const std::vector<std::string>& new_themes) {
    // theme_names holds each name once, so a theme present twice after the
    // move still counts once.
    return static_cast<int>(std::count_if(plan.theme_names.begin(), plan.theme_names.end(), [&](const std::string& n) {
        return std::find(new_themes.begin(), new_themes.end(), n) != new_themes.end();
    }));
}

bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

constexpr PieceType PIECE_TYPES[] = {PieceType::Pawn, PieceType::Knight, PieceType::Bishop,
                                     PieceType::Rook, PieceType::Queen,  PieceType::King};

// An unknown name gives nullopt, and collaboration_boost then takes that entry for neither the
// moving piece nor a partner.
std::optional<PieceType> piece_type_named(std::string_view name) {
    for (const PieceType t : PIECE_TYPES)
        if (chess::piece_type_name(t) == name) return t;
    return std::nullopt;
}

}  // namespace

// `board` must be the position before the move: both the SAN and the piece on the origin square
// are read from it. A promoting pawn therefore counts as a pawn.
PlanMove plan_move(const Board& board, Move move) {
    return PlanMove{board.san(move), chess::square_name(move.to()), board.piece_type_at(move.from())};
}

// After the push it is the opponent's turn, so `player` is passed on explicitly instead of being
// taken from the side to move.
std::vector<std::string> themes_after(const Board& board, Move move, Color player) {
    Board after = board;
    after.push(move);
    return knowledge::PlanMatcher::get_active_themes(after, player);
}

// Each plan is scored on its own and the best one wins; plans do not add up. The result lies
// between 0.5, which is neutral, and 1.0.
std::pair<double, std::string> plan_score(const std::vector<PlanView>& plans, const PlanMove& move,
                                          const std::vector<std::string>& new_themes) {
    double best = 0.5;
    std::string best_reason = "no_plan_match";
    for (const PlanView& plan : plans) {
        const int advancement = shared_theme_count(plan, new_themes);
        double move_score = 0.5;
        std::string reason = "no_plan_match";
        if (advancement > 0) {
            // Two shared themes in a plan with plan_score 0.5 give 0.5 + 0.3 + 0.1 = 0.9. Without
            // a shared theme the plan's own score plays no part.
            move_score = 0.5 + 0.15 * advancement + 0.2 * plan.plan_score;
            reason = fmt::format("plan:{}", first_characters(plan.name, 20));
        }
        double square_bonus = 0.0;
        for (const PlanThemeObject& theme : plan.theme_objects) {
            if (!contains(theme.squares, move.destination)) continue;
            // The largest bonus is kept, not the sum, however many themes name the square. A plain
            // hit leaves the reason alone, so a score of 0.6 can carry "no_plan_match".
            square_bonus = std::max(square_bonus, 0.1);
            if (theme.primary_piece != 0 && theme.primary_piece == chess::index_of(move.piece)) {
                square_bonus = std::max(square_bonus, 0.15);
                reason = fmt::format("plan_sq:{}@{}", first_characters(theme.theme, 12), move.destination);
            }
        }
        move_score = move_score + square_bonus;
        // The comparison uses the sum before the cap. On equal scores the earlier plan keeps its
        // reason, but once best is 1.0 a later plan with a sum of 1.05 still replaces it.
        if (move_score > best) {
            best = std::min(1.0, move_score);
            best_reason = reason;
        }
        // The texts must be equal, so the plan has to spell the move as board.san does. A match
        // lifts the score to at least 0.9 and takes over the reason even when best was already
        // higher.
        if (plan.achievement_move && *plan.achievement_move == move.san) {
            best = std::max(best, 0.9);
            best_reason = fmt::format("achievement:{}", first_characters(plan.achievement, 20));
        }
    }
    return {best, best_reason};
}

// Adds up over all plans, unlike plan_score: 0.1 for a full match and 0.04 for the square alone.
// One of each makes 0.14, which is cut to 0.12.
double collaboration_boost(const std::vector<PlanView>& plans, const PlanMove& move, const Board& board, Color player) {
    const std::string_view moving = chess::piece_type_name(move.piece);
    double total = 0.0;
    for (const PlanView& plan : plans) {
        for (const PlanCollaboration& collaboration : plan.collaborations) {
            if (!contains(collaboration.convergence_squares, move.destination)) continue;
            bool role_match = false;
            bool partner_exists = false;
            for (const std::string& piece : collaboration.piece_names) {
                if (piece == moving) {
                    // A name equal to the moving piece's fills only the role, so two rooks listed
                    // together do not make each other partners. A partner need only be on the
                    // board before the move, wherever it stands.
                    role_match = true;
                } else if (const auto type = piece_type_named(piece); type && board.pieces(*type, player) != 0) {
                    partner_exists = true;
                }
            }
            total = total + (role_match && partner_exists ? 0.1 : 0.04);
            // Nothing is ever subtracted, so the remaining plans cannot change the result once the
            // cap is reached.
            if (total >= 0.12) return 0.12;
        }
    }
    return std::min(0.12, total);
}

double multi_theme_bonus(const std::vector<PlanView>& plans, const PlanMove& move,
                         const std::vector<std::string>& new_themes) {
    int overlap = 0;
    // Takes the best single plan: two plans sharing two themes each give an overlap of 2 and 0.05,
    // not 4 and 0.15.
    for (const PlanView& plan : plans) overlap = std::max(overlap, shared_theme_count(plan, new_themes));
    if (overlap >= 3) {
        log::debug("Multi-theme bonus: {} +0.15 ({} themes)", move.san, overlap);
        return 0.15;
    }
    return overlap == 2 ? 0.05 : 0.0;
}

// The views are read again on each call. Code that scores many candidates can call read_plan_views
// once and pass the result to plan_score.
std::pair<double, std::string> CandidateScoring::score_plan_cached(const Board& board, Move move, Color player,
                                                                   const std::vector<knowledge::ScoredPlan>& plans) {
    // The same neutral 0.5 as for plans that do not match, told apart by the reason. Returning
    // here also saves playing the move on a copy of the board.
    if (plans.empty()) return {0.5, "no_applicable_plans"};
    const std::vector<PlanView> views = read_plan_views(plans);
    return plan_score(views, plan_move(board, move), themes_after(board, move, player));
}

double CandidateScoring::score_collaboration(const Board& board, Move move, Color player,
                                             const std::vector<knowledge::ScoredPlan>& plans) {
    if (plans.empty()) return 0.0;
    // Needs no themes, so the move is not played out here; the partner pieces are looked up on the
    // current board.
    return collaboration_boost(read_plan_views(plans), plan_move(board, move), board, player);
}

double CandidateScoring::score_strategic_plan_multi_theme(const Board& board, Move move, Color player,
                                                          const std::vector<knowledge::ScoredPlan>& plans) {
    if (plans.empty()) return 0.0;
    return multi_theme_bonus(read_plan_views(plans), plan_move(board, move), themes_after(board, move, player));
}

}  // namespace ostrimel::handset
