// The rule documents: the move labels of positional/classifiers.h on the
// player's moves against the alternatives', as style rules (all
// positions), database rules (positions past the book) and the
// comprehensive rules keyed by situation.
#pragma once

#include <map>
#include <string>

#include "learn/label_rates.h"
#include "learn/player_move.h"

namespace ostrimel::learn {

class RuleStats {
public:
    RuleStats(int book_plies, int min_count) : book_plies_(book_plies), min_count_(min_count) {}
    void add(const PlayerMove& pm);
    Json style_rules() const;
    Json db_style_rules() const;
    Json comprehensive_style() const;
    // Rate of quiet moves among the player's against the alternatives'.
    double quiet_move_pref() const;

private:
    int book_plies_;
    int min_count_;
    LabelRates all_;
    LabelRates past_book_;
    std::map<std::string, LabelRates> by_situation_;
};

}  // namespace ostrimel::learn
