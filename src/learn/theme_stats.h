// Statistics over the course of the player's games: the positional metrics
// his moves changed (the fixed-harmonics tendencies), the causal links
// between strategic themes, and the strategic plans of stretches in which
// he kept carrying out one theme.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "learn/player_move.h"
#include "positional/harmonics.h"

namespace ostrimel::learn {

// Per metric, how much more the player's move raised it (from his side)
// than the alternatives did on average.
class HarmonicsStats {
public:
    void add(const PlayerMove& pm);
    // The fixed-harmonics profile: per metric, his move's change against
    // the alternatives' mean change, as the metric stands (favouring White).
    Json document(const std::string& player) const;
    // The same change from his own side, magnitudes over their sum: the
    // weights of the decision formulas.
    Json weights() const;
    long positions() const { return positions_; }

private:
    std::map<std::string, double> means(const std::map<std::string, double>& sums) const;

    positional::HarmonicsEngine engine_;
    std::map<std::string, double> player_side_sums_;
    std::map<std::string, double> white_side_sums_;
    long positions_ = 0;
};

struct ThemeOptions {
    int window = 3;           // player moves, the current one included, in which a theme may follow
    int min_occurrences = 5;  // of prerequisite and follower together, for a link to be kept
    double min_lift = 1.2;    // the reader keeps only links above this
    int min_stretch = 3;      // moves carrying one theme that make a plan
    int max_gap = 2;          // player moves without the theme inside a stretch
};

class ThemeStats {
public:
    explicit ThemeStats(ThemeOptions options) : options_(options) {}
    // The engine's view of one player move, from the player's side.
    struct MoveEvals {
        std::optional<int> best;    // of the position before the move
        std::optional<int> played;  // of the move played
    };
    // One whole game at a time: links and plans look ahead in it. `evals`
    // holds one entry per player move, in order, or none without an engine.
    void add_game(const GameRecord& game, const std::vector<MoveEvals>& evals = {});

    Json causality_document() const;

    struct PlanRow {
        std::string structure_hash;
        std::string pawn_hash;
        std::string pawn_structure;
        std::string plan_json;
        friend auto operator<=>(const PlanRow&, const PlanRow&) = default;
    };
    // Each distinct row with the times it was found, sorted by structure
    // hash, then by the record's text. Kept distinct, so that the memory
    // grows with the plans found, not with the games read (a collection
    // that holds a game twice finds its plans twice).
    const std::map<PlanRow, long>& plan_rows() const { return plans_; }

private:
    struct MoveThemes {
        const Ply* ply;
        std::set<std::string> position;  // active before the move
        std::set<std::string> carried;   // carried out by the move
        MoveEvals evals;
    };
    void count_links(const std::vector<MoveThemes>& moves);
    void find_plans(const GameRecord& game, const std::vector<MoveThemes>& moves);
    PlanRow make_plan(const GameRecord& game, const std::string& theme,
                      const std::vector<const MoveThemes*>& stretch) const;

    ThemeOptions options_;
    long positions_ = 0;
    std::map<std::string, long> prerequisite_counts_;
    std::map<std::string, long> follower_counts_;
    std::map<std::pair<std::string, std::string>, long> joint_counts_;
    std::map<std::string, long> theme_counts_;
    std::map<PlanRow, long> plans_;
};

}  // namespace ostrimel::learn
