// The plan memory: the strategic plans the engine pursues across its moves
// (at most three, one per primary theme), aged and checked after each of its
// moves, and the continuation moves that carry them forward.
//
// Contracts:
// - Used by the search thread only; the front end replaces the whole object
//   on ucinewgame, while no search runs.
// - Plans enter only through activate_plan. A plan leaves the memory the
//   moment it stops being ACTIVE and is not kept anywhere afterwards.
// - The board given to on_move_played is the one after the engine's move,
//   so the plan side is the side that just moved; get_continuation_moves
//   gets the board before the engine's move, with the plan side to move.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chess/board.h"
#include "plans/plan_themes.h"

namespace ostrimel::plans {

enum class PlanStatus { ACTIVE, COMPLETED, ABANDONED, INTERRUPTED };

// "active", "completed", "abandoned", "interrupted".
std::string_view to_string(PlanStatus status);

struct ActivePlan {
    std::string plan_name;
    std::string primary_theme;
    int started_at_move = 1;  // full-move number at activation
    int moves_in_plan = 0;    // engine moves reported since activation
    int max_plan_duration = 8;
    chess::Bitboard target_squares = 0;  // pressed by the "blockade" continuations
    PlanStatus status = PlanStatus::ACTIVE;
    int initial_material_balance = 0;  // centipawns, White's minus Black's (positional::material_balance_cp)
};

// What get_plan_status reports; plan_count and themes mean something only
// while a plan is held.
struct PlanStatusRecord {
    bool active = false;
    int plan_count = 0;
    std::vector<std::string> themes;

    // {"active": false}, or {"active": true, "plan_count": n, "themes": [...]}.
    nlohmann::ordered_json to_json() const;
};

// One move that carries the held plans forward: its combined boost and the
// "{theme}:{reason}" labels joined by "+".
struct ContinuationMove {
    chess::Move move;
    double boost = 0.0;
    std::string reason;

    friend bool operator==(const ContinuationMove&, const ContinuationMove&) = default;
};

class PlanMemory {
public:
    static constexpr int MAX_CONCURRENT_PLANS = 3;
    // A change of material beyond this means the position the plan was made
    // for is gone.
    static constexpr int MAX_MATERIAL_CHANGE = 250;
    // Several proposals for one move add up only to this.
    static constexpr double MAX_COMBINED_BOOST = 0.6;

    PlanMemory();

    // Starts a plan, or refreshes the held plan of the same theme (new
    // target squares replace the old ones only when not empty). A fourth
    // theme displaces the plan that started earliest.
    void activate_plan(const std::string& plan_name, const std::string& theme, const chess::Board& board,
                       chess::Bitboard target_squares = 0);
    // Ages, checks and ends the held plans after an engine move; only the
    // board (after the move) is used.
    void on_move_played(chess::Move move, const chess::Board& board_after);
    // At most one entry per move, in the order the moves were first proposed.
    std::vector<ContinuationMove> get_continuation_moves(const chess::Board& board,
                                                         std::span<const chess::Move> legal_moves) const;
    std::vector<ContinuationMove> get_continuation_moves(const chess::Board& board,
                                                         const chess::MoveList& legal_moves) const {
        return get_continuation_moves(board, std::span<const chess::Move>(legal_moves.begin(), legal_moves.end()));
    }
    PlanStatusRecord get_plan_status() const;

    const std::vector<ActivePlan>& active_plans() const { return active_plans_; }
    double continuation_boost() const { return continuation_boost_; }
    const std::map<std::string, ThemeValidator>& theme_validators() const { return theme_validators_; }
    const std::map<std::string, ContinuationGenerator>& theme_continuations() const { return theme_continuations_; }

private:
    bool is_valid(const ActivePlan& plan, const chess::Board& board, chess::Color side) const;
    // Moves the plan out of ACTIVE when it is invalid, too old or complete,
    // logging why.
    void ends_after_move(ActivePlan& plan, const chess::Board& board, chess::Color side) const;
    void displace_earliest();
    std::string held_themes() const;

    std::vector<ActivePlan> active_plans_;
    double continuation_boost_ = 0.35;
    std::map<std::string, ThemeValidator> theme_validators_;
    std::map<std::string, ContinuationGenerator> theme_continuations_;
};

}  // namespace ostrimel::plans
