/*
 * Counts the player's early moves per position and turns the counts into two results: JSON rows by
 * four-field FEN and a sorted list of Polyglot entries. Both are built from the one map that add
 * fills, so they cover the same moves. Neither changes the counts, and each reflects only the
 * moves added before it is called.
 */
#include "learn/opening_stats.h"

#include <algorithm>

#include "chess/polyglot.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

std::uint16_t polyglot_move(const chess::Board& board, chess::Move move) {
    int to = chess::index_of(move.to());
    if (board.is_castling(move)) {
        const int rank = chess::rank_of(move.from());
        // The target becomes the corner on the king's own rank, so White's short castling is
        // written e1h1 and not e1g1.
        to = chess::index_of(chess::make_square(board.is_kingside_castling(move) ? 7 : 0, rank));
    }
    int promotion = 0;
    switch (move.promotion()) {
        case chess::PieceType::Knight:
            promotion = 1;
            break;
        case chess::PieceType::Bishop:
            promotion = 2;
            break;
        case chess::PieceType::Rook:
            promotion = 3;
            break;
        case chess::PieceType::Queen:
            promotion = 4;
            break;
        default:
            break;
    }
    // Six bits each for target and origin, then the promotion piece: e2e4 gives 28 | 12 << 6 =
    // 796, and promoting to a queen adds 4 << 12 = 16384.
    return static_cast<std::uint16_t>(to | (chess::index_of(move.from()) << 6) | (promotion << 12));
}

void OpeningStats::add(const PlayerMove& pm) {
    // An index equal to max_ply_ is already too late.
    if (pm.ply.index >= max_ply_) return;
    Count& count = positions_[knowledge::four_field_fen(pm.ply.before)][pm.ply.san];
    // Only the first sighting fills in the other fields; repeats of the SAN in this position just
    // raise the frequency.
    if (count.frequency++ == 0) {
        count.uci = pm.ply.move.uci();
        count.key = chess::polyglot_key(pm.ply.before);
        count.poly_move = polyglot_move(pm.ply.before, pm.ply.move);
    }
}

std::map<std::string, std::string> OpeningStats::rows() const {
    std::map<std::string, std::string> rows;
    for (const auto& [fen, moves] : positions_) {
        Json doc = Json::object();
        for (const auto& [san, count] : by_frequency(moves, [](const Count& c) { return c.frequency; }))
            doc[san] = Json{{layout::book_move::FREQUENCY, count.frequency}, {layout::book_move::MOVE_UCI, count.uci}};
        rows.emplace(fen, doc.dump());
    }
    return rows;
}

std::vector<PolyglotEntry> OpeningStats::polyglot_entries() const {
    // The weight has 16 bits, so higher frequencies stop at 65535; a bare cast would turn 65536
    // into 0.
    std::vector<PolyglotEntry> entries;
    for (const auto& [fen, moves] : positions_)
        for (const auto& [san, count] : moves)
            entries.push_back(
                {count.key, count.poly_move, static_cast<std::uint16_t>(std::min(count.frequency, 65535))});
    // Polyglot readers find a key by binary search, and the map's FEN order says nothing about key
    // order.
    std::sort(entries.begin(), entries.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.weight != b.weight) return a.weight > b.weight;
        return a.move < b.move;
    });
    return entries;
}

}  // namespace ostrimel::learn
