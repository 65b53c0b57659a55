// How one decision's search budget is spent on the analysis engine. Many
// lines at once cost the search depth: the first line of a ten-line search
// matches a strong player's move less often than a one-line search of the
// same budget. A two-stage plan first searches a few lines with most of the
// budget, then many lines with the rest while the engine's hash is still
// warm; the first stage's best move leads the candidates and the second
// stage's lines follow it.
#pragma once

#include <vector>

#include "uci_client/search.h"

namespace ostrimel::uci_client {

// The lines a decision's candidates come from: the analysis engine's
// MultiPV setting between searches.
inline constexpr int MULTI_PV = 10;

struct SearchPlan {
    int deep_multipv = 1;
    double deep_share = 1.0;  // of the budget; 1: one search of wide_multipv lines
    int wide_multipv = 10;

    bool two_stage() const { return deep_share < 1.0; }
    // The budget of each stage from a node budget; the second never below one node.
    long long deep_nodes(long long nodes) const;
    long long wide_nodes(long long nodes) const;
    friend bool operator==(const SearchPlan&, const SearchPlan&) = default;
};

// The candidates of a two-stage search: the deep stage's first move, scored
// by the wide stage when that stage has a line for it (the same hash, a
// fresher view of the whole position), then the wide stage's other moves in
// their order. Numbered 1, 2, ... in that order. Either stage may be empty.
std::vector<SearchMove> merge_stages(const std::vector<SearchMove>& deep, const std::vector<SearchMove>& wide);

}  // namespace ostrimel::uci_client
