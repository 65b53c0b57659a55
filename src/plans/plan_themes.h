// The chess knowledge behind the plan memory's ten themes: a validator (does
// the plan still make sense on this board?), a completion test (has it
// reached its goal?) and a continuation generator (which legal moves carry
// it forward, with what boost?). The validators, generators and the board
// tests they share are in detail/plan_themes.h; the memory reaches them
// through the tables here.
//
// Contracts:
// - Pure functions of the board; none changes it (trial moves are made on
//   copies).
// - Validators and completion tests judge an explicit side S, the side that
//   pursues the plan. Generators judge the side to move of their board,
//   which is the plan side (they are asked before the engine's move).
// - Generators return proposals in the order of the given moves and, for
//   one move, in the order of their rules; `base_boost` is the memory's
//   continuation boost.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "chess/board.h"

namespace ostrimel::plans {

struct ActivePlan;

// One move proposed by a generator.
struct ContinuationProposal {
    chess::Move move;
    double boost = 0.0;
    std::string reason;

    friend bool operator==(const ContinuationProposal&, const ContinuationProposal&) = default;
};

using ThemeValidator = bool (*)(const chess::Board& board, chess::Color side);
using ContinuationGenerator = std::vector<ContinuationProposal> (*)(const chess::Board& board,
                                                                    std::span<const chess::Move> legal_moves,
                                                                    const ActivePlan& plan, double base_boost);

// The tables the plan memory looks themes up in; both hold the same ten themes.
std::map<std::string, ThemeValidator> default_theme_validators();
std::map<std::string, ContinuationGenerator> default_theme_continuations();

// Whether the plan reached its goal on the board, judged for `side`.
bool check_plan_completed_for(const ActivePlan& plan, const chess::Board& board, chess::Color side);

// The legal moves a generator weighs, and what it proposes.
using Moves = std::span<const chess::Move>;
using Proposals = std::vector<ContinuationProposal>;

}  // namespace ostrimel::plans
