// ostrimel_perft FEN DEPTH: the per-move leaf counts of a position, in the
// shape of the analysis engine's "go perft" so the two can be diffed.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "chess/perft.h"

namespace {

// Returned for a wrong argument count, a bad depth or a bad FEN.
constexpr int EXIT_USAGE = 2;
constexpr int MAX_DEPTH = 15;

int usage_error(const std::string& message) {
    fmt::print(stderr,
               "ostrimel_perft: {}\nusage: ostrimel_perft FEN DEPTH   (FEN quoted as one argument, DEPTH 1..{})\n",
               message, MAX_DEPTH);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ostrimel::chess;
    if (argc != 3) return usage_error(fmt::format("expected 2 arguments, got {}", argc - 1));
    const std::string_view depth_text = argv[2];
    int depth = 0;
    const auto [end, ec] = std::from_chars(depth_text.data(), depth_text.data() + depth_text.size(), depth);
    // from_chars stops at the first character that is not part of the number, so the end check is
    // what refuses "5x", which parses as 5. Empty text and values too large for an int are
    // reported through ec.
    if (ec != std::errc() || end != depth_text.data() + depth_text.size() || depth < 1 || depth > MAX_DEPTH)
        return usage_error(fmt::format("invalid depth '{}'", depth_text));
    FenParse parsed = Board::from_fen(argv[1]);
    if (!parsed) return usage_error(fmt::format("invalid FEN '{}': {}", argv[1], parsed.error));

    std::uint64_t total = 0;
    // Each root move carries its own leaf count and the total is their sum: from the starting
    // position at depth 2, 20 moves of 20 leaves give 400.
    for (const auto& [move, nodes] : perft_divide(*parsed.board, depth)) {
        fmt::print("{}: {}\n", move.uci(), nodes);
        total += nodes;
    }
    fmt::print("\nNodes searched: {}\n\n", total);
    return 0;
}
