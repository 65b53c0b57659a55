#include "handset/repetition.h"

#include "platform/log.h"

namespace ostrimel::handset {

bool would_allow_repetition(const chess::Board& board, chess::Move move, int best_eval) {
    if (best_eval < 100) return false;
    // The copy keeps the history, which the occurrence count needs.
    chess::Board after = board;
    after.push(move);
    if (!after.can_claim_draw() && after.repetition_count() < 2) return false;
    log::warning("REPETITION RISK: {} would allow draw (eval +{:.1f})", board.san(move), best_eval / 100.0);
    return true;
}

}  // namespace ostrimel::handset
