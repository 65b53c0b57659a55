/*
 * Compares the player's moves with the engine's first choice in the same positions and counts the
 * outcome by game phase. StyleTally::add picks the tally from the board before the move, then
 * updates agreement, destination squares, move kinds and evaluation loss there; total() sums the
 * phases. Squares and kinds are paired counts, so that beyond_noise can weigh the positions where
 * the two sides differ.
 */
#include "report/style_tally.h"

#include <algorithm>
#include <cmath>

namespace ostrimel::report {

using chess::PieceType;

ReportPhase report_phase(positional::GamePhase phase) {
    switch (phase) {
        case positional::GamePhase::OPENING:
            return ReportPhase::Opening;
        case positional::GamePhase::ENDGAME:
            return ReportPhase::Endgame;
        default:
            return ReportPhase::Middlegame;
    }
}

std::string_view phase_name(ReportPhase phase) {
    switch (phase) {
        case ReportPhase::Opening:
            return "opening";
        case ReportPhase::Endgame:
            return "endgame";
        default:
            return "middlegame";
    }
}

chess::Square relative_square(chess::Color mover, chess::Square square) {
    return mover == chess::Color::White ? square : chess::flip_vertical(square);
}

// Both scores are capped before subtracting: best 1500 and played 900 lose 100, not 600, and best
// 3000 against 1200 loses nothing. A move scored above the best also gives 0.
int loss_cp(int best, int played) {
    const auto capped = [](int cp) { return std::clamp(cp, -LOSS_EVAL_CAP, LOSS_EVAL_CAP); };
    return std::max(0, capped(best) - capped(played));
}

// Each top belongs to its own class: a loss of 10 stops at index 1, 11 moves on to 2, and a loss
// above 100 passes all the tops into the last class.
std::size_t loss_class(int loss) {
    std::size_t index = 0;
    while (index < LOSS_CLASS_TOPS.size() && loss > LOSS_CLASS_TOPS[index]) ++index;
    return index;
}

std::string_view loss_class_label(std::size_t index) {
    static constexpr std::array<std::string_view, LOSS_CLASSES> LABELS = {"0", "1\u201310", "11\u201330", "31\u2013100",
                                                                          "> 100"};
    return LABELS.at(index);
}

void PairedCount::add(bool his_side, bool engine_side) {
    his += his_side;
    engine += engine_side;
    only_his += his_side && !engine_side;
    only_engine += engine_side && !his_side;
}

// Positions where both or neither had it cancel out. With 30 only his and 10 only the engine's,
// the difference of 20 exceeds 2.576 × √40 ≈ 16.3 but not 3.291 × √40 ≈ 20.8, so it passes at
// KIND_Z and fails at SQUARE_Z.
bool PairedCount::beyond_noise(double z) const {
    const long discordant = only_his + only_engine;
    if (discordant == 0) return false;
    return std::abs(static_cast<double>(only_his - only_engine)) > z * std::sqrt(static_cast<double>(discordant));
}

// Piece types count from 1 and array slots from 0; a type of index 0 would wrap to a huge slot
// number.
std::size_t piece_index(PieceType type) { return static_cast<std::size_t>(chess::index_of(type)) - 1; }
PieceType piece_of_index(std::size_t index) { return static_cast<PieceType>(index + 1); }

void PhaseTally::add(const PhaseTally& other) {
    positions += other.positions;
    agreed += other.agreed;
    for (std::size_t p = 0; p < PIECE_KINDS; ++p) {
        pieces[p].his_moves += other.pieces[p].his_moves;
        pieces[p].engine_moves += other.pieces[p].engine_moves;
        for (std::size_t s = 0; s < 64; ++s) {
            PairedCount& mine = pieces[p].squares[s];
            const PairedCount& theirs = other.pieces[p].squares[s];
            mine.his += theirs.his;
            mine.engine += theirs.engine;
            mine.only_his += theirs.only_his;
            mine.only_engine += theirs.only_engine;
        }
    }
    for (std::size_t k = 0; k < MOVE_KINDS; ++k) {
        kinds[k].his += other.kinds[k].his;
        kinds[k].engine += other.kinds[k].engine;
        kinds[k].only_his += other.kinds[k].only_his;
        kinds[k].only_engine += other.kinds[k].only_engine;
    }
    for (std::size_t c = 0; c < LOSS_CLASSES; ++c) loss_classes[c] += other.loss_classes[c];
    loss_moves += other.loss_moves;
    loss_total_cp += other.loss_total_cp;
    loss_unknown += other.loss_unknown;
}

double PhaseTally::average_loss() const {
    return loss_moves > 0 ? static_cast<double>(loss_total_cp) / static_cast<double>(loss_moves) : 0.0;
}

void StyleTally::add(const Observation& o) {
    PhaseTally& tally = phases_[static_cast<std::size_t>(report_phase(positional::get_game_phase(o.board)))];
    ++tally.positions;
    if (o.played == o.engine) ++tally.agreed;

    const chess::Color mover = o.board.turn();
    const PieceType his_piece = o.board.piece_type_at(o.played.from());
    const PieceType engine_piece = o.board.piece_type_at(o.engine.from());
    const chess::Square his_square = relative_square(mover, o.played.to());
    const chess::Square engine_square = relative_square(mover, o.engine.to());
    ++tally.pieces[piece_index(his_piece)].his_moves;
    ++tally.pieces[piece_index(engine_piece)].engine_moves;
    // The same kind of man going to the same square is a match even when the moves differ, as when
    // either of two knights can reach it; `agreed` does not rise then.
    const bool same = his_piece == engine_piece && his_square == engine_square;
    // A match is one entry with both sides set; two separate entries on that square would count as
    // two disagreements.
    tally.pieces[piece_index(his_piece)].squares[chess::index_of(his_square)].add(true, same);
    if (!same) tally.pieces[piece_index(engine_piece)].squares[chess::index_of(engine_square)].add(false, true);

    const KindSet his_kinds = kinds_of(o.board, o.played, o.previous);
    const KindSet engine_kinds = o.played == o.engine ? his_kinds : kinds_of(o.board, o.engine, o.previous);
    for (std::size_t k = 0; k < MOVE_KINDS; ++k) tally.kinds[k].add(his_kinds[k], engine_kinds[k]);

    // Agreement is a loss of 0 even without a cached evaluation of his move, so loss_moves and
    // loss_unknown together make up positions.
    if (o.played == o.engine || o.played_eval_cp) {
        const int loss = o.played == o.engine ? 0 : loss_cp(o.best_eval_cp, *o.played_eval_cp);
        ++tally.loss_classes[loss_class(loss)];
        ++tally.loss_moves;
        tally.loss_total_cp += loss;
    } else {
        ++tally.loss_unknown;
    }
}

PhaseTally StyleTally::total() const {
    PhaseTally sum;
    for (const auto& phase : phases_) sum.add(phase);
    return sum;
}

}  // namespace ostrimel::report
