/*
 * Keeps a short list of plans, at most one per theme, and turns them into move suggestions for the
 * search. Activation adds or refreshes a plan. Each reported engine move then ages every held plan
 * and tests it for validity, age and completion, dropping those that ended. Between those calls
 * the continuation query runs each plan's generator and merges the proposals by move. Two tables
 * keyed by theme name supply the validators and generators, and a theme absent from either is
 * still accepted.
 */
#include "plans/plan_memory.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "positional/material.h"

namespace ostrimel::plans {

using chess::Board;
using chess::Color;
using chess::PieceType;

namespace {

// A bracketed list of quoted names, as the log has always shown them:
// ['blockade', 'king_attack'].
std::string quoted_list(const std::vector<std::string>& names) {
    // Quotes and backslashes inside a name are escaped with a backslash, and an empty list gives
    // "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '\'';
        for (char c : names[i]) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out + "]";
}

}  // namespace

std::string_view to_string(PlanStatus status) {
    switch (status) {
        case PlanStatus::ACTIVE:
            return "active";
        case PlanStatus::COMPLETED:
            return "completed";
        case PlanStatus::ABANDONED:
            return "abandoned";
        case PlanStatus::INTERRUPTED:
            return "interrupted";
    }
    // Reached only by a value outside the enumerators, since each of them returns in the switch.
    return "active";
}

nlohmann::ordered_json PlanStatusRecord::to_json() const {
    nlohmann::ordered_json record;
    record["active"] = active;
    if (active) {
        record["plan_count"] = plan_count;
        record["themes"] = themes;
    }
    return record;
}

PlanMemory::PlanMemory()
    : theme_validators_(default_theme_validators()), theme_continuations_(default_theme_continuations()) {}

void PlanMemory::activate_plan(const std::string& plan_name, const std::string& theme, const Board& board,
                               chess::Bitboard target_squares) {
    // A theme already held is refreshed in place: its name, start move, age and material baseline
    // stay as they were, so activating it again does not extend its life.
    const auto held = std::find_if(active_plans_.begin(), active_plans_.end(),
                                   [&](const ActivePlan& p) { return p.primary_theme == theme; });
    if (held != active_plans_.end()) {
        if (target_squares != 0) held->target_squares = target_squares;
        log::debug("PLAN REFRESHED: {} ({})", held->plan_name, theme);
        return;
    }
    // Room is made before the push, so the list never grows past the limit. It also means
    // displace_earliest always finds a plan to erase.
    if (static_cast<int>(active_plans_.size()) >= MAX_CONCURRENT_PLANS) displace_earliest();
    ActivePlan plan;
    plan.plan_name = plan_name;
    plan.primary_theme = theme;
    plan.started_at_move = board.fullmove_number();
    plan.target_squares = target_squares;
    // The baseline for later material checks. Being a net balance, it is not moved by even trades.
    plan.initial_material_balance = positional::material_balance_cp(board);
    active_plans_.push_back(std::move(plan));
    log::info("PLAN ACTIVATED: {} ({}) at move {}. Active themes: {}", plan_name, theme, board.fullmove_number(),
              held_themes());
}

void PlanMemory::displace_earliest() {
    // min_element keeps the first of equal starts: the plan activated first goes.
    const auto oldest = std::min_element(
        active_plans_.begin(), active_plans_.end(),
        [](const ActivePlan& a, const ActivePlan& b) { return a.started_at_move < b.started_at_move; });
    oldest->status = PlanStatus::INTERRUPTED;
    log::info("PLAN DISPLACED: {} to make room for new plan", oldest->plan_name);
    active_plans_.erase(oldest);
}

void PlanMemory::on_move_played(chess::Move /*move*/, const Board& board_after) {
    if (active_plans_.empty()) return;
    // The board is the one after the engine's move: the plan side has just moved.
    const Color side = ~board_after.turn();
    // Ended plans are only marked here and erased after the loop, because erasing inside it would
    // invalidate the iteration.
    for (ActivePlan& plan : active_plans_) {
        ++plan.moves_in_plan;
        ends_after_move(plan, board_after, side);
    }
    std::erase_if(active_plans_, [](const ActivePlan& p) { return p.status != PlanStatus::ACTIVE; });
}

void PlanMemory::ends_after_move(ActivePlan& plan, const Board& board, Color side) const {
    if (!is_valid(plan, board, side)) {
        // is_valid returns only a bool, so the material test is repeated to name the reason in the
        // log.
        const bool material_changed =
            std::abs(positional::material_balance_cp(board) - plan.initial_material_balance) > MAX_MATERIAL_CHANGE;
        plan.status = PlanStatus::ABANDONED;
        log::info("PLAN ABANDONED: {} - {}", plan.plan_name, material_changed ? "material_change" : "position_changed");
        return;
    }
    // The age test comes before the completion test: with a limit of 8, a plan that reaches its
    // goal on the ninth move is logged as abandoned, not completed.
    if (plan.moves_in_plan > plan.max_plan_duration) {
        plan.status = PlanStatus::ABANDONED;
        log::info("PLAN ABANDONED: {} - max_duration_exceeded", plan.plan_name);
        return;
    }
    if (check_plan_completed_for(plan, board, side)) {
        plan.status = PlanStatus::COMPLETED;
        log::info("PLAN COMPLETED: {} after {} moves", plan.plan_name, plan.moves_in_plan);
    }
}

bool PlanMemory::is_valid(const ActivePlan& plan, const Board& board, Color side) const {
    // Exactly 250 still passes: from a baseline of 100, a balance of -150 is kept and -151 ends
    // the plan.
    if (std::abs(positional::material_balance_cp(board) - plan.initial_material_balance) > MAX_MATERIAL_CHANGE)
        return false;
    const auto validator = theme_validators_.find(plan.primary_theme);
    if (validator != theme_validators_.end()) return validator->second(board, side);
    // Without a validator only age counts. The move was counted before this check, so with a limit
    // of 8 such a plan ends on its eighth move, one earlier than a validated plan could.
    return plan.moves_in_plan < plan.max_plan_duration;
}

std::vector<ContinuationMove> PlanMemory::get_continuation_moves(const Board& board,
                                                                 std::span<const chess::Move> legal_moves) const {
    std::vector<ContinuationMove> result;
    if (active_plans_.empty()) return result;
    for (const ActivePlan& plan : active_plans_) {
        const auto generator = theme_continuations_.find(plan.primary_theme);
        if (generator == theme_continuations_.end()) continue;
        for (const ContinuationProposal& p : generator->second(board, legal_moves, plan, continuation_boost_)) {
            const std::string label = fmt::format("{}:{}", plan.primary_theme, p.reason);
            const auto entry =
                std::find_if(result.begin(), result.end(), [&](const ContinuationMove& c) { return c.move == p.move; });
            if (entry == result.end()) {
                result.push_back(ContinuationMove{p.move, p.boost, label});
            } else {
                // The first proposal counts in full and each later one by half, up to the cap.
                // Three proposals of 0.35 give 0.35, then 0.525, then 0.6 instead of 0.7.
                entry->boost = std::min(MAX_COMBINED_BOOST, entry->boost + p.boost / 2.0);
                entry->reason += "+" + label;
            }
        }
    }
    // The level is checked first so that the theme list is not built when debug logging is off.
    if (!result.empty() && log::enabled(log::Level::Debug))
        log::debug("Plan continuations: {} moves from themes {}", result.size(), held_themes());
    return result;
}

PlanStatusRecord PlanMemory::get_plan_status() const {
    PlanStatusRecord record;
    if (active_plans_.empty()) return record;
    record.active = true;
    record.plan_count = static_cast<int>(active_plans_.size());
    for (const ActivePlan& plan : active_plans_) record.themes.push_back(plan.primary_theme);
    return record;
}

std::string PlanMemory::held_themes() const {
    std::vector<std::string> themes;
    for (const ActivePlan& plan : active_plans_) themes.push_back(plan.primary_theme);
    return quoted_list(themes);
}

}  // namespace ostrimel::plans
