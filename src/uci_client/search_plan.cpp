/*
 * Divides a node budget between two search stages and joins their moves into one list without
 * duplicating the leading move.
 */
#include "uci_client/search_plan.h"

#include <algorithm>
#include <cmath>

namespace ostrimel::uci_client {

long long SearchPlan::deep_nodes(long long nodes) const {
    if (!two_stage()) return nodes;
    return std::max(1LL, static_cast<long long>(std::llround(static_cast<double>(nodes) * deep_share)));
}

long long SearchPlan::wide_nodes(long long nodes) const {
    if (!two_stage()) return nodes;
    // The rest after the deep stage, not a second rounding: 1000 nodes at a share of 0.7 give 700
    // and 300. The floor of one lets tiny budgets overrun: 1 node gives 1 and 1.
    return std::max(1LL, nodes - deep_nodes(nodes));
}

std::vector<SearchMove> merge_stages(const std::vector<SearchMove>& deep, const std::vector<SearchMove>& wide) {
    std::vector<SearchMove> merged;
    if (!deep.empty()) {
        const auto same =
            std::find_if(wide.begin(), wide.end(), [&](const SearchMove& m) { return m.move == deep.front().move; });
        // A wide line without a score never displaces the deep one.
        merged.push_back(same != wide.end() && same->score ? *same : deep.front());
    }
    for (const SearchMove& line : wide) {
        if (!merged.empty() && line.move == merged.front().move) continue;
        merged.push_back(line);
    }
    for (std::size_t i = 0; i < merged.size(); ++i) merged[i].multipv = static_cast<long long>(i) + 1;
    return merged;
}

}  // namespace ostrimel::uci_client
