#include "engine/candidates.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "decision/strength.h"
#include "platform/log.h"
#include "uci_client/iterations.h"
#include "uci_client/search.h"

namespace ostrimel::engine {

namespace {

constexpr double READY_WAIT_SECONDS = 5.0;

}  // namespace

// --- Depth, budget and the search command ------------------------------------

namespace {
// A node-limited search is waited for as long as the slowest engine we
// expect (a hundred thousand nodes a second) needs for it, plus a margin.
constexpr double NODE_SEARCH_WAIT_SECONDS = 10.0;
constexpr double NODES_PER_SECOND_FLOOR = 100000.0;
}  // namespace

int elo_to_depth(int elo, int piece_count) {
    if (piece_count <= 6) {
        log::debug("SIMPLE ENDGAME ({} pieces) - using depth 22 for mate", piece_count);
        return 22;
    }
    if (piece_count <= 12) {
        log::debug("ENDGAME detected ({} pieces) - using depth 18", piece_count);
        return 18;
    }
    if (piece_count <= 16) {
        log::debug("Late middlegame ({} pieces) - using depth 14", piece_count);
        return 14;
    }
    if (elo <= 800) return 4;
    if (elo <= 1000) return 5;
    if (elo <= 1200) return 6;
    if (elo <= 1400) return 7;
    if (elo <= 1600) return 8;
    if (elo <= 1800) return 9;
    return 14;
}

SearchLimits plan_search(long long time_left_ms, int elo, int piece_count, std::optional<int> depth_override) {
    SearchLimits limits;
    limits.depth = depth_override && *depth_override != 0 ? *depth_override : elo_to_depth(elo, piece_count);
    limits.time_budget_ms = std::max(200LL, static_cast<long long>(static_cast<double>(time_left_ms) * 0.85));
    struct Cap {
        long long below_ms;
        int depth;
        long long budget_ms;
    };
    for (const Cap cap : {Cap{3000, 6, 2000}, Cap{8000, 10, 6000}, Cap{15000, 14, 12000}}) {
        if (time_left_ms < cap.below_ms) {
            limits.depth = std::min(limits.depth, cap.depth);
            limits.time_budget_ms = std::min(limits.time_budget_ms, cap.budget_ms);
            break;
        }
    }
    return limits;
}

namespace {

// How late a timed search's "bestmove" may come before the engine is told
// to stop; the connection then gives it STOP_GRACE more before it counts as
// hung. Enough for a sound engine, which answers on its clock.
constexpr double LATE_ANSWER_SECONDS = 0.1;
// How much of the side's remaining time the wait for a search on the clock
// may take: a generous share of a move's time, well within the clock, so
// that a hung engine costs one move's time and not the game.
constexpr long long CLOCK_SHARE_DIVISOR = 8;
constexpr double MIN_CLOCK_WAIT_SECONDS = 0.05;
constexpr double MAX_CLOCK_WAIT_SECONDS = 60.0;

// An engine reads "movetime 0" or "wtime 0 btime 0" as no limit at all
// (Stockfish then searches without end): the least limit it honours
// stands for zero or less.
long long at_least_one(long long ms) { return std::max(1LL, ms); }

}  // namespace

double clock_wait_seconds(long long own_ms, long long increment_ms) {
    const double own = static_cast<double>(std::max(0LL, own_ms)) / 1000.0;
    const double increment = static_cast<double>(std::max(0LL, increment_ms)) / 1000.0;
    const double share = own / static_cast<double>(CLOCK_SHARE_DIVISOR) + increment / 2.0;
    return std::clamp(std::min(share, own / 2.0), MIN_CLOCK_WAIT_SECONDS, MAX_CLOCK_WAIT_SECONDS);
}

SearchCommand choose_search_command(const decision::GoParams& go_params, std::optional<int> depth_override,
                                    const SearchLimits& limits, chess::Color side_to_move,
                                    std::optional<long long> node_cap) {
    // A node limit is what the caller means, whatever else the go holds: the
    // same count gives the same search, run after run.
    if (go_params.nodes && *go_params.nodes > 0) {
        const long long nodes = node_cap ? std::min(*go_params.nodes, std::max(1LL, *node_cap)) : *go_params.nodes;
        return {fmt::format("go nodes {}", nodes),
                NODE_SEARCH_WAIT_SECONDS + static_cast<double>(nodes) / NODES_PER_SECOND_FLOOR};
    }
    const std::string cap = node_cap ? fmt::format(" nodes {}", std::max(1LL, *node_cap)) : "";
    if (depth_override && *depth_override != 0)
        return {fmt::format("go depth {}{}", limits.depth, cap), std::max(10.0, 2.0 * limits.depth)};
    if (go_params.movetime) {
        const long long movetime = at_least_one(*go_params.movetime);
        return {fmt::format("go movetime {}{}", movetime, cap),
                static_cast<double>(movetime) / 1000.0 + LATE_ANSWER_SECONDS};
    }
    if (go_params.infinite) return {"go infinite", 300.0};
    if (go_params.wtime || go_params.btime) {
        const long long wtime = at_least_one(go_params.wtime.value_or(30000));
        const long long btime = at_least_one(go_params.btime.value_or(30000));
        std::string command = fmt::format("go wtime {} btime {} winc {} binc {}", wtime, btime,
                                          go_params.winc.value_or(0), go_params.binc.value_or(0));
        if (go_params.movestogo) command += fmt::format(" movestogo {}", *go_params.movestogo);
        command += cap;
        const bool white = side_to_move == chess::Color::White;
        const long long own_ms = white ? wtime : btime;
        const long long increment_ms = (white ? go_params.winc : go_params.binc).value_or(0);
        return {std::move(command), clock_wait_seconds(own_ms, increment_ms)};
    }
    return {fmt::format("go movetime {}{}", limits.time_budget_ms, cap),
            static_cast<double>(limits.time_budget_ms) / 1000.0 + LATE_ANSWER_SECONDS};
}

double decision_budget_seconds(const decision::DecisionRequest& request) {
    const decision::GoParams& go = request.go;
    const chess::Board& board = request.board;
    const SearchLimits limits =
        plan_search(request.clock_ms, request.settings.elo, board.piece_count(), request.depth_override());
    const SearchCommand first = choose_search_command(go, request.depth_override(), limits, board.turn());
    const double budget = 2.0 * first.wait_seconds + std::chrono::duration<double>(uci_client::STOP_GRACE).count();
    const auto own = board.turn() == chess::Color::White ? go.wtime : go.btime;
    // A node count is no clock to lose on: it is searched in full.
    if (!own || (go.nodes && *go.nodes > 0)) return budget;
    return std::min(budget, static_cast<double>(std::max(0LL, *own)) / 2000.0);
}

// --- Candidates --------------------------------------------------------------

namespace {

MoveCandidate make_candidate(const chess::Board& board, chess::Move move, int eval_cp, int sf_rank) {
    MoveCandidate candidate;
    candidate.move = move;
    candidate.san = board.san(move);
    candidate.eval_cp = eval_cp;
    candidate.sf_rank = sf_rank;
    return candidate;
}

}  // namespace

std::vector<MoveCandidate> fallback_candidates(const chess::Board& board) {
    std::vector<MoveCandidate> candidates;
    for (const auto move : board.legal_moves()) {
        if (candidates.size() == uci_client::MULTI_PV) break;
        candidates.push_back(make_candidate(board, move, 0, static_cast<int>(candidates.size()) + 1));
    }
    return candidates;
}

std::vector<MoveCandidate> candidates_from_lines(const chess::Board& board, const std::vector<std::string>& lines) {
    return candidates_from_moves(board, uci_client::moves_of_search(board, lines));
}

std::vector<MoveCandidate> candidates_from_moves(const chess::Board& board,
                                                 const std::vector<uci_client::SearchMove>& moves) {
    std::vector<MoveCandidate> candidates;
    for (const uci_client::SearchMove& found : moves) {
        long long eval_cp = 0;
        if (found.score) {
            eval_cp = uci_client::folded_cp(*found.score);
            if (found.score->is_mate()) log::debug("Mate score: mate in {} -> {}cp", found.score->value, eval_cp);
        }
        candidates.push_back(
            make_candidate(board, found.move, static_cast<int>(eval_cp), static_cast<int>(found.multipv)));
    }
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

long long wide_stage_ms(const uci_client::SearchPlan& plan, long long deep_elapsed_ms) {
    const double share = std::clamp(plan.deep_share, 0.05, 1.0);
    const auto wide = static_cast<long long>(static_cast<double>(deep_elapsed_ms) * (1.0 - share) / share);
    return std::clamp(wide, WIDE_STAGE_MIN_MS, WIDE_STAGE_MAX_MS);
}

namespace {

struct StageResult {
    std::vector<std::string> lines;
    long long elapsed_ms = 0;
};

StageResult run_stage(uci_client::Connection& client, const chess::Board& board, int multipv,
                      const SearchCommand& search, const decision::InfoCallback& info_callback) {
    const auto started = std::chrono::steady_clock::now();
    client.send(fmt::format("setoption name MultiPV value {}", multipv));
    client.send(uci_client::position_command(board));
    client.send(search.command);
    StageResult stage;
    stage.lines = client.wait_for("bestmove", search.wait_seconds, info_callback).lines;
    stage.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return stage;
}

// The wide stage's search: its share of the node count, else of the time
// the deep stage took.
SearchCommand wide_stage_command(const uci_client::SearchPlan& plan, const decision::GoParams& go_params,
                                 long long deep_elapsed_ms, std::optional<long long> node_cap) {
    decision::GoParams wide;
    if (node_cap && go_params.nodes && *go_params.nodes > 0) {
        wide.nodes = *node_cap;
        return choose_search_command(wide, std::nullopt, {}, chess::Color::White);
    }
    if (go_params.nodes && *go_params.nodes > 0) {
        wide.nodes = plan.wide_nodes(*go_params.nodes);
        return choose_search_command(wide, std::nullopt, {}, chess::Color::White);
    }
    wide.movetime = wide_stage_ms(plan, deep_elapsed_ms);
    return choose_search_command(wide, std::nullopt, {}, chess::Color::White, node_cap);
}

// A limited search's budget for each stage: the rating's node budget, or
// the interface's node count when that is smaller; neither stage ever gets
// more than the full engine's would under that count.
decision::StageNodes limited_search_nodes(const decision::StrengthProfile& strength, const uci_client::SearchPlan& plan,
                                          const decision::GoParams& go_params) {
    if (!strength.limited) return {};
    if (!go_params.nodes || *go_params.nodes <= 0) return decision::limited_stage_nodes(plan, strength.nodes);
    const long long given = *go_params.nodes;
    decision::StageNodes stages = decision::limited_stage_nodes(plan, std::min(strength.nodes, given));
    stages.deep = std::min(stages.deep, plan.deep_nodes(given));
    stages.wide = std::min(stages.wide, plan.two_stage() ? plan.wide_nodes(given) : given);
    return stages;
}

}  // namespace

std::vector<MoveCandidate> get_candidates(uci_client::Connection& client, const chess::Board& board,
                                          long long time_left_ms, const decision::InfoCallback& info_callback,
                                          const decision::GoParams& go_params, int elo,
                                          std::optional<int> depth_override, std::vector<SearchLine>* search_lines,
                                          const uci_client::SearchPlan& plan) {
    if (!client.ready()) {
        // A restart keeps the greeting of the first start (the user's
        // Threads and Hash, the tablebases opened beside it).
        if (client.greeting().options.empty())
            client.start(analysis_greeting(uci_client::DEFAULT_THREADS, uci_client::DEFAULT_HASH_MB));
        else
            client.restart();
        if (!client.ready()) return fallback_candidates(board);
    }
    const int piece_count = board.piece_count();
    const SearchLimits limits = plan_search(time_left_ms, elo, piece_count, depth_override);

    const decision::StrengthProfile strength = decision::strength_profile(elo);
    const decision::StageNodes caps = limited_search_nodes(strength, plan, go_params);
    decision::GoParams first = go_params;
    std::optional<long long> deep_cap, wide_cap;
    if (strength.limited) {
        deep_cap = caps.deep;
        wide_cap = caps.wide;
    } else if (plan.two_stage() && go_params.nodes && *go_params.nodes > 0) {
        first.nodes = plan.deep_nodes(*go_params.nodes);
    }
    const SearchCommand search = choose_search_command(first, depth_override, limits, board.turn(), deep_cap);
    // Ends a search still running from an earlier wait and swallows its output.
    client.send("stop");
    client.send("isready");
    // An engine that does not even answer isready must not eat the search's time.
    client.wait_for("readyok", std::min(READY_WAIT_SECONDS, search.wait_seconds));
    log::debug("Search: pieces={}, skill={}, depth={}, budget={}ms, clock={}ms, mpv={}{}{}", piece_count, elo,
               limits.depth, limits.time_budget_ms, time_left_ms, plan.wide_multipv,
               plan.two_stage()
                   ? fmt::format(" after {} with {:.0f}% of the budget", plan.deep_multipv, plan.deep_share * 100)
                   : "",
               strength.limited ? fmt::format(", limited to {} + {} nodes", caps.deep, caps.wide) : "");
    if (!plan.two_stage()) {
        const auto lines = run_stage(client, board, plan.wide_multipv, search, info_callback).lines;
        auto candidates = candidates_from_lines(board, lines);
        if (search_lines) *search_lines = search_lines_of(candidates, lines);
        return candidates;
    }
    const StageResult deep = run_stage(client, board, plan.deep_multipv, search, info_callback);
    // A hung deep stage, or one that used up the decision's time, leaves
    // the candidates to what it found.
    const StageResult wide =
        client.can_search() ? run_stage(client, board, plan.wide_multipv,
                                        wide_stage_command(plan, go_params, deep.elapsed_ms, wide_cap), info_callback)
                            : StageResult{};
    client.send(fmt::format("setoption name MultiPV value {}", uci_client::MULTI_PV));
    auto candidates =
        candidates_from_moves(board, uci_client::merge_stages(uci_client::moves_of_search(board, deep.lines),
                                                              uci_client::moves_of_search(board, wide.lines)));
    const auto best_by_depth = uci_client::best_moves_by_depth(board, deep.lines);
    for (auto& candidate : candidates)
        candidate.iterations = uci_client::iteration_marks(best_by_depth, candidate.move);
    if (search_lines) {
        *search_lines = search_lines_of(candidates, wide.lines);
        for (const SearchLine& line : search_lines_of(candidates, deep.lines)) {
            const bool known = std::any_of(search_lines->begin(), search_lines->end(),
                                           [&](const SearchLine& l) { return l.move == line.move; });
            if (!known) search_lines->push_back(line);
        }
    }
    return candidates;
}

}  // namespace ostrimel::engine
