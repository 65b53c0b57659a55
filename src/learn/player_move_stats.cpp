/*
 * Counts how often the player made each move in each position, under two keys at once: the FEN
 * hash for the rows and the full FEN for the sequences. Each output reads only its own map.
 */
#include "learn/player_move_stats.h"

#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

void PlayerMoveStats::add(const PlayerMove& pm) {
    ++by_fen_hash_[knowledge::fen_hash(pm.ply.before)][pm.ply.san];
    ++by_full_fen_[pm.ply.before.fen()][pm.ply.san];
}

std::map<std::string, std::string> PlayerMoveStats::rows() const {
    std::map<std::string, std::string> rows;
    for (const auto& [key, moves] : by_fen_hash_) {
        // An array keeps the moves in by_frequency's order in the stored text.
        Json doc = Json::array();
        for (const auto& [san, frequency] : by_frequency(moves, [](int f) { return f; }))
            doc.push_back(Json{{layout::player_move::MOVE_SAN, san}, {layout::player_move::FREQUENCY, frequency}});
        rows.emplace(key, doc.dump());
    }
    return rows;
}

// Each distinct move of a position gives one entry however often it was played; the frequency is
// not stored and shows only in the order, so a move played five times comes before one played
// twice.
Json PlayerMoveStats::sequences_document() const {
    Json sequences = Json::array();
    for (const auto& [fen, moves] : by_full_fen_)
        for (const auto& [san, frequency] : by_frequency(moves, [](int f) { return f; }))
            sequences.push_back(Json{{layout::sequences::FEN, fen}, {layout::sequences::PLAYER_MOVE, san}});
    return Json{{layout::sequences::LIST, std::move(sequences)}};
}

}  // namespace ostrimel::learn
