// The pictures of a personality report, each one SVG element: the piece-
// square boards, the move-kind bars, the loss classes, the fitted weights
// and the held-out fidelity. Their scales are fixed, not fitted to the
// figures, so that two reports side by side can be read against each other.
#pragma once

#include <string>
#include <string_view>

#include "fitted/fitted_model.h"
#include "report/fidelity.h"
#include "report/style_tally.h"

namespace ostrimel::report {

// A board's colours reach full strength at this difference between his
// moves and the engine's to a square, per 1,000 of his moves in the phase.
inline constexpr double HEAT_SCALE_PER_MILLE = 8.0;
// The move-kind differences reach the end of their bar at this many points.
inline constexpr double KIND_SCALE_POINTS = 6.0;
// The fitted weights reach the end of their bar at this value.
inline constexpr double WEIGHT_SCALE = 2.0;
// The fidelity differences reach the end of their bar at this many points.
inline constexpr double FIDELITY_SCALE_POINTS = 12.0;

// A reader's name for a feature of the fitted model.
std::string_view feature_label(fitted::CandidateFeature feature);

// One board: where one kind of man went, his moves minus the engine's, in a
// phase of `positions` moves. `caption` names it for screen readers.
std::string heat_board(const SquareMap& map, long positions, std::string_view caption);
// The colour scale of the boards.
std::string heat_legend();

// His rate of each kind of move against the engine's, most preferred first.
std::string kinds_chart(const PhaseTally& tally);

// The share of his moves in each loss class, per phase and over all.
std::string loss_chart(const StyleTally& style);

std::string weights_chart(const fitted::FittedModel& model);

// Each setting against the first, per phase, with its 95% interval; empty
// when the replay has no paired figures.
std::string fidelity_chart(const Fidelity& fidelity);

}  // namespace ostrimel::report
