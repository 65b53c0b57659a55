#include "engine/candidates.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "decision/strength.h"
#include "platform/log.h"
#include "uci_client/iterations.h"
#include "uci_client/search.h"

namespace ostrimel::engine {

namespace {

// A search of fixed depth is waited for this long per ply, at least the floor.
constexpr double DEPTH_WAIT_PER_PLY_SECONDS = 2.0;
constexpr double MIN_DEPTH_WAIT_SECONDS = 10.0;
// An infinite search ends at the interface's `stop`; this is only the
// limit of a wait that no stop ever ends.
constexpr double INFINITE_WAIT_SECONDS = 86400.0;
// How late a timed search's "bestmove" may come before the engine is told
// to stop; the connection then gives it its grace before it counts as hung.
constexpr double LATE_ANSWER_SECONDS = 0.02;
// What a decision needs after its searches (the choice, the move model,
// the answer): kept out of the searches' share of the move's time.
constexpr long long AFTER_SEARCH_MS = 5;

double seconds(long long ms) { return static_cast<double>(ms) / 1000.0; }

std::string with_cap(std::string go, std::optional<long long> cap) {
    if (cap) go += fmt::format(" nodes {}", std::max(1LL, *cap));
    return go;
}

uci_client::StageLimit movetime_stage(long long ms, std::optional<long long> cap) {
    ms = std::max(1LL, ms);
    return {with_cap(fmt::format("go movetime {}", ms), cap), seconds(ms) + LATE_ANSWER_SECONDS};
}

// A limited search's budget for each stage: the rating's node budget, or
// the interface's node count when that is smaller; neither stage ever gets
// more than the full engine's would under that count.
decision::StageNodes limited_search_nodes(const decision::StrengthProfile& strength, const uci_client::SearchPlan& plan,
                                          const decision::GoParams& go) {
    if (!go.nodes || *go.nodes <= 0) return decision::limited_stage_nodes(plan, strength.nodes);
    const long long given = *go.nodes;
    decision::StageNodes stages = decision::limited_stage_nodes(plan, std::min(strength.nodes, given));
    stages.deep = std::min(stages.deep, plan.deep_nodes(given));
    stages.wide = std::min(stages.wide, plan.two_stage() ? plan.wide_nodes(given) : given);
    return stages;
}

// The wide stage on the clock: its share of what the deep stage took, and
// never past what the move has left.
uci_client::SecondStage timed_wide_stage(const uci_client::SearchPlan& plan, std::optional<long long> cap,
                                         std::optional<long long> left_after_ms) {
    return [plan, cap, left_after_ms](long long deep_ms) -> std::optional<uci_client::StageLimit> {
        long long ms = wide_stage_ms(plan, deep_ms);
        if (left_after_ms) {
            const long long left = *left_after_ms - deep_ms;
            if (left < 1) return std::nullopt;
            ms = std::min(ms, left);
        }
        return movetime_stage(ms, cap);
    };
}

double budget_of(const uci_client::StageLimit& first, const uci_client::SecondStage& second, bool two_stage) {
    double total = first.wait_seconds + std::chrono::duration<double>(uci_client::STOP_GRACE).count();
    if (two_stage && second) {
        if (const auto wide = second(0)) total += std::max(wide->wait_seconds, first.wait_seconds);
    }
    return total;
}

}  // namespace

long long wide_stage_ms(const uci_client::SearchPlan& plan, long long deep_elapsed_ms) {
    const double share = std::clamp(plan.deep_share, 0.05, 1.0);
    const auto wide = std::llround(static_cast<double>(deep_elapsed_ms) * (1.0 - share) / share);
    return std::clamp(wide, WIDE_STAGE_MIN_MS, WIDE_STAGE_MAX_MS);
}

// Men on the board (kings and pawns included) up to which a limited
// strength searches as the full engine does.
constexpr int FULL_SEARCH_MEN = 6;

DecisionLimits decision_limits(const decision::DecisionRequest& request, const uci_client::SearchPlan& plan) {
    const decision::GoParams& go = request.go;
    const decision::StrengthProfile strength = decision::strength_profile(request.settings.elo);
    std::optional<long long> deep_cap, wide_cap;
    // An ending of a few men is searched as the full engine searches it:
    // with a weak player's few thousand nodes king and queen against king
    // was drawn, and a free pawn shuffled into a repetition.
    if (strength.limited && request.board.piece_count() > FULL_SEARCH_MEN) {
        const decision::StageNodes caps = limited_search_nodes(strength, plan, go);
        deep_cap = caps.deep;
        wide_cap = caps.wide;
    }
    const bool two_stage = plan.two_stage();
    DecisionLimits limits;
    if (go.nodes && *go.nodes > 0) {
        // A node limit is what the caller means, whatever else the go holds:
        // the same count gives the same searches, run after run.
        const long long nodes = *go.nodes;
        limits.first = uci_client::node_stage(deep_cap.value_or(two_stage ? plan.deep_nodes(nodes) : nodes));
        const long long wide = wide_cap.value_or(plan.wide_nodes(nodes));
        limits.second = [wide](long long) -> std::optional<uci_client::StageLimit> {
            return uci_client::node_stage(wide);
        };
        limits.budget_seconds = budget_of(limits.first, limits.second, two_stage);
        return limits;
    }
    if (const auto depth = request.depth_override(); depth && *depth > 0) {
        limits.first = {with_cap(fmt::format("go depth {}", *depth), deep_cap),
                        std::max(MIN_DEPTH_WAIT_SECONDS, DEPTH_WAIT_PER_PLY_SECONDS * *depth)};
        limits.second = timed_wide_stage(plan, wide_cap, std::nullopt);
        limits.budget_seconds = budget_of(limits.first, limits.second, two_stage);
        return limits;
    }
    if (go.infinite) {
        // Until the interface's stop; a node cap would end it on its own.
        limits.first = {"go infinite", INFINITE_WAIT_SECONDS};
        limits.second = timed_wide_stage(plan, wide_cap, std::nullopt);
        limits.budget_seconds = 2 * INFINITE_WAIT_SECONDS;
        return limits;
    }
    const MoveTime time =
        *move_time(go, request.board.turn(), request.board.fullmove_number(), request.settings.move_overhead_ms);
    // The stop grace a hung engine would take comes out of the move's time
    // too, so that even then the answer is in time.
    const long long grace = uci_client::budget_grace(seconds(time.maximum)).count();
    const long long searches = std::max(1LL, time.maximum - AFTER_SEARCH_MS - grace);
    const double share = two_stage ? std::clamp(plan.deep_share, 0.05, 1.0) : 1.0;
    limits.time = time;
    limits.first =
        movetime_stage(std::max(1LL, static_cast<long long>(static_cast<double>(searches) * share)), deep_cap);
    limits.second = timed_wide_stage(plan, wide_cap, searches);
    limits.budget_seconds = seconds(time.maximum);
    return limits;
}

// --- Candidates --------------------------------------------------------------

namespace {

MoveCandidate make_candidate(const chess::Board& board, const uci_client::SearchMove& found, int rank) {
    MoveCandidate candidate;
    candidate.move = found.move;
    candidate.san = board.san(found.move);
    candidate.score = found.score.value_or(uci_client::Score::centipawns(0));
    candidate.engine_rank = rank;
    return candidate;
}

}  // namespace

std::vector<MoveCandidate> candidates_from_lines(const chess::Board& board, const std::vector<std::string>& lines) {
    return candidates_from_moves(board, uci_client::moves_of_search(board, lines));
}

std::vector<MoveCandidate> candidates_from_moves(const chess::Board& board,
                                                 const std::vector<uci_client::SearchMove>& moves) {
    std::vector<MoveCandidate> candidates;
    for (const uci_client::SearchMove& found : moves)
        candidates.push_back(make_candidate(board, found, static_cast<int>(found.multipv)));
    return candidates;
}

std::vector<SearchLine> search_lines_of(const std::vector<MoveCandidate>& candidates,
                                        const std::vector<std::string>& lines) {
    const auto by_number = uci_client::collect_multipv(lines, uci_client::InfoDetail::WithVariation);
    std::vector<SearchLine> result;
    for (const auto& candidate : candidates) {
        const std::string move = candidate.move.uci();
        const auto found = std::find_if(by_number.begin(), by_number.end(),
                                        [&](const auto& entry) { return entry.second.move == move; });
        if (found == by_number.end()) continue;
        const uci_client::InfoLine& line = found->second;
        result.push_back({candidate.move, line.score, line.depth, line.pv});
    }
    return result;
}

uci_client::Greeting analysis_greeting(int threads, int hash_mb) {
    return uci_client::Greeting::for_analysis(threads, hash_mb, uci_client::MULTI_PV);
}

CandidateSearch get_candidates(uci_client::Connection& client, const decision::DecisionRequest& request,
                               const uci_client::SearchPlan& plan, const decision::InfoCallback& info_callback) {
    if (!client.ready()) return {};
    const chess::Board& board = request.board;
    const DecisionLimits limits = decision_limits(request, plan);
    uci_client::SearchWatch watch;
    if (limits.time) {
        const double share = plan.two_stage() ? std::clamp(plan.deep_share, 0.05, 1.0) : 1.0;
        const long long target = static_cast<long long>(static_cast<double>(limits.time->optimum) * share);
        // A move with one legal answer needs no thought, only a scored line.
        const bool forced = board.legal_moves().size() == 1;
        auto pace = std::make_shared<SearchPace>(board, forced ? std::min<long long>(target, MIN_SEARCH_MS) : target,
                                                 static_cast<long long>(limits.first.wait_seconds * 1000.0),
                                                 limits.time->fixed && !forced);
        watch = [pace](std::string_view line) { return std::optional(pace->enough_at(line)); };
        log::debug("Move time: optimum {} ms, maximum {} ms{}", limits.time->optimum, limits.time->maximum,
                   forced ? " (one legal move)" : "");
    }
    const uci_client::StagedLines staged =
        uci_client::search_stages(client, board, plan, limits.first, limits.second, info_callback, watch);
    log::debug("Searched {} ms{}", staged.deep_ms, plan.two_stage() ? fmt::format(" + {} ms", staged.wide_ms) : "");
    const uci_client::StagedMoves found = uci_client::staged_moves(board, plan, staged);
    // A bestmove without a single scored line comes from a search stopped
    // before it had looked at anything: no decision is made on it.
    if (std::none_of(found.moves.begin(), found.moves.end(), [](const auto& move) { return move.score.has_value(); })) {
        if (!found.moves.empty()) log::warning("The analysis engine's search gave no scored line: not used");
        return {};
    }
    CandidateSearch result;
    result.candidates = candidates_from_moves(board, found.moves);
    for (auto& candidate : result.candidates)
        candidate.iterations = uci_client::iteration_marks(found.best_by_depth, candidate.move);
    result.lines = search_lines_of(result.candidates, plan.two_stage() ? staged.wide : staged.deep);
    if (plan.two_stage()) {
        for (const SearchLine& line : search_lines_of(result.candidates, staged.deep)) {
            const bool known = std::any_of(result.lines.begin(), result.lines.end(),
                                           [&](const SearchLine& l) { return l.move == line.move; });
            if (!known) result.lines.push_back(line);
        }
    }
    return result;
}

}  // namespace ostrimel::engine
