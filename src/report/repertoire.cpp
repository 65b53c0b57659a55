/*
 * Counts a player's games by opening line, in one map per colour. Each counted game adds one to
 * every prefix of its first moves, from the empty line to DEPTH half-moves, and the queries read
 * these counts back.
 */
#include "report/repertoire.h"

#include <algorithm>

#include "chess/board.h"

namespace ostrimel::report {

void Repertoire::add(const learn::GameRecord& game) {
    if (game.plies.empty()) return;
    if (game.plies.front().before.fen() != chess::Board().fen()) {
        ++other_starts_;
        return;
    }
    auto& lines = lines_[static_cast<std::size_t>(chess::index_of(game.player_color))];
    std::vector<std::string> line;
    // The empty line stands for the game itself and is what games() reads; 1. e4 e5 raises {},
    // {e4} and {e4, e5}.
    ++lines[line];
    for (std::size_t i = 0; i < game.plies.size() && i < DEPTH; ++i) {
        line.push_back(game.plies[i].san);
        ++lines[line];
    }
}

long Repertoire::games(chess::Color color) const {
    const auto& lines = lines_[static_cast<std::size_t>(chess::index_of(color))];
    const auto it = lines.find({});
    return it == lines.end() ? 0 : it->second;
}

std::vector<LineCount> Repertoire::next_moves(chess::Color color, const std::vector<std::string>& line) const {
    const auto& lines = lines_[static_cast<std::size_t>(chess::index_of(color))];
    std::vector<LineCount> out;
    // Lines one half-move longer than `line` that start with it sit together
    // in the map's order, right after it.
    for (auto it = lines.upper_bound(line); it != lines.end(); ++it) {
        const auto& key = it->first;
        if (key.size() < line.size() || !std::equal(line.begin(), line.end(), key.begin())) break;
        if (key.size() == line.size() + 1) out.push_back({key.back(), it->second});
    }
    // The map already yields lines of equal length in SAN order, so a stable sort keeps that order
    // among equal counts.
    std::stable_sort(out.begin(), out.end(), [](const LineCount& a, const LineCount& b) { return a.games > b.games; });
    return out;
}

}  // namespace ostrimel::report
