// Reader of Polyglot opening books: 16-byte big-endian entries (key, move,
// weight, learn), sorted by key. A book whose entries are not all in key
// order (some real books have an unsorted tail) is sorted on opening, keeping
// the file order of entries that share a key, so no entry is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "chess/board.h"

namespace ostrimel::chess {

struct PolyglotEntry {
    std::uint64_t key = 0;
    Move move;  // decoded for the position: castling as the king's move (e1g1)
    std::uint16_t weight = 0;
    std::uint32_t learn = 0;
};

class PolyglotBook {
public:
    // Reads the whole book. Throws std::runtime_error when the file cannot
    // be read or its size is not a whole number of entries.
    static PolyglotBook open(const std::filesystem::path& path);

    // The entries of the position in file order, leaving out those of
    // weight 0 and those whose move is not legal here.
    std::vector<PolyglotEntry> entries(const Board& board) const;
    // Entries stored under a key, weight 0 included (for checks of the file).
    std::size_t count_for_key(std::uint64_t key) const;
    std::size_t size() const { return raw_.size(); }
    const std::filesystem::path& path() const { return path_; }

private:
    struct RawEntry {
        std::uint64_t key;
        std::uint16_t move;
        std::uint16_t weight;
        std::uint32_t learn;
    };

    std::filesystem::path path_;
    std::vector<RawEntry> raw_;  // sorted by key, file order within a key
};

}  // namespace ostrimel::chess
