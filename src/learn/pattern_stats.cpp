/*
 * Sets the player's choices against what each position offered, by target square for each kind of
 * piece and by move type, overall and per phase. For each position, add counts the alternatives as
 * offered and then the played move as chosen; that move is among the alternatives, so it counts on
 * both sides. At the end, document turns the counts into ratios and leaves out labels that have
 * none.
 */
#include "learn/pattern_stats.h"

#include "knowledge/pattern_matcher.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

void PatternStats::add(const PlayerMove& pm) {
    const chess::Board& board = pm.ply.before;
    const std::string phase(knowledge::PatternMatcher::phase_key(board));
    // Tallied first because count_position is called once per kind of piece with its number of
    // moves: the 20 legal moves of the starting position give 16 for the pawn and 4 for the
    // knight.
    std::map<std::string, int> offered_by_piece;
    for (const chess::Move alt : pm.alternatives) {
        const std::string letter(knowledge::PIECE_KEY[chess::index_of(board.piece_type_at(alt.from()))]);
        squares_by_piece_[letter].add_offered(chess::square_name(alt.to()));
        ++offered_by_piece[letter];
        if (const auto type = knowledge::PatternMatcher::classify_move(board, alt)) {
            types_by_phase_[phase].add_offered(*type);
            types_.add_offered(*type);
        }
    }
    // A piece's square table compares only moves of that kind of piece.
    for (const auto& [letter, count] : offered_by_piece) squares_by_piece_[letter].count_position(count);
    // Moves that classify_move gives no type are included in this size, so the type rates are
    // shares of everything on offer.
    types_by_phase_[phase].count_position(static_cast<int>(pm.alternatives.size()));
    types_.count_position(static_cast<int>(pm.alternatives.size()));

    const std::string letter(knowledge::PIECE_KEY[chess::index_of(board.piece_type_at(pm.ply.move.from()))]);
    squares_by_piece_[letter].add_chosen(chess::square_name(pm.ply.move.to()));
    if (const auto type = knowledge::PatternMatcher::classify_move(board, pm.ply.move)) {
        types_by_phase_[phase].add_chosen(*type);
        types_.add_chosen(*type);
    }
}

Json PatternStats::document() const {
    // Piece squares are stored as shares of the piece's preference: each
    // square's ratio over the sum of the ratios, so that the reader's mean
    // and floor work on the scale of a frequency table.
    Json piece_squares = Json::object();
    for (const auto& [letter, rates] : squares_by_piece_) {
        std::map<std::string, double> ratios;
        double sum = 0.0;
        for (const auto& [square, count] : rates.chosen_counts()) {
            if (const auto r = rates.ratio(square)) {
                ratios[square] = *r;
                sum += *r;
            }
        }
        // A piece without a usable ratio gets no table, which also keeps the division below away
        // from zero.
        if (sum <= 0.0) continue;
        Json table = Json::object();
        // Ratios of 3.0 and 1.0, for example, are stored as 0.75 and 0.25.
        for (const auto& [square, r] : ratios) table[square] = rounded(r / sum, 6);
        piece_squares[letter] = std::move(table);
    }
    // Move types keep the ratio itself, not a share of a sum; a phase without ratios still
    // appears, with an empty table.
    const auto type_table = [](const LabelRates& rates) {
        Json table = Json::object();
        for (const auto& [type, count] : rates.chosen_counts())
            if (const auto r = rates.ratio(type)) table[type] = rounded(*r);
        return table;
    };
    Json by_phase = Json::object();
    for (const auto& [phase, rates] : types_by_phase_) by_phase[phase] = type_table(rates);
    return Json{{layout::patterns::PIECE_SQUARES, std::move(piece_squares)},
                {layout::patterns::MOVE_TYPES_BY_PHASE, std::move(by_phase)},
                {layout::patterns::MOVE_TYPES, type_table(types_)}};
}

}  // namespace ostrimel::learn
