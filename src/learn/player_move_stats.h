// The player-move table and the sequences document: what the player chose
// in each position of his games, by position key and by full FEN.
#pragma once

#include <map>
#include <string>

#include "learn/player_move.h"

namespace ostrimel::learn {

// Members ordered by frequency (highest first), then by SAN.
class PlayerMoveStats {
public:
    void add(const PlayerMove& pm);
    std::map<std::string, std::string> rows() const;  // fen_hash -> moves_json
    Json sequences_document() const;

private:
    std::map<std::string, std::map<std::string, int>> by_fen_hash_;
    std::map<std::string, std::map<std::string, int>> by_full_fen_;
};

}  // namespace ostrimel::learn
