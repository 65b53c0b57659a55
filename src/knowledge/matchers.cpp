#include "knowledge/matchers.h"

namespace ostrimel::knowledge {

Matchers create_matchers_from_db(const Database& db) {
    // A braced list evaluates its elements left to right: the readers are
    // built, and log, in the declared order.
    return Matchers{OpeningBook(db), MovePredictor(db), PatternMatcher(db), SequenceMatcher(db), PlanMatcher(db)};
}

}  // namespace ostrimel::knowledge
