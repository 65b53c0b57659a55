// Candidate moves from the analysis engine's MultiPV search, and how the
// interface's `go` becomes the engine's searches: a node count, a depth, the
// move's time on the clock (engine/move_time.h) or a search until `stop`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "decision/candidate.h"
#include "decision/decision_request.h"
#include "engine/move_time.h"
#include "uci_client/connection.h"
#include "uci_client/info_line.h"
#include "uci_client/search_plan.h"
#include "uci_client/staged_search.h"

namespace ostrimel::engine {

// The decision's candidates are the ones style scoring scores.
using decision::MoveCandidate;

// What the analysis engine's last MultiPV line said about a candidate's
// move, for the interface's report of the move played.
struct SearchLine {
    chess::Move move;
    uci_client::Score score;
    std::optional<int> depth;
    std::string pv;  // the moves of the variation, blank-separated

    friend bool operator==(const SearchLine&, const SearchLine&) = default;
};

// How one decision's searches are limited, from its request and the plan.
struct DecisionLimits {
    uci_client::StageLimit first;
    uci_client::SecondStage second;  // for a two-stage plan
    // The move's time on the clock (or its `movetime`); none for a node
    // count, a depth or an infinite search.
    std::optional<MoveTime> time;
    // All the searches of the decision together, each one's stop grace
    // included: the budget a hung analysis engine cannot break.
    double budget_seconds = 0.0;
};
DecisionLimits decision_limits(const decision::DecisionRequest& request, const uci_client::SearchPlan& plan);

// Candidates from collected engine lines: the MultiPV lines in rank order
// (illegal or unreadable moves skipped) with their scores as the engine gave
// them, else the bestmove with a score of 0 centipawns.
std::vector<MoveCandidate> candidates_from_lines(const chess::Board& board, const std::vector<std::string>& lines);
// The same from moves already read off a search, ranked in the given order.
std::vector<MoveCandidate> candidates_from_moves(const chess::Board& board,
                                                 const std::vector<uci_client::SearchMove>& moves);

// The last MultiPV line about every candidate's move, in candidate order;
// candidates no line is about are left out.
std::vector<SearchLine> search_lines_of(const std::vector<MoveCandidate>& candidates,
                                        const std::vector<std::string>& lines);

// The second stage of a two-stage search on the clock gets this share of
// the first stage's time, within these bounds.
inline constexpr long long WIDE_STAGE_MIN_MS = 10;
inline constexpr long long WIDE_STAGE_MAX_MS = 1000;
long long wide_stage_ms(const uci_client::SearchPlan& plan, long long deep_elapsed_ms);

// What one decision's search found: the candidates in rank order (none
// when the engine gave no usable line) and the engine's line of each.
struct CandidateSearch {
    std::vector<MoveCandidate> candidates;
    std::vector<SearchLine> lines;
};

// Asks the analysis engine for the lines of the request's position (with the
// moves that led to it) as the plan says, within the limits of the request;
// below full strength the searches get the rating's node budget
// (decision/strength.h). The engine must be ready.
CandidateSearch get_candidates(uci_client::Connection& client, const decision::DecisionRequest& request,
                               const uci_client::SearchPlan& plan, const decision::InfoCallback& info_callback);

// How the style engine greets its analysis engine.
uci_client::Greeting analysis_greeting(int threads, int hash_mb);

}  // namespace ostrimel::engine
