// What a personality report counts over the player's moves: against the
// analysis engine's first choice in the same positions, where his pieces
// go, which kinds of move he makes, and how much evaluation his moves give
// away; each per game phase.
//
// Phases are the evaluation's (positional::get_game_phase) with its three
// middlegames taken together. Squares are seen from the player's side: in
// his games as Black the board is mirrored, so that his men always start on
// ranks 1 and 2.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "chess/board.h"
#include "positional/classifiers.h"
#include "report/move_kinds.h"

namespace ostrimel::report {

enum class ReportPhase : std::size_t { Opening, Middlegame, Endgame };
inline constexpr std::size_t REPORT_PHASES = 3;
inline constexpr std::array<ReportPhase, REPORT_PHASES> ALL_REPORT_PHASES = {
    ReportPhase::Opening, ReportPhase::Middlegame, ReportPhase::Endgame};

ReportPhase report_phase(positional::GamePhase phase);
// "opening", "middlegame" or "endgame".
std::string_view phase_name(ReportPhase phase);

// The square as the mover sees it: mirrored for Black.
chess::Square relative_square(chess::Color mover, chess::Square square);

// Evaluations beyond this are mates or lost positions: counted as this.
inline constexpr int LOSS_EVAL_CAP = 1000;
// Centipawns given away by a move scored `played` where the best line
// scores `best`, both from the mover's side: never below 0.
int loss_cp(int best, int played);

// Loss classes: 0, 1-10, 11-30, 31-100 and more than 100 cp.
inline constexpr std::size_t LOSS_CLASSES = 5;
inline constexpr std::array<int, LOSS_CLASSES - 1> LOSS_CLASS_TOPS = {0, 10, 30, 100};
std::size_t loss_class(int loss);
// "0", "1–10", ..., "> 100" (with an en dash).
std::string_view loss_class_label(std::size_t index);

// One move of the player with the engine's view of its position.
struct Observation {
    chess::Board board;  // before the move
    chess::Move played;
    chess::Move engine;  // the engine's first choice
    std::optional<chess::Move> previous;
    int best_eval_cp = 0;                 // the first line's evaluation
    std::optional<int> played_eval_cp{};  // none when the cache lacks it
};

// How far beyond the noise a difference must be to be marked: a report
// tests 23 kinds of move and 1,152 squares, so that at 99% and 99.9% about
// a quarter of a kind and one square are marked by chance alone.
inline constexpr double KIND_Z = 2.576;
inline constexpr double SQUARE_Z = 3.291;

// A count on both sides of the same positions, with the positions where
// only one of the two had it: their difference against the noise tells a
// taste from chance.
struct PairedCount {
    long his = 0;
    long engine = 0;
    long only_his = 0;
    long only_engine = 0;

    void add(bool his_side, bool engine_side);
    // True when the two differ by more than `z` standard errors of the
    // positions where only one of them had it (McNemar's sign test).
    bool beyond_noise(double z) const;
};

// Destination squares of one kind of man, relative to the player.
struct SquareMap {
    std::array<PairedCount, 64> squares{};
    long his_moves = 0;     // his moves with this kind of man
    long engine_moves = 0;  // the engine's
};

inline constexpr std::size_t PIECE_KINDS = 6;  // pawn .. king
std::size_t piece_index(chess::PieceType type);
chess::PieceType piece_of_index(std::size_t index);

struct PhaseTally {
    long positions = 0;
    long agreed = 0;  // his move was the engine's first choice
    std::array<SquareMap, PIECE_KINDS> pieces{};
    std::array<PairedCount, MOVE_KINDS> kinds{};
    std::array<long, LOSS_CLASSES> loss_classes{};
    long loss_moves = 0;  // moves whose loss is known
    long long loss_total_cp = 0;
    long loss_unknown = 0;  // his move's evaluation is not in the cache

    void add(const PhaseTally& other);
    double average_loss() const;
};

class StyleTally {
public:
    void add(const Observation& observation);
    const PhaseTally& phase(ReportPhase phase) const { return phases_[static_cast<std::size_t>(phase)]; }
    PhaseTally total() const;

private:
    std::array<PhaseTally, REPORT_PHASES> phases_{};
};

}  // namespace ostrimel::report
