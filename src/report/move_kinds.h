// The kinds of move a personality report compares: what the player's move
// was against what the engine's first choice was in the same position.
// Built from the project's own labels (positional/classifiers.h for move
// attributes and primary types, style/candidate_features.h for the fitted
// model's features), with a reader's name and meaning for each.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>

#include "chess/board.h"

namespace ostrimel::report {

enum class MoveKind : std::size_t {
    Capture,
    Exchange,
    Recapture,
    Check,
    Sacrifice,
    Castling,
    Development,
    PawnMove,
    PawnDoublePush,
    PawnAdvanceDeep,
    FlankPawn,
    KnightOutpost,
    Fianchetto,
    RookLift,
    RookSeventh,
    QueenMove,
    KingMove,
    Retreat,
    Escape,
    IntoEnemyCamp,
    Prophylactic,
    Quiet,
    Promotion,
    Count
};

inline constexpr std::size_t MOVE_KINDS = static_cast<std::size_t>(MoveKind::Count);

struct MoveKindInfo {
    std::string_view label;    // "Capture"
    std::string_view meaning;  // one line for the legend
};

const MoveKindInfo& info(MoveKind kind);

using KindSet = std::bitset<MOVE_KINDS>;

// The kinds a legal move of the side to move belongs to. `previous` is the
// opponent's last move, when known (for recaptures).
KindSet kinds_of(const chess::Board& board, chess::Move move, std::optional<chess::Move> previous);

}  // namespace ostrimel::report
