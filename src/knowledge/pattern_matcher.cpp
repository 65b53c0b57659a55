#include "knowledge/pattern_matcher.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/classifiers.h"
#include "platform/log.h"

namespace ostrimel::knowledge {

namespace {

// A member that should hold an object; any other form counts as empty.
Json object_member(const Json& document, std::string_view name) {
    const auto it = document.find(name);
    if (it == document.end() || !it->is_object()) return Json::object();
    return *it;
}

double number_in(const Json& table, const std::string& key, std::string_view table_name) {
    const Json& value = table[key];
    if (!value.is_number())
        throw MalformedDocument(fmt::format("patterns {}: {} holds {}, not a number", table_name, key, value.dump()));
    return value.get<double>();
}

double mean_of(const Json& table, std::string_view table_name) {
    double sum = 0;
    for (const auto& [key, value] : table.items()) sum += number_in(table, key, table_name);
    return sum / static_cast<double>(table.size());
}

std::size_t count_square_entries(const Json& piece_squares) {
    std::size_t n = 0;
    for (const auto& [letter, entry] : piece_squares.items())
        if (entry.is_object()) n += entry.size();
    return n;
}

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

PatternMatcher::PatternMatcher(const Database& db) : PatternMatcher(_load_config(db, "patterns")) {}

PatternMatcher::PatternMatcher(const Json& patterns) {
    if (patterns.is_object()) {
        piece_squares_ = object_member(patterns, "piece_squares");
        move_types_by_phase_ = object_member(patterns, "move_types_by_phase");
        move_types_ = object_member(patterns, "move_types");
    } else {
        piece_squares_ = move_types_by_phase_ = move_types_ = Json::object();
    }
    log::info("Pattern matcher: {} piece-square entries, {} phase profiles, {} move types",
              count_square_entries(piece_squares_), move_types_by_phase_.size(), move_types_.size());
}

std::optional<double> PatternMatcher::_score_piece_square(const chess::Board& board, chess::Move move) const {
    const auto piece = board.piece_at(move.from());
    if (!piece) return std::nullopt;
    const std::string letter(PIECE_KEY[static_cast<std::size_t>(chess::index_of(piece->type))]);
    const auto it = piece_squares_.find(letter);
    if (it == piece_squares_.end() || !it->is_object() || it->empty()) return std::nullopt;

    const Json& entry = *it;
    const std::string square = chess::square_name(move.to());
    if (!entry.contains(square)) return 1.0;
    const std::string table_name = "piece_squares " + letter;
    // The floor keeps a sparse table of tiny frequencies from inflating ratios.
    const double baseline = std::max(mean_of(entry, table_name), 0.015);
    return std::clamp(number_in(entry, square, table_name) / baseline, 0.2, 3.0);
}

std::optional<double> PatternMatcher::_score_move_type(const chess::Board& board, chess::Move move) const {
    const std::string_view key = phase_key(board);
    const auto phase_table = move_types_by_phase_.find(key);
    const bool by_phase = phase_table != move_types_by_phase_.end();
    if (by_phase && !phase_table->is_object())
        throw MalformedDocument(fmt::format("patterns move_types_by_phase {}: not an object", key));
    const Json& table = by_phase ? *phase_table : move_types_;
    if (table.empty()) return std::nullopt;

    const auto type = _classify_move(board, move);
    if (!type) return std::nullopt;
    if (!table.contains(*type)) return 1.0;
    const std::string table_name = by_phase ? fmt::format("move_types_by_phase {}", key) : "move_types";
    const double baseline = std::max(mean_of(table, table_name), 0.1);
    return std::clamp(number_in(table, *type, table_name) / baseline, 0.5, 2.0);
}

std::optional<std::string> PatternMatcher::_classify_move(const chess::Board& board, chess::Move move) {
    const auto piece = board.piece_at(move.from());
    const bool capture = board.is_capture(move);
    const bool check = piece && board.gives_check(move);
    if (capture && check) return "capture_check";
    if (check) return "check";
    if (capture) return "capture";
    if (board.is_castling(move)) return "castling";
    if (!piece) return std::nullopt;
    if (piece->type == chess::PieceType::Pawn) {
        const int ranks = chess::rank_of(move.to()) - chess::rank_of(move.from());
        return (ranks == 2 || ranks == -2) ? "pawn_push_double" : "pawn_push";
    }
    return std::string(piece_move_type(piece->type));
}

ScoredReason PatternMatcher::score_move(const chess::Board& board, chess::Move move) const {
    const auto square_value = _score_piece_square(board, move);
    const auto type_value = _score_move_type(board, move);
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
    const double ratio = sum / static_cast<double>(values.size());
    return {ratio, reasons.empty() ? "pattern_neutral" : fmt::format("{}", fmt::join(reasons, "+"))};
}

// --- SequenceMatcher -----------------------------------------------------------

namespace {

// The element list: the document itself, or its member "sequences".
Json sequence_elements(const Json& document) {
    if (document.is_array()) return document;
    if (document.is_object()) {
        const auto it = document.find("sequences");
        if (it != document.end() && it->is_array()) return *it;
    }
    return Json::array();
}

std::string placement_key(std::string_view fen) { return std::string(fen.substr(0, fen.find(' '))); }

}  // namespace

SequenceMatcher::SequenceMatcher(const Database& db) : SequenceMatcher(_load_config(db, "sequences")) {}

SequenceMatcher::SequenceMatcher(const Json& sequences) {
    const Json elements = sequence_elements(sequences);
    for (const auto& element : elements) {
        if (!element.is_object()) continue;
        const auto fen = element.find("fen");
        if (fen == element.end() || !fen->is_string()) continue;
        sequences_by_fen_[placement_key(fen->get<std::string>())].push_back(element.value("player_move", Json("")));
    }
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
        for (const Json& player_move : it->second)
            if (san && player_move.is_string() && player_move.get<std::string>() == *san)
                return {1.0, "exact_sequence_match"};
    }
    return {0.5, "no_match"};
}

std::string_view PatternMatcher::phase_key(const chess::Board& board) {
    switch (analysis::get_game_phase(board)) {
        case analysis::GamePhase::OPENING:
        case analysis::GamePhase::EARLY_MIDDLEGAME:
            return "opening";
        case analysis::GamePhase::LATE_MIDDLEGAME:
        case analysis::GamePhase::ENDGAME:
            return "endgame";
        case analysis::GamePhase::MIDDLEGAME:
            break;
    }
    return "middlegame";
}

}  // namespace ostrimel::knowledge
