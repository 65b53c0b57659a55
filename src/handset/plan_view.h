// The members of the player's plan records that the plan, collaboration and
// plan-theme terms read, checked once per decision instead of once per
// candidate and scorer.
//
// Contracts:
// - A member of the wrong form (a text where an array belongs, a theme
//   object without "theme", ...) throws knowledge::MalformedDocument, as the
//   plan matcher does for the members it reads; null counts as absent.
// - Elements of a square or piece list that are not texts never match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/board.h"
#include "knowledge/plan_matcher.h"

namespace ostrimel::handset {

struct PlanThemeObject {
    std::string theme;  // "" when absent
    std::vector<std::string> squares;
    double primary_piece = 0;  // piece-type code; 0 means none
};

struct PlanCollaboration {
    std::vector<std::string> convergence_squares;
    // The piece name of every `pieces` entry of at least two elements.
    std::vector<std::string> piece_names;
};

struct PlanView {
    double plan_score = 0;
    std::string name = "unknown";
    std::vector<std::string> theme_names;  // distinct
    std::vector<PlanThemeObject> theme_objects;
    std::optional<std::string> achievement_move;
    std::string achievement;
    std::vector<PlanCollaboration> collaborations;
};

std::vector<PlanView> read_plan_views(const std::vector<knowledge::ScoredPlan>& plans);

// What the plan terms need to know of one candidate move.
struct PlanMove {
    std::string san;
    std::string destination;
    chess::PieceType piece = chess::PieceType::None;
};

PlanMove plan_move(const chess::Board& board, chess::Move move);
// The themes the position after `move` shows for `player`.
std::vector<std::string> themes_after(const chess::Board& board, chess::Move move, chess::Color player);

std::pair<double, std::string> plan_score(const std::vector<PlanView>& plans, const PlanMove& move,
                                          const std::vector<std::string>& new_themes);
double collaboration_boost(const std::vector<PlanView>& plans, const PlanMove& move, const chess::Board& board,
                           chess::Color player);
// Logs its DEBUG line with the move's SAN.
double multi_theme_bonus(const std::vector<PlanView>& plans, const PlanMove& move,
                         const std::vector<std::string>& new_themes);

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace ostrimel::handset
