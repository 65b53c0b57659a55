// The player knowledge readers, built together from the personality
// database at start-up and looked up by the style engine under their names.
#pragma once

#include <string_view>

#include "knowledge/opening_book.h"
#include "knowledge/pattern_matcher.h"
#include "knowledge/plan_matcher.h"
#include "platform/sqlite.h"

namespace ostrimel::knowledge {

// Members in construction order, which is also the order of their log lines.
struct Matchers {
    OpeningBook opening_book;          // "opening_book"
    MovePredictor move_predictor;      // "move_predictor"
    PatternMatcher pattern_matcher;    // "pattern_matcher"
    SequenceMatcher sequence_matcher;  // "sequence_matcher"
    PlanMatcher plan_matcher;          // "plan_matcher"
};

inline constexpr std::array<std::string_view, 5> MATCHER_NAMES = {"opening_book", "move_predictor", "pattern_matcher",
                                                                  "sequence_matcher", "plan_matcher"};

// Builds the five readers over the open connection. They keep its address:
// the Database must outlive them and must not be moved meanwhile.
// A database fault (missing table or column) propagates as DatabaseError.
Matchers create_matchers_from_db(const Database& db);

}  // namespace ostrimel::knowledge
