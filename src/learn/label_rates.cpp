/*
 * Counts become preference ratios here, where 1 means chosen as often as offered. Callers must
 * also report each position through count_position, because both rates divide by its totals.
 */
#include "learn/label_rates.h"

namespace ostrimel::learn {

long LabelRates::chosen(const std::string& label) const {
    const auto it = chosen_.find(label);
    return it == chosen_.end() ? 0 : it->second;
}

// With 12 choices in 40 positions and 120 of 1200 offered moves, 4 choices were expected; a prior
// of 10 gives (12 + 10) / (4 + 10), about 1.57.
std::optional<double> LabelRates::shrunk_ratio(const std::string& label, double prior_moves) const {
    const auto offered = offered_.find(label);
    const long chosen_count = chosen(label);
    if (offered == offered_.end() || chosen_count == 0 || positions_ == 0) return std::nullopt;
    const double expected =
        static_cast<double>(offered->second) / static_cast<double>(offered_moves_) * static_cast<double>(positions_);
    return (static_cast<double>(chosen_count) + prior_moves) / (expected + prior_moves);
}

// The same counts give 0.3 / 0.1 = 3 here, without the pull towards 1.
std::optional<double> LabelRates::ratio(const std::string& label) const {
    const auto offered = offered_.find(label);
    const long chosen_count = chosen(label);
    if (offered == offered_.end() || chosen_count == 0 || positions_ == 0) return std::nullopt;
    const double chosen_rate = static_cast<double>(chosen_count) / static_cast<double>(positions_);
    const double offered_rate = static_cast<double>(offered->second) / static_cast<double>(offered_moves_);
    return chosen_rate / offered_rate;
}

}  // namespace ostrimel::learn
