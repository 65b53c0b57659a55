// Candidate moves from the analysis engine's MultiPV search, and how the
// interface's time control becomes the engine's search command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/board.h"
#include "engine/decision_request.h"

namespace ostrimel::engine {

class AnalysisEngineClient;

inline constexpr int MULTI_PV = 10;

// One candidate move. Candidate lists keep the MultiPV order; the first
// element is the engine's best.
struct MoveCandidate {
    chess::Move move;
    std::string san;
    int eval_cp = 0;  // centipawns for the side to move; mates mapped by mate_to_cp
    int sf_rank = 0;  // MultiPV number, 1 is the engine's best
    double style_score = 0.5;
    std::string style_reason;

    friend bool operator==(const MoveCandidate&, const MoveCandidate&) = default;
};

// Nominal search depth for a playing strength, deeper with fewer pieces.
int _elo_to_depth(int elo, int piece_count = 32);

// Mate in n for the side to move (n > 0) or against it (n <= 0) as
// centipawns: 10000 - 100|n| or -10000 + 100|n|, without clamping.
long long mate_to_cp(long long mate_in);

// Depth and time budget of one candidate search, after the caps of short clocks.
struct SearchLimits {
    int depth = 0;
    long long time_budget_ms = 0;
};
SearchLimits plan_search(long long time_left_ms, int skill_level, int piece_count,
                         std::optional<int> depth_override);

// The "go" command for the engine and how long to wait for its bestmove.
struct SearchCommand {
    std::string command;
    double wait_seconds = 0.0;
    friend bool operator==(const SearchCommand&, const SearchCommand&) = default;
};
SearchCommand choose_search_command(const GoParams& go_params, std::optional<int> depth_override,
                                    const SearchLimits& limits, chess::Color side_to_move);

// "position startpos" or "position fen <root fen>", then " moves ..." when the
// board has recorded moves.
std::string position_command(const chess::Board& board);

// What one MultiPV info line says about its line. The move is the first
// token after the last "pv " (the first move of the variation).
struct MultiPvLine {
    long long multipv = 0;
    long long score_cp = 0;
    std::optional<long long> mate;  // the mate number when the score was a mate
    std::string move;
    friend bool operator==(const MultiPvLine&, const MultiPvLine&) = default;
};
// Reads "multipv N ... score cp S ... pv MOVE" or the same with "score mate
// M", anywhere in the line and in that order; no value otherwise (also for
// numbers too large to hold).
std::optional<MultiPvLine> parse_multipv_line(std::string_view line);

// The last reported line of every MultiPV number among the lines that start
// with "info" and contain "multipv".
std::map<long long, MultiPvLine> collect_multipv(const std::vector<std::string>& lines);

// Candidates from collected engine lines: the MultiPV lines in rank order
// (illegal or unreadable moves skipped), else the bestmove with evaluation 0.
std::vector<MoveCandidate> candidates_from_lines(const chess::Board& board, const std::vector<std::string>& lines);

// What the analysis engine's last MultiPV line said about a candidate's
// move, for the interface's report of the move played.
struct SearchLine {
    chess::Move move;
    int eval_cp = 0;
    std::optional<int> depth;
    std::optional<int> mate;  // the mate number when the score was a mate
    std::string pv;           // the moves of the variation, blank-separated

    friend bool operator==(const SearchLine&, const SearchLine&) = default;
};

// Depth and variation of one info line: the number after "depth" and the
// move tokens after the last "pv "; move and evaluation are left empty.
SearchLine parse_search_line(std::string_view line);

// The last MultiPV line of every candidate's number, in candidate order.
std::vector<SearchLine> search_lines_of(const std::vector<MoveCandidate>& candidates,
                                        const std::vector<std::string>& lines);

// The first ten legal moves with evaluation 0, for play without the engine.
std::vector<MoveCandidate> fallback_candidates(const chess::Board& board);

// Asks the analysis engine for up to ten lines of the position and turns
// them into candidates; starts the engine first when it is not ready.
std::vector<MoveCandidate> _get_candidates(AnalysisEngineClient& client, const chess::Board& board,
                                           long long time_left_ms, const InfoCallback& info_callback,
                                           const GoParams& go_params, int skill_level,
                                           std::optional<int> depth_override,
                                           std::vector<SearchLine>* search_lines = nullptr);

}  // namespace ostrimel::engine
