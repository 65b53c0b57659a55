// Candidate moves from the analysis engine's MultiPV search, and how the
// interface's time control becomes the engine's search command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "decision/decision_request.h"
#include "decision/candidate.h"
#include "uci_client/connection.h"
#include "uci_client/info_line.h"
#include "uci_client/search_plan.h"

namespace ostrimel::engine {

// The decision's candidates are the ones style scoring scores.
using decision::MoveCandidate;

// Nominal search depth for a playing strength, deeper with fewer pieces.
int elo_to_depth(int elo, int piece_count = 32);

// Depth and time budget of one candidate search, after the caps of short clocks.
struct SearchLimits {
    int depth = 0;
    long long time_budget_ms = 0;
};
SearchLimits plan_search(long long time_left_ms, int elo, int piece_count, std::optional<int> depth_override);

// How long a search on the clock is waited for: a share of the side's
// remaining time and half its increment, never more than half the time left.
double clock_wait_seconds(long long own_ms, long long increment_ms);

// The "go" command for the engine and how long to wait for its bestmove
// (after that the engine is told to stop). Zero or negative times go out as
// 1 ms: engines read a zero time as no limit. A node cap (limited strength)
// lowers a node limit to it and joins any other limit but `infinite`, so
// that a limited search never takes longer than the full one would.
struct SearchCommand {
    std::string command;
    double wait_seconds = 0.0;
    friend bool operator==(const SearchCommand&, const SearchCommand&) = default;
};
SearchCommand choose_search_command(const decision::GoParams& go_params, std::optional<int> depth_override,
                                    const SearchLimits& limits, chess::Color side_to_move,
                                    std::optional<long long> node_cap = std::nullopt);

// How long all the searches of one decision may take together, each one's
// stop grace included: twice its first search's wait (the wide stage, the
// hand-set choice's verification and the line of the move played share the
// rest), and on the clock never more than half the side's time left, so
// that an analysis engine that hangs every search still cannot lose the
// game on time.
double decision_budget_seconds(const decision::DecisionRequest& request);

// Candidates from collected engine lines: the MultiPV lines in rank order
// (illegal or unreadable moves skipped), else the bestmove with evaluation
// 0. A mate becomes its centipawn value here (uci_client::folded_cp).
std::vector<MoveCandidate> candidates_from_lines(const chess::Board& board, const std::vector<std::string>& lines);
// The same from moves already read off a search, ranked in the given order.
std::vector<MoveCandidate> candidates_from_moves(const chess::Board& board,
                                                 const std::vector<uci_client::SearchMove>& moves);

// What the analysis engine's last MultiPV line said about a candidate's
// move, for the interface's report of the move played.
struct SearchLine {
    chess::Move move;
    uci_client::Score score;
    std::optional<int> depth;
    std::string pv;  // the moves of the variation, blank-separated

    friend bool operator==(const SearchLine&, const SearchLine&) = default;
};

// The last MultiPV line about every candidate's move, in candidate order;
// candidates no line is about are left out.
std::vector<SearchLine> search_lines_of(const std::vector<MoveCandidate>& candidates,
                                        const std::vector<std::string>& lines);

// The first ten legal moves with evaluation 0, for play without the engine.
std::vector<MoveCandidate> fallback_candidates(const chess::Board& board);

// The second stage of a two-stage search gets this share of the first
// stage's time when the budget is not a node count, within these bounds.
inline constexpr long long WIDE_STAGE_MIN_MS = 10;
inline constexpr long long WIDE_STAGE_MAX_MS = 1000;
long long wide_stage_ms(const uci_client::SearchPlan& plan, long long deep_elapsed_ms);

// Asks the analysis engine for the lines of the position the plan names
// (by default one search of ten lines) and turns them into candidates;
// starts the engine first when it is not ready. Below full strength the
// search gets the rating's node budget (decision/strength.h).
std::vector<MoveCandidate> get_candidates(uci_client::Connection& client, const chess::Board& board,
                                          long long time_left_ms, const decision::InfoCallback& info_callback,
                                          const decision::GoParams& go_params, int elo, std::optional<int> depth_override,
                                          std::vector<SearchLine>* search_lines = nullptr,
                                          const uci_client::SearchPlan& plan = {});

// How the style engine greets its analysis engine.
uci_client::Greeting analysis_greeting(int threads, int hash_mb);

}  // namespace ostrimel::engine
