// The player's opening repertoire: the first moves of his games from the
// start position, as White and as Black, counted by line.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "chess/types.h"
#include "learn/games.h"

namespace ostrimel::report {

// A move after a line, with the games that played it.
struct LineCount {
    std::string san;
    long games = 0;
};

class Repertoire {
public:
    // Lines are kept to this many half-moves.
    static constexpr std::size_t DEPTH = 4;

    void add(const learn::GameRecord& game);

    // His games with that colour from the start position.
    long games(chess::Color color) const;
    // Games that began from another position (a FEN tag): not counted.
    long other_starts() const { return other_starts_; }
    // The moves played after `line` (SAN half-moves from the start) in his
    // games with `color`, most frequent first (equal counts by SAN).
    std::vector<LineCount> next_moves(chess::Color color, const std::vector<std::string>& line) const;

private:
    std::array<std::map<std::vector<std::string>, long>, 2> lines_{};
    long other_starts_ = 0;
};

}  // namespace ostrimel::report
