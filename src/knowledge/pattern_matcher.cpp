/*
 * Scores a move by how well it fits the player's recorded habits. PatternMatcher loads frequency
 * tables by piece and square and by kind of move, divides the move's frequency by its table's mean
 * and averages the ratios it can form, so 1.0 is neutral. SequenceMatcher instead looks for the
 * same piece placement among recorded positions and gives 1.0 when the player's move there is this
 * one, 0.5 otherwise. Both fill their tables in the constructor and only read them when scoring,
 * so missing data leads to a neutral score.
 */
#include "knowledge/pattern_matcher.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/json_document.h"
#include "platform/log.h"
#include "positional/classifiers.h"

namespace ostrimel::knowledge {

namespace {

namespace key = layout::patterns;

// A member that should hold an object; any other form counts as absent.
const Json* object_member(const Json& document, std::string_view name) {
    // The pointer refers into the document and is valid only as long as that is; null stands for
    // absent.
    const auto it = document.find(name);
    return it == document.end() || !it->is_object() ? nullptr : &*it;
}

std::size_t count_square_entries(const std::map<std::string, FrequencyTable, std::less<>>& piece_squares) {
    std::size_t n = 0;
    for (const auto& [letter, table] : piece_squares) n += table.size();
    return n;
}

// These names are looked up as keys in the move-type tables, so they must match the stored ones.
// Pawns never get here, as classify_move handles them first; the default is the king.
std::string_view piece_move_type(chess::PieceType type) {
    switch (type) {
        case chess::PieceType::Knight:
            return "knight_move";
        case chess::PieceType::Bishop:
            return "bishop_move";
        case chess::PieceType::Rook:
            return "rook_move";
        case chess::PieceType::Queen:
            return "queen_move";
        default:
            return "king_move";
    }
}

}  // namespace

// Entries keep the order in which the object yields them. One value that is not a number refuses
// the whole table.
FrequencyTable::FrequencyTable(const Json& object, std::string_view what) {
    double sum = 0;
    for (const auto& [name, value] : object.items()) {
        if (!value.is_number())
            throw MalformedDocument(fmt::format("{}: {} holds {}, not a number", what, name, json_excerpt(value)));
        entries_.emplace_back(name, value.get<double>());
        sum += entries_.back().second;
    }
    // The mean covers the listed names only, not all squares or move types: 0.3 and 0.1 give 0.2.
    // An empty object skips the division by zero.
    if (!entries_.empty()) mean_ = sum / static_cast<double>(entries_.size());
}

// Null means not listed, which callers treat differently from a stored 0. The pointer is valid
// while the table lives unchanged.
const double* FrequencyTable::find(std::string_view key) const {
    for (const auto& [name, value] : entries_)
        if (name == key) return &value;
    return nullptr;
}

// A document that is not an object yields empty tables. A piece whose entry is not an object is
// skipped, but a phase with such an entry throws.
PatternTables PatternTables::from_document(const Json& document) {
    PatternTables tables;
    if (!document.is_object()) return tables;
    if (const Json* squares = object_member(document, key::PIECE_SQUARES)) {
        for (const auto& [letter, entry] : squares->items())
            if (entry.is_object())
                tables.piece_squares.emplace(letter,
                                             FrequencyTable(entry, fmt::format("{} {}", key::PIECE_SQUARES, letter)));
    }
    if (const Json* phases = object_member(document, key::MOVE_TYPES_BY_PHASE)) {
        for (const auto& [phase, entry] : phases->items()) {
            if (!entry.is_object())
                throw MalformedDocument(fmt::format("{} {}: not an object", key::MOVE_TYPES_BY_PHASE, phase));
            tables.move_types_by_phase.emplace(
                phase, FrequencyTable(entry, fmt::format("{} {}", key::MOVE_TYPES_BY_PHASE, phase)));
        }
    }
    if (const Json* types = object_member(document, key::MOVE_TYPES))
        tables.move_types = FrequencyTable(*types, key::MOVE_TYPES);
    return tables;
}

PatternMatcher::PatternMatcher(const Database& db) : PatternMatcher(load_config(db, layout::doc::PATTERNS)) {}

PatternMatcher::PatternMatcher(const Json& patterns) {
    try {
        tables_ = PatternTables::from_document(patterns);
    } catch (const MalformedDocument& e) {
        // One bad number costs all tables, not just its own, because from_document hands over its
        // result only when complete. If refuse_document returns, the matcher works on with empty
        // tables and score_move answers "no_pattern_data".
        refuse_document(layout::doc::PATTERNS, e.what());
        tables_ = PatternTables{};
    }
    log::info("Pattern matcher: {} piece-square entries, {} phase profiles, {} move types",
              count_square_entries(tables_.piece_squares), tables_.move_types_by_phase.size(),
              tables_.move_types.size());
}

std::optional<double> PatternMatcher::score_piece_square(const chess::Board& board, chess::Move move) const {
    const auto piece = board.piece_at(move.from());
    if (!piece) return std::nullopt;
    const auto it = tables_.piece_squares.find(PIECE_KEY[static_cast<std::size_t>(chess::index_of(piece->type))]);
    // No table for this piece means no opinion, and score_move leaves the value out of its
    // average. A square missing from an existing table instead counts as a neutral 1.0.
    if (it == tables_.piece_squares.end() || it->second.empty()) return std::nullopt;

    const FrequencyTable& entry = it->second;
    const double* frequency = entry.find(chess::square_name(move.to()));
    if (!frequency) return 1.0;
    // The floor keeps a sparse table of tiny frequencies from inflating ratios.
    const double baseline = std::max(entry.mean(), 0.015);
    // With a mean of 0.04, a frequency of 0.08 gives 2.0. With a mean of 0.005 the floor applies,
    // so 0.01 gives about 0.67 instead of 2.0. The clamp keeps one square from dominating the
    // average.
    return std::clamp(*frequency / baseline, 0.2, 3.0);
}

std::optional<double> PatternMatcher::score_move_type(const chess::Board& board, chess::Move move) const {
    const auto phase_table = tables_.move_types_by_phase.find(phase_key(board));
    // The overall table stands in only when the phase has no table at all; a phase table that is
    // present but empty gives no value.
    const FrequencyTable& table =
        phase_table != tables_.move_types_by_phase.end() ? phase_table->second : tables_.move_types;
    if (table.empty()) return std::nullopt;

    const auto type = classify_move(board, move);
    if (!type) return std::nullopt;
    const double* frequency = table.find(*type);
    if (!frequency) return 1.0;
    // Same scheme as for squares, with a higher floor and a narrower range: at a mean of 0.2, a
    // frequency of 0.3 gives 1.5, while 0.05 gives 0.25 and is raised to 0.5.
    const double baseline = std::max(table.mean(), 0.1);
    return std::clamp(*frequency / baseline, 0.5, 2.0);
}

// The first matching test names the move, so the order matters: a pawn capture is "capture",
// castling with check is "check", and a quiet promotion is "pawn_push".
std::optional<std::string> PatternMatcher::classify_move(const chess::Board& board, chess::Move move) {
    const auto piece = board.piece_at(move.from());
    const bool capture = board.is_capture(move);
    // An empty from-square is never asked for check; unless it counts as a capture or castling,
    // such a move ends without a type.
    const bool check = piece && board.gives_check(move);
    if (capture && check) return "capture_check";
    if (check) return "check";
    if (capture) return "capture";
    if (board.is_castling(move)) return "castling";
    if (!piece) return std::nullopt;
    if (piece->type == chess::PieceType::Pawn) {
        // The difference is 2 for e2e4 and -2 for e7e5, so both signs are tested.
        const int ranks = chess::rank_of(move.to()) - chess::rank_of(move.from());
        return (ranks == 2 || ranks == -2) ? "pawn_push_double" : "pawn_push";
    }
    return std::string(piece_move_type(piece->type));
}

ScoredReason PatternMatcher::score_move(const chess::Board& board, chess::Move move) const {
    const auto square_value = score_piece_square(board, move);
    const auto type_value = score_move_type(board, move);
    if (!square_value && !type_value) return {1.0, "no_pattern_data"};

    std::vector<double> values;
    std::vector<std::string> reasons;
    if (square_value) {
        values.push_back(*square_value);
        if (*square_value > 1.2) reasons.emplace_back("preferred_square");
    }
    if (type_value) {
        values.push_back(*type_value);
        if (*type_value > 1.2) reasons.emplace_back("preferred_move_type");
    }
    double sum = 0;
    for (const double v : values) sum += v;
    // At least one value is present after the early return, so the division is sound. Ratios of
    // 2.0 and 1.0 average to 1.5 with the reason "preferred_square"; low ratios add no reason and
    // read "pattern_neutral".
    const double ratio = sum / static_cast<double>(values.size());
    return {ratio, reasons.empty() ? "pattern_neutral" : fmt::format("{}", fmt::join(reasons, "+"))};
}

// --- SequenceMatcher -----------------------------------------------------------

namespace {

// The element list: the document itself, or its member "sequences".
Json sequence_elements(const Json& document) {
    if (document.is_array()) return document;
    if (document.is_object()) {
        const auto it = document.find(layout::sequences::LIST);
        if (it != document.end() && it->is_array()) return *it;
    }
    return Json::array();
}

// Cuts the FEN at its first space, leaving the piece placement, which is what score_move looks up
// with board_fen(). Side to move and castling rights thus play no part in a match. Text without a
// space is kept whole.
std::string placement_key(std::string_view fen) { return std::string(fen.substr(0, fen.find(' '))); }

}  // namespace

SequenceMatcher::SequenceMatcher(const Database& db) : SequenceMatcher(load_config(db, layout::doc::SEQUENCES)) {}

SequenceMatcher::SequenceMatcher(const Json& sequences) {
    const Json elements = sequence_elements(sequences);
    for (const auto& element : elements) {
        if (!element.is_object()) continue;
        const auto fen = element.find(layout::sequences::FEN);
        if (fen == element.end() || !fen->is_string()) continue;
        // A move that is not a text can match no move: the position still counts.
        auto& moves = sequences_by_fen_[placement_key(fen->get<std::string>())];
        const auto move = element.find(layout::sequences::PLAYER_MOVE);
        if (move != element.end() && move->is_string()) moves.push_back(move->get<std::string>());
    }
    // The first number counts every listed element, including those skipped above for lack of a
    // usable FEN.
    log::info("Sequence matcher: {} sequences, {} unique positions", elements.size(), sequences_by_fen_.size());
}

ScoredReason SequenceMatcher::score_move(const chess::Board& board, chess::Move move) const {
    if (sequences_by_fen_.empty()) return {0.5, "no_sequences"};
    const auto it = sequences_by_fen_.find(board.board_fen());
    if (it != sequences_by_fen_.end()) {
        std::optional<std::string> san;
        try {
            san = board.san(move);
        } catch (const std::exception&) {
            // A move that cannot be written matches no recorded move.
        }
        // The texts must be equal to the letter, so a stored "Nf3" does not match a move written
        // "Nf3+".
        for (const std::string& player_move : it->second)
            if (san && player_move == *san) return {1.0, "exact_sequence_match"};
    }
    return {0.5, "no_match"};
}

std::string_view PatternMatcher::phase_key(const chess::Board& board) {
    // Five phases fold into the three names used as keys of move_types_by_phase; a name without a
    // table there makes score_move_type use the overall one.
    switch (positional::get_game_phase(board)) {
        case positional::GamePhase::OPENING:
        case positional::GamePhase::EARLY_MIDDLEGAME:
            return "opening";
        case positional::GamePhase::LATE_MIDDLEGAME:
        case positional::GamePhase::ENDGAME:
            return "endgame";
        case positional::GamePhase::MIDDLEGAME:
            break;
    }
    return "middlegame";
}

}  // namespace ostrimel::knowledge
