// The opening table and the Polyglot book: the player's moves of the first
// plies of his games, counted per position.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "learn/player_move.h"

namespace ostrimel::learn {

struct PolyglotEntry {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    std::uint16_t weight = 0;
    friend auto operator<=>(const PolyglotEntry&, const PolyglotEntry&) = default;
};

// Polyglot's move bits for a legal move of the board: castling as the king
// taking its own rook.
std::uint16_t polyglot_move(const chess::Board& board, chess::Move move);

class OpeningStats {
public:
    explicit OpeningStats(int max_ply) : max_ply_(max_ply) {}
    void add(const PlayerMove& pm);

    // four-field FEN -> moves_json text, in key order; moves by frequency.
    std::map<std::string, std::string> rows() const;
    // Sorted by key, then by weight (highest first), then by move.
    std::vector<PolyglotEntry> polyglot_entries() const;
    int max_ply() const { return max_ply_; }

private:
    struct Count {
        int frequency = 0;
        std::string uci;
        std::uint64_t key = 0;
        std::uint16_t poly_move = 0;
    };
    int max_ply_;
    std::map<std::string, std::map<std::string, Count>> positions_;
};

}  // namespace ostrimel::learn
