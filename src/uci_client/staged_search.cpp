#include "uci_client/staged_search.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "uci_client/iterations.h"
#include "uci_client/search.h"

namespace ostrimel::uci_client {

namespace {

// An engine that does not even answer isready must not eat the search's time.
constexpr double READY_WAIT_SECONDS = 5.0;
// A node-limited search is waited for as long as the slowest engine we
// expect (a hundred thousand nodes a second) needs for it, and a second
// more: long enough for any sound engine, short enough that a hung one
// costs a move about a second, not ten.
constexpr double NODE_SEARCH_MARGIN_SECONDS = 1.0;
constexpr double NODES_PER_SECOND_FLOOR = 100000.0;

struct Stage {
    std::vector<std::string> lines;
    long long elapsed_ms = 0;
};

Stage run_stage(Connection& client, const chess::Board& board, int multipv, const StageLimit& limit,
                const LineCallback& relay, const SearchWatch& watch) {
    const auto started = std::chrono::steady_clock::now();
    client.send(fmt::format("setoption name MultiPV value {}", multipv));
    client.send(position_command(board));
    client.send(limit.go);
    Stage stage;
    stage.lines = client.wait_for("bestmove", limit.wait_seconds, relay, watch).lines;
    stage.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return stage;
}

}  // namespace

StagedLines search_stages(Connection& client, const chess::Board& board, const SearchPlan& plan,
                          const StageLimit& first, const SecondStage& second, const LineCallback& relay,
                          const SearchWatch& watch) {
    // Ends a search still running from an earlier wait and swallows its output.
    client.send("stop");
    client.send("isready");
    client.wait_for("readyok", std::min(READY_WAIT_SECONDS, first.wait_seconds));
    StagedLines result;
    const Stage deep =
        run_stage(client, board, plan.two_stage() ? plan.deep_multipv : plan.wide_multipv, first, relay, watch);
    result.deep = deep.lines;
    result.deep_ms = deep.elapsed_ms;
    if (plan.two_stage() && second && client.can_search()) {
        if (const auto limit = second(deep.elapsed_ms)) {
            const Stage wide = run_stage(client, board, plan.wide_multipv, *limit, relay, nullptr);
            result.wide = wide.lines;
            result.wide_ms = wide.elapsed_ms;
        }
    }
    if (client.can_search()) client.send(fmt::format("setoption name MultiPV value {}", MULTI_PV));
    return result;
}

namespace {

// A move a stage named without a score (its bestmove alone, when the stage
// was cut short before a line) would count as an even position; beside
// moves the engine did score it is no candidate. Alone it stays: it is
// still the engine's own choice.
std::vector<SearchMove> scored_first(std::vector<SearchMove> moves) {
    const bool any_scored = std::any_of(moves.begin(), moves.end(), [](const SearchMove& m) { return m.score; });
    if (!any_scored) return moves;
    if (std::erase_if(moves, [](const SearchMove& m) { return !m.score; }) == 0) return moves;
    for (std::size_t i = 0; i < moves.size(); ++i) moves[i].multipv = static_cast<long long>(i) + 1;
    return moves;
}

}  // namespace

StagedMoves staged_moves(const chess::Board& board, const SearchPlan& plan, const StagedLines& lines) {
    if (!plan.two_stage()) return {scored_first(moves_of_search(board, lines.deep)), {}};
    return {scored_first(merge_stages(moves_of_search(board, lines.deep), moves_of_search(board, lines.wide))),
            best_moves_by_depth(board, lines.deep)};
}

StageLimit node_stage(long long nodes) {
    nodes = std::max(1LL, nodes);
    return {fmt::format("go nodes {}", nodes),
            NODE_SEARCH_MARGIN_SECONDS + static_cast<double>(nodes) / NODES_PER_SECOND_FLOOR};
}

SecondStage wide_nodes_stage(const SearchPlan& plan, long long nodes) {
    return [plan, nodes](long long) -> std::optional<StageLimit> { return node_stage(plan.wide_nodes(nodes)); };
}

}  // namespace ostrimel::uci_client
