/*
 * Fits the weights of a choice model by Newton's method. ChoiceData keeps the feature rows in one
 * flat array with the start of each set. From these, evaluate computes the penalised objective
 * with its gradient and Hessian, and solve turns the last two into a step. fit_conditional_logit
 * repeats this from zero weights, shortening steps that would raise the objective, until the gain
 * becomes negligible or no further progress is made.
 */
#include "learn/conditional_logit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ostrimel::learn {

// Only the start is stored; a set ends where the next begins. Three rows, begin_set and two more
// rows give starts 0 and 3, so the sets are rows 0 to 2 and 3 to 4.
void ChoiceData::begin_set() { set_start_.push_back(rows()); }

void ChoiceData::add(std::span<const double> features, bool chosen) {
    // Row i is found at i * dim_, so one row of another length would shift those after it.
    if (features.size() != dim_) throw std::invalid_argument("feature row of the wrong length");
    if (set_start_.empty()) begin_set();
    x_.insert(x_.end(), features.begin(), features.end());
    chosen_.push_back(chosen ? 1 : 0);
}

// If several rows of a set are marked, the first one counts.
long ChoiceData::chosen_row(std::size_t s) const {
    for (std::size_t i = set_begin(s); i < set_end(s); ++i)
        if (chosen_[i]) return static_cast<long>(i);
    return -1;
}

// The weights must hold at least dim() values; this is not checked.
std::vector<double> utilities(const ChoiceData& data, std::span<const double> weights) {
    std::vector<double> u(data.rows(), 0.0);
    for (std::size_t i = 0; i < data.rows(); ++i) {
        const auto x = data.row(i);
        double sum = 0.0;
        for (std::size_t j = 0; j < x.size(); ++j) sum += x[j] * weights[j];
        u[i] = sum;
    }
    return u;
}

