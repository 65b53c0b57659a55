// One decision's searches as the analysis engine is asked for them: the
// plan's stages one after the other on one hash (uci_client/search_plan.h).
// The live engine and the data builder both search through here, so that at
// a node count the engine gets the very commands in both, and a game's
// searches leave its hash as they would in play: what the fit learned from
// is what the engine will see.
//
// Conversation thread of the connection only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "uci_client/connection.h"
#include "uci_client/search_plan.h"

namespace ostrimel::uci_client {

// One stage's search command and how long its "bestmove" is waited for.
struct StageLimit {
    std::string go;  // "go nodes 18000", "go movetime 950", ...
    double wait_seconds = DEFAULT_WAIT_SECONDS;
    friend bool operator==(const StageLimit&, const StageLimit&) = default;
};

// The second stage's limit from the time the first took (milliseconds); no
// value: the first stage's lines are all there is.
using SecondStage = std::function<std::optional<StageLimit>(long long first_ms)>;

struct StagedLines {
    // The reply lines of each stage; `wide` is empty for a one-stage plan
    // (whose single search is `deep`, with the plan's wide line count).
    std::vector<std::string> deep, wide;
    long long deep_ms = 0, wide_ms = 0;
};

// Runs the plan's searches of `board` (with the moves that led to it, which
// the engine is sent). A watch may end the first stage early (a time
// manager); the second stage runs only while the connection can still
// search. The MultiPV setting is left at MULTI_PV.
StagedLines search_stages(Connection& client, const chess::Board& board, const SearchPlan& plan,
                          const StageLimit& first, const SecondStage& second, const LineCallback& relay = nullptr,
                          const SearchWatch& watch = nullptr);

// The moves the stages found, ranked as a decision takes them: a one-stage
// search's lines, else the deep stage's first move then the wide stage's
// lines (merge_stages); and how the deep stage came to its choice.
struct StagedMoves {
    std::vector<SearchMove> moves;
    std::vector<chess::Move> best_by_depth;  // the deep stage's first line at each depth
};
StagedMoves staged_moves(const chess::Board& board, const SearchPlan& plan, const StagedLines& lines);

// The stages of a node budget: the deep stage's share of the nodes, then the
// wide stage's, each waited for as long as a slow engine needs.
StageLimit node_stage(long long nodes);
SecondStage wide_nodes_stage(const SearchPlan& plan, long long nodes);

}  // namespace ostrimel::uci_client
