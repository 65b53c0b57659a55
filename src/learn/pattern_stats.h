// The patterns document: where each kind of piece goes and which types of
// move the player makes (overall and per phase), as his rate against the
// alternatives' (knowledge/pattern_matcher.h reads it).
#pragma once

#include <map>
#include <string>

#include "learn/label_rates.h"
#include "learn/player_move.h"

namespace ostrimel::learn {

class PatternStats {
public:
    void add(const PlayerMove& pm);
    Json document() const;

private:
    std::map<std::string, LabelRates> squares_by_piece_;
    std::map<std::string, LabelRates> types_by_phase_;
    LabelRates types_;
};

}  // namespace ostrimel::learn
