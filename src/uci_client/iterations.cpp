/*
 * Reduces a search's output to the best move at each depth, then measures how steadily one move
 * held first place. best_moves_by_depth filters the lines and reads them with parse_info_line;
 * iteration_marks relies on the ascending depth order of its result.
 */
#include "uci_client/iterations.h"

#include <algorithm>
#include <map>

#include "platform/text.h"
#include "uci_client/info_line.h"

namespace ostrimel::uci_client {

namespace {

// A search's report of a principal variation with an exact score; not an
// "info string" line, whatever its text.
bool exact_search_info(std::string_view line) {
    const auto tokens = split_tokens(line);
    if (tokens.size() < 2 || tokens[0] != "info" || tokens[1] == "string") return false;
    return std::none_of(tokens.begin(), tokens.end(),
                        [](std::string_view t) { return t == "lowerbound" || t == "upperbound"; });
}

}  // namespace

std::vector<chess::Move> best_moves_by_depth(const chess::Board& board, const std::vector<std::string>& lines) {
    std::map<int, chess::Move> by_depth;
    for (const auto& line : lines) {
        if (!exact_search_info(line)) continue;
        const auto info = parse_info_line(line, InfoDetail::WithVariation);
        // The variation detail is requested above because depth is read only with it; a line
        // without a depth has no place in the map.
        if (!info || info->multipv != 1 || !info->depth) continue;
        const auto parsed = board.parse_uci(info->move);
        if (!parsed.move || !board.is_legal(*parsed.move)) continue;
        // Assignment lets a later line at the same depth win, while a skipped line leaves the
        // earlier move standing.
        by_depth[*info->depth] = *parsed.move;
    }
    std::vector<chess::Move> moves;
    moves.reserve(by_depth.size());
    for (const auto& [depth, move] : by_depth) moves.push_back(move);
    return moves;
}

IterationMarks iteration_marks(std::span<const chess::Move> best_by_depth, chess::Move move) {
    // With fewer than two depths there is nothing before the deepest, and the division and back()
    // below need at least one entry.
    if (best_by_depth.size() < 2) return {};
    const auto earlier = best_by_depth.first(best_by_depth.size() - 1);
    const auto times = std::count(earlier.begin(), earlier.end(), move);
    // For depths A, B, A, B and move A, earlier is A, B, A: share 2/3, and before_last is true.
    return {static_cast<double>(times) / static_cast<double>(earlier.size()), earlier.back() == move};
}

}  // namespace ostrimel::uci_client
