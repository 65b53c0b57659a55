// Chosen against offered: how often a label was on the player's move,
// divided by how often it was on the alternatives of the same positions.
// The pattern and rule collectors keep one per table.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ostrimel::learn {

class LabelRates {
public:
    void add_chosen(const std::string& label) { ++chosen_[label]; }
    void add_offered(const std::string& label) { ++offered_[label]; }
    void count_position(int alternatives) {
        ++positions_;
        offered_moves_ += alternatives;
    }
    long positions() const { return positions_; }
    long chosen(const std::string& label) const;
    // The ratio, or no value when the label was never offered or never chosen.
    std::optional<double> ratio(const std::string& label) const;
    // The ratio with `prior_moves` more of the player's moves counted at
    // the baseline's rate, which pulls a ratio from few moves towards 1.
    std::optional<double> shrunk_ratio(const std::string& label, double prior_moves) const;
    const std::map<std::string, long>& chosen_counts() const { return chosen_; }

private:
    std::map<std::string, long> chosen_;
    std::map<std::string, long> offered_;
    long positions_ = 0;
    long offered_moves_ = 0;
};

}  // namespace ostrimel::learn
