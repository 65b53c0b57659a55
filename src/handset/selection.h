// Move selection: which of the scored candidates is played. Rejected moves
// are dropped, the rest must stay within an evaluation-loss threshold of the
// best, strongly stylish moves are preferred in the opening and endgame, the
// survivors are ranked by a blend of style and evaluation, and the top choice
// is guarded against stalemating a won game, allowing mate in one, and (with
// the pawn adviser) pawn moves the player would not have made.
//
// Contracts: stateless; the board is never changed (look-ahead runs on a
// copy). Failures of the decision formula, the game phase or the pawn adviser
// are not caught here: they end the move decision.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "handset/enhanced_formula.h"
#include "handset/pawn_adviser.h"
#include "handset/scorers.h"
#include "handset/styled_candidate.h"

namespace ostrimel::handset {

// The depth the selection assumes when the interface asked for none.
inline constexpr int DEFAULT_SELECTION_DEPTH = 14;
// Style scores below this mark a candidate the scoring rejected.
inline constexpr double MIN_VALID_STYLE = 0.02;
// Below this best evaluation a stalemate or a mate in one is no reason to
// pass over the top choice.
inline constexpr int SAFETY_CHECK_MIN_EVAL = 200;

// What one selection reads from the style engine. The references must
// outlive the call; the pawn adviser is null when it is switched off or
// could not be loaded.
struct SelectionInputs {
    std::optional<int> depth_override;  // 0 counts as none
    double style_weight = 0.6;
    const handset::DecisionFormulaScorer& decision_formula;
    // The enhanced formula's adaptive values (hard-penalty threshold).
    const handset::PositionAdaptiveSacrifice& position_adaptive;
    const handset::PawnAdviser* pawn_adviser = nullptr;
};

// The depth the thresholds are tuned for: the override when set and not 0.
int selection_depth(std::optional<int> depth_override);

// One of the candidates, or no value for an empty list.
std::optional<StyledCandidate> select_move(const chess::Board& board, const std::vector<StyledCandidate>& candidates,
                                           const SelectionInputs& inputs);

// Whether the piece on the move's from-square is a pawn.
bool is_pawn_move(const chess::Board& board, chess::Move move);

// The pawn-move candidate whose destination the adviser's heat map likes
// best (strictly above 0; the earlier candidate wins a tie), or no value.
std::optional<StyledCandidate> best_fitting_pawn(const handset::PawnAdviser& adviser, const chess::Board& board,
                                                 const std::vector<StyledCandidate>& candidates);

// SANs as a bracketed list of quoted names: ['Nf3', 'e4'].
std::string quoted_san_list(const std::vector<StyledCandidate>& candidates, std::size_t limit);

// The style weight lowered for an endgame of that type (from
// positional/material.h's endgame detection).
double endgame_style_weight(double style_weight, std::string_view endgame_type, bool is_pawn_endgame);

}  // namespace ostrimel::handset
