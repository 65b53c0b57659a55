// The verification search: when the selection picked a move other than the
// engine's best and the two evaluations differ noticeably, the analysis
// engine searches the position once more at a fixed depth with one line. If
// the selected move's score falls too far short of that search's best score,
// the search's move is played instead.
//
// Runs on the search thread, in the same conversation as the candidate
// search and after it has ended. Never throws: a failed conversation is
// logged ("VERIFY ERROR: ..."), MultiPV is set back to 10 where possible,
// and the selected move is played.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "decision/candidate.h"
#include "uci_client/connection.h"

namespace ostrimel::handset {

// The candidates of a decision, as the analysis engine gave them.
using decision::MoveCandidate;

// Below this clock value there is no time for a second search.
inline constexpr long long VERIFY_MIN_TIME_LEFT_MS = 15000;
// Evaluations this close need no second opinion.
inline constexpr int VERIFY_MAX_SKIPPED_GAP_CP = 30;
inline constexpr int VERIFY_DEPTH = 10;
inline constexpr double VERIFY_WAIT_SECONDS = 8.0;
// A selected move that falls more than this short is replaced.
inline constexpr long long VERIFY_MAX_LOSS_CP = 150;

// What the verification search reported: the last "bestmove" with a move and
// the last centipawn score of an "info" line. Mate scores are not read.
struct VerificationReply {
    std::optional<std::string> move;  // UCI text, not yet checked
    std::optional<long long> score_cp;
    friend bool operator==(const VerificationReply&, const VerificationReply&) = default;
};

// Throws std::out_of_range for a centipawn score too large to hold.
VerificationReply read_verification_reply(const std::vector<std::string>& lines);

// A node-limited decision verifies with this share of its node count
// instead of the fixed depth, so that it stays as repeatable as its search.
inline constexpr long long VERIFY_NODE_DIVISOR = 4;

// The move to play: the selected candidate's move or the verification
// search's move. `nodes` is the decision's node limit, when it has one.
chess::Move verify_move_safety(uci_client::Connection& client, const chess::Board& board, const MoveCandidate& selected,
                               const MoveCandidate& engine_best, long long time_left_ms,
                               std::optional<long long> nodes = std::nullopt);

}  // namespace ostrimel::handset