namespace {

struct Objective {
    double value = 0.0;  // penalised negative log-likelihood
    double log_likelihood = 0.0;
    std::vector<double> gradient;
    std::vector<double> hessian;  // dim x dim, row-major
};

// Value, gradient and Hessian of the penalised negative log-likelihood.
Objective evaluate(const ChoiceData& data, const std::vector<double>& w, double l2, bool with_hessian) {
    const std::size_t d = data.dim();
    Objective o;
    o.gradient.assign(d, 0.0);
    if (with_hessian) o.hessian.assign(d * d, 0.0);
    const auto u = utilities(data, w);
    std::vector<double> p, mean(d);
    for (std::size_t s = 0; s < data.sets(); ++s) {
        const long chosen = data.chosen_row(s);
        if (chosen < 0) continue;
        const std::size_t b = data.set_begin(s), e = data.set_end(s);
        // Subtracting the largest utility keeps exp from overflowing and leaves the probabilities
        // unchanged. Utilities 1001 and 1000 become 0 and -1, giving 1 and 0.368, hence 0.731 and
        // 0.269. The set has at least its chosen row, so the maximum exists.
        const double top = *std::max_element(u.begin() + static_cast<long>(b), u.begin() + static_cast<long>(e));
        p.assign(e - b, 0.0);
        double total = 0.0;
        for (std::size_t i = b; i < e; ++i) total += p[i - b] = std::exp(u[i] - top);
        for (double& v : p) v /= total;
        // This is the logarithm of the chosen row's probability, taken from the utilities so that
        // a tiny probability does not become log(0).
        o.log_likelihood += u[static_cast<std::size_t>(chosen)] - top - std::log(total);
        std::fill(mean.begin(), mean.end(), 0.0);
        for (std::size_t i = b; i < e; ++i) {
            const auto x = data.row(i);
            for (std::size_t j = 0; j < d; ++j) mean[j] += p[i - b] * x[j];
        }
        const auto xc = data.row(static_cast<std::size_t>(chosen));
        // The gradient belongs to the negated log-likelihood, hence the mean features less the
        // chosen ones.
        for (std::size_t j = 0; j < d; ++j) o.gradient[j] -= xc[j] - mean[j];
        if (!with_hessian) continue;
        // Covariance of the features under the set's probabilities.
        for (std::size_t i = b; i < e; ++i) {
            const auto x = data.row(i);
            const double pi = p[i - b];
            // Rows of negligible probability add almost nothing to the covariance but would cost a
            // full pass over the feature pairs.
            if (pi < 1e-12) continue;
            for (std::size_t j = 0; j < d; ++j) {
                const double dj = pi * (x[j] - mean[j]);
                if (dj == 0.0) continue;
                // Only the lower triangle is summed here; it is mirrored once after the last set.
                for (std::size_t k = 0; k <= j; ++k) o.hessian[j * d + k] += dj * (x[k] - mean[k]);
            }
        }
    }
    o.value = -o.log_likelihood;
    for (std::size_t j = 0; j < d; ++j) {
        // The penalty l2 * w^2 adds 2 * l2 * w to the gradient and 2 * l2 to the Hessian's
        // diagonal. With l2 = 0.5 and w = 2 that is 2, 2 and 1.
        o.value += l2 * w[j] * w[j];
        o.gradient[j] += 2 * l2 * w[j];
    }
    if (with_hessian) {
        for (std::size_t j = 0; j < d; ++j) {
            o.hessian[j * d + j] += 2 * l2;
            for (std::size_t k = 0; k < j; ++k) o.hessian[k * d + j] = o.hessian[j * d + k];
        }
    }
    return o;
}

// Solves H x = g for a symmetric positive definite H (Cholesky); a tiny
// ridge keeps features that never vary from making it singular.
std::vector<double> solve(std::vector<double> h, std::vector<double> g, std::size_t d) {
    // Both arguments are copies: h is overwritten by its factor L and g by the solution. For rows
    // (4, 2) and (2, 3), L becomes (2, 0) and (1, 1.414), leaving the tiny ridge aside.
    for (std::size_t j = 0; j < d; ++j) h[j * d + j] += 1e-9;
    for (std::size_t j = 0; j < d; ++j) {
        double diag = h[j * d + j];
        for (std::size_t k = 0; k < j; ++k) diag -= h[j * d + k] * h[j * d + k];
        if (diag <= 0) throw std::runtime_error("the logit's Hessian is not positive definite");
        const double l = std::sqrt(diag);
        h[j * d + j] = l;
        for (std::size_t i = j + 1; i < d; ++i) {
            double v = h[i * d + j];
            for (std::size_t k = 0; k < j; ++k) v -= h[i * d + k] * h[j * d + k];
            h[i * d + j] = v / l;
        }
    }
    // Forward substitution solves L y = g, then the loop below solves the transposed system from
    // the last row up. Both read only the lower triangle.
    for (std::size_t i = 0; i < d; ++i) {
        for (std::size_t k = 0; k < i; ++k) g[i] -= h[i * d + k] * g[k];
        g[i] /= h[i * d + i];
    }
    for (std::size_t i = d; i-- > 0;) {
        for (std::size_t k = i + 1; k < d; ++k) g[i] -= h[k * d + i] * g[k];
        g[i] /= h[i * d + i];
    }
    return g;
}

}  // namespace

LogitFit fit_conditional_logit(const ChoiceData& data, double l2) {
    const std::size_t d = data.dim();
    LogitFit fit;
    fit.weights.assign(d, 0.0);
    Objective current = evaluate(data, fit.weights, l2, true);
    for (fit.iterations = 1; fit.iterations <= 50; ++fit.iterations) {
        const auto step = solve(current.hessian, current.gradient, d);
        // Backtracking keeps every step a descent step.
        double scale = 1.0;
        std::vector<double> next(d);
        Objective trial;
        for (int halvings = 0; halvings < 30; ++halvings, scale /= 2) {
            for (std::size_t j = 0; j < d; ++j) next[j] = fit.weights[j] - scale * step[j];
            // The Hessian is computed with each trial because an accepted trial becomes the
            // current point and feeds the next solve directly.
            trial = evaluate(data, next, l2, true);
            if (trial.value <= current.value) break;
        }
        const double gain = current.value - trial.value;
        // No tried scale got down to the current value, so the last accepted weights stay and
        // converged remains false.
        if (trial.value > current.value) break;
        fit.weights = next;
        current = std::move(trial);
        // The threshold is relative for large objectives and absolute below 1: at a value of 5000
        // a gain under 0.000005 ends the fit.
        if (gain < 1e-9 * std::max(1.0, std::abs(current.value))) {
            fit.converged = true;
            break;
        }
    }
    fit.log_likelihood = current.log_likelihood;
    return fit;
}

}  // namespace ostrimel::learn
