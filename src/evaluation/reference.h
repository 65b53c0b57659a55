// The reference analysis the evaluation tool measures given-away evaluation
// against: the analysis engine's MultiPV lines of each position at a fixed
// depth, kept in an SQLite cache keyed by FEN and depth so that runs over the
// same positions search each position once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sqlite.h"

namespace ostrimel::evaluation {

struct ReferenceLine {
    std::string move;  // UCI notation
    int score = 0;     // centipawns for the side to move (mates as 10000 - 100 n)
    friend bool operator==(const ReferenceLine&, const ReferenceLine&) = default;
};

// Lines in MultiPV order; the first is the reference best.
struct ReferenceAnalysis {
    std::vector<ReferenceLine> lines;

    struct Loss {
        int centipawns = 0;
        bool outside_lines = false;  // charged with the worst listed score
    };
    // Best score minus the score of `move`; a move that no line starts with
    // is given the worst listed score. Scores count at most SCORE_CAP either
    // way: past a decisive advantage (a mate included) a move gives nothing
    // measurable away, and one missed mate in 9,000 must not outweigh every
    // other move of the run. No value when there are no lines.
    std::optional<Loss> loss_of(const std::string& move) const;
    static constexpr int SCORE_CAP = 1000;
};

// Turns an engine's output lines (up to its "bestmove") into the analysis.
ReferenceAnalysis analysis_from_lines(const std::vector<std::string>& lines);

class ReferenceCache {
public:
    // Creates the file and its table when missing. Throws DatabaseError.
    explicit ReferenceCache(const std::filesystem::path& path);

    std::optional<ReferenceAnalysis> find(const std::string& fen, int depth) const;
    void store(const std::string& fen, int depth, const ReferenceAnalysis& analysis);

private:
    Database db_;
};

}  // namespace ostrimel::evaluation
