/*
 * Turns a target rating into limits for one decision and picks a line within them.
 * strength_profile supplies a node budget, a loss tolerance and a temperature; limited_stage_nodes
 * divides the budget, eligible_lines applies the tolerance to the scores, and draw_line chooses
 * among the surviving indexes with a seed such as decision_seed makes. Nothing is stored between
 * calls.
 */
#include "decision/strength.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/hash.h"

namespace ostrimel::decision {

namespace {

// Ratings in the table must rise strictly: the lookup scans upwards and divides by the gap between
// neighbours.
struct Anchor {
    int rating;
    long long nodes;
    int max_loss_cp;
    double temperature;
};

// Placed by matches against Stockfish's own UCI_LimitStrength at 1500, 2000
// and 2500 (docs/strength.md), so that those ratings mean what
// they mean to Stockfish; 800 and 2850 are extrapolated, and the last
// anchor meets the full engine.
constexpr std::array<Anchor, 6> ANCHORS = {{
    {800, 200, 300, 3.0},
    {1500, 830, 230, 1.8},
    {2000, 7800, 115, 0.70},
    {2500, 24000, 77, 0.38},
    {2850, 150000, 40, 0.15},
    {FULL_STRENGTH_RATING, 1000000, 0, 0.0},
}};

double between(double low, double high, double t) { return low + (high - low) * t; }

// A number in [0, 1) from the 53 high bits of a seed: the same on every
// platform, unlike the standard distributions.
double unit_interval(std::uint64_t seed) { return static_cast<double>(splitmix64(seed) >> 11) * 0x1.0p-53; }

}  // namespace

StrengthProfile strength_profile(int rating) {
    // Besides returning the unlimited default, this bounds the scan below, which stops at the last
    // anchor at the latest.
    if (rating >= FULL_STRENGTH_RATING) return {};
    const int r = std::max(rating, ANCHORS.front().rating);
    std::size_t upper = 1;
    while (ANCHORS[upper].rating < r) ++upper;
    const Anchor& lo = ANCHORS[upper - 1];
    const Anchor& hi = ANCHORS[upper];
    const double t = static_cast<double>(r - lo.rating) / static_cast<double>(hi.rating - lo.rating);
    StrengthProfile profile;
    profile.limited = true;
    profile.rating = rating;
    // Interpolating logarithms makes equal rating steps multiply the nodes: 1750, halfway between
    // 830 and 7800 nodes, gets about 2544 instead of the linear 4315. Its loss limit and
    // temperature are linear, 173 and 1.25.
    profile.nodes = std::llround(
        std::exp(between(std::log(static_cast<double>(lo.nodes)), std::log(static_cast<double>(hi.nodes)), t)));
    profile.max_loss_cp = static_cast<int>(std::lround(between(lo.max_loss_cp, hi.max_loss_cp, t)));
    profile.temperature = between(lo.temperature, hi.temperature, t);
    return profile;
}

StageNodes limited_stage_nodes(const uci_client::SearchPlan& plan, long long budget) {
    if (!plan.two_stage()) {
        const long long nodes = std::max(budget, MIN_LIMITED_WIDE_NODES);
        return {nodes, nodes};
    }
    // Raising the wide stage to its floor takes nothing from the deep one, so a small budget can
    // be exceeded.
    return {plan.deep_nodes(budget), std::max(plan.wide_nodes(budget), MIN_LIMITED_WIDE_NODES)};
}

std::vector<std::size_t> eligible_lines(std::span<const uci_client::Score> scores, int max_loss_cp) {
    std::vector<std::size_t> eligible;
    if (scores.empty()) return eligible;
    const long long best = uci_client::folded_cp(scores.front());
    // A negative tolerance becomes 0, which still admits lines scoring level with the first or
    // above it.
    const long long limit = std::clamp(max_loss_cp, 0, MAX_LIMITED_LOSS_CP);
    const bool mated = scores.front().is_mate_against();
    eligible.push_back(0);
    for (std::size_t i = 1; i < scores.size(); ++i) {
        const long long eval = uci_client::folded_cp(scores[i]);
        if (best - eval > limit) continue;
        if (!mated && scores[i].is_mate_against()) continue;
        // With the first line at 250, one at 190 loses only 60 but drops below WON_CP, so it is
        // refused. Likewise, -200 is refused when the first line stands at -150.
        if (best >= WON_CP && eval < WON_CP) continue;
        if (best > -WON_CP && eval <= -WON_CP) continue;
        eligible.push_back(i);
    }
    return eligible;
}

std::uint64_t decision_seed(std::uint64_t position_key, std::uint64_t game_number) {
    // The game number is mixed before the XOR so that consecutive games differ in many bits, not
    // just the lowest.
    return splitmix64(position_key ^ splitmix64(game_number));
}

std::optional<std::size_t> draw_line(std::span<const double> utilities, std::span<const std::size_t> eligible,
                                     double temperature, std::uint64_t seed) {
    std::optional<std::size_t> best;
    for (const std::size_t i : eligible) {
        if (i < utilities.size() && (!best || utilities[i] > utilities[*best])) best = i;
    }
    if (!best || temperature <= 0.0) return best;
    std::vector<double> weights;
    double total = 0.0;
    for (const std::size_t i : eligible) {
        // Measuring from the best utility keeps exponents at or below 0, so exp cannot overflow
        // and the best weighs 1. Utilities 1.0 and 0.3 at temperature 0.7 weigh 1 and 0.37, giving
        // the best about 73%. An index without a utility gets weight 0, keeping weights aligned
        // with eligible.
        const double w = i < utilities.size() ? std::exp((utilities[i] - utilities[*best]) / temperature) : 0.0;
        weights.push_back(w);
        total += w;
    }
    double point = unit_interval(seed) * total;
    for (std::size_t k = 0; k < eligible.size(); ++k) {
        if (point < weights[k]) return eligible[k];
        point -= weights[k];
    }
    // Rounding in the subtractions can carry the point past the last weight; the best line then
    // stands in.
    return best;
}

}  // namespace ostrimel::decision
