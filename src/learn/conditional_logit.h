// A conditional logit: in each choice set one alternative was chosen, with
// probability proportional to exp(w . x) over the alternatives of the set.
// The weights are fitted by maximum likelihood with an L2 penalty, by
// Newton's method (a few dozen features, tens of thousands of sets: a
// fraction of a second).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ostrimel::learn {

// Alternatives as rows of `dim` features; each set a run of rows.
class ChoiceData {
public:
    explicit ChoiceData(std::size_t dim) : dim_(dim) {}

    // Starts a set; rows added next belong to it until the next set.
    void begin_set();
    // Adds one alternative of the current set.
    void add(std::span<const double> features, bool chosen);

    std::size_t dim() const { return dim_; }
    std::size_t sets() const { return set_start_.size(); }
    std::size_t rows() const { return chosen_.size(); }
    std::span<const double> row(std::size_t i) const { return {x_.data() + i * dim_, dim_}; }
    std::size_t set_begin(std::size_t s) const { return set_start_[s]; }
    std::size_t set_end(std::size_t s) const { return s + 1 < set_start_.size() ? set_start_[s + 1] : rows(); }
    // The chosen row of the set, or -1 when none of its alternatives was chosen.
    long chosen_row(std::size_t s) const;

private:
    std::size_t dim_;
    std::vector<double> x_;
    std::vector<char> chosen_;
    std::vector<std::size_t> set_start_;
};

struct LogitFit {
    std::vector<double> weights;
    double log_likelihood = 0.0;  // without the penalty
    int iterations = 0;
    bool converged = false;
};

// Maximises the log-likelihood of the chosen alternatives less
// l2 * |w|^2; sets without a chosen alternative are left out.
LogitFit fit_conditional_logit(const ChoiceData& data, double l2);

// w . x of every row.
std::vector<double> utilities(const ChoiceData& data, std::span<const double> weights);

}  // namespace ostrimel::learn
