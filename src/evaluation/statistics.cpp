/*
 * Computes match rates with their uncertainty and merges the tallies of engine runs. Tallies hold
 * raw counts and sums, so an average taken after merging weighs every move alike.
 */
#include "evaluation/statistics.h"

#include <algorithm>
#include <cmath>

namespace ostrimel::evaluation {

PairedDifference paired_difference(const std::vector<bool>& a, const std::vector<bool>& b, double z) {
    PairedDifference d;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ++d.positions;
        if (a[i] && !b[i]) ++d.only_a;
        if (b[i] && !a[i]) ++d.only_b;
    }
    if (d.positions == 0) return d;
    // For 100 positions, 12 matched only by a and 20 only by b, the difference is 0.08, the
    // variance (0.32 - 0.0064) / 100 = 0.003136, and the interval at z = 1.96 about -0.03 to 0.19.
    const double n = static_cast<double>(d.positions);
    const double discordant = static_cast<double>(d.only_a + d.only_b);
    d.difference = static_cast<double>(d.only_b - d.only_a) / n;
    // The variance of the mean of the per-position differences (each -1, 0 or 1).
    const double variance = (discordant / n - d.difference * d.difference) / n;
    // Rounding can leave a variance that should be 0 slightly negative, and its square root would
    // be NaN.
    const double half = z * std::sqrt(std::max(0.0, variance));
    d.low = d.difference - half;
    d.high = d.difference + half;
    return d;
}

Proportion wilson_interval(long long successes, long long trials, double z) {
    if (trials <= 0) return {};
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(successes) / n;
    const double z2 = z * z;
    const double denominator = 1.0 + z2 / n;
    // The centre is pulled towards one half: 0 of 10 gives an interval from 0 to about 0.28, not a
    // width of zero.
    const double centre = (p + z2 / (2.0 * n)) / denominator;
    const double half = z * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n)) / denominator;
    return {p, std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

double EngineTally::average_loss() const {
    return loss_moves == 0 ? 0.0 : static_cast<double>(loss_total_cp) / static_cast<double>(loss_moves);
}

void EngineTally::add(const EngineTally& other) {
    positions += other.positions;
    failed += other.failed;
    illegal += other.illegal;
    restarts += other.restarts;
    top1.positions += other.top1.positions;
    top1.matches += other.top1.matches;
    for (const auto& [phase, count] : other.by_phase) {
        by_phase[phase].positions += count.positions;
        by_phase[phase].matches += count.matches;
    }
    loss_moves += other.loss_moves;
    loss_total_cp += other.loss_total_cp;
    outside_reference += other.outside_reference;
    // Appended in call order, so merged answers line up with a joint position list only when the
    // tallies are added in that list's order.
    answers.insert(answers.end(), other.answers.begin(), other.answers.end());
}

}  // namespace ostrimel::evaluation
