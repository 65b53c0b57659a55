#include "learn/move_stats.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "positional/classifiers.h"
#include "chess/polyglot.h"
#include "knowledge/pattern_matcher.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

namespace {

using chess::Color;
using chess::PieceType;
using chess::Square;

// Moves ordered for storage: most frequent first, then by SAN, so that the
// readers that take the earliest of equal frequencies always pick the same.
template <class Value, class FrequencyOf>
std::vector<std::pair<std::string, Value>> by_frequency(const std::map<std::string, Value>& moves,
                                                        FrequencyOf frequency_of) {
    std::vector<std::pair<std::string, Value>> sorted(moves.begin(), moves.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto& a, const auto& b) { return frequency_of(a.second) > frequency_of(b.second); });
    return sorted;
}

std::uint64_t oriented(std::uint64_t bits, Color mover) {
    return mover == Color::White ? bits : __builtin_bswap64(bits);
}

// The labels a move carries for the rule tables: its attributes and
// "type_" with its primary type.
std::vector<std::string> rule_labels(const chess::Board& board, chess::Move move) {
    std::vector<std::string> labels;
    for (auto attribute : positional::classify_move_attributes(board, move)) labels.emplace_back(attribute);
    labels.push_back(std::string(layout::rules::TYPE_PREFIX) +
                     std::string(positional::classify_move_primary_type(board, move)));
    return labels;
}

// Rules read the ratio as if this many more of the player's moves had
// carried the label at exactly the baseline's rate: a label seen a handful
// of times in one situation cannot then swing the style on its own.
constexpr double RULE_PRIOR_MOVES = 10.0;

// A rules mapping from chosen-against-offered rates: each label the player
// chose at least `min_count` times. `boost_of` turns a ratio into the boost
// its reader expects.
template <class BoostOf>
Json rules_mapping(const LabelRates& rates, int min_count, bool with_types, BoostOf boost_of) {
    Json rules = Json::object();
    for (const auto& [label, count] : rates.chosen_counts()) {
        if (count < min_count) continue;
        if (!with_types && label.starts_with(layout::rules::TYPE_PREFIX)) continue;
        const auto ratio = rates.shrunk_ratio(label, RULE_PRIOR_MOVES);
        if (!ratio) continue;
        rules[label] = Json{{layout::rules::RATIO, rounded(*ratio)},
                            {layout::rules::BOOST, rounded(boost_of(*ratio))},
                            {layout::rules::COUNT, count}};
    }
    return rules;
}

// The style-rules reader scales a boost by 0.1; the ratio's excess is what
// it would derive from the plain number.
double style_boost(double ratio) { return ratio - 1.0; }
// The comprehensive reader takes a boost as it stands and clamps the sum
// into [-0.2, 0.5]; a tenth of the excess keeps one rule from filling it.
double comprehensive_boost(double ratio) { return std::clamp(0.1 * (ratio - 1.0), -0.2, 0.3); }

}  // namespace

double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    return r == 0.0 ? 0.0 : r;  // no "-0.0" in the files
}

std::uint16_t polyglot_move(const chess::Board& board, chess::Move move) {
    int to = chess::index_of(move.to());
    if (board.is_castling(move)) {
        const int rank = chess::rank_of(move.from());
        to = chess::index_of(chess::make_square(board.is_kingside_castling(move) ? 7 : 0, rank));
    }
    int promotion = 0;
    switch (move.promotion()) {
        case PieceType::Knight:
            promotion = 1;
            break;
        case PieceType::Bishop:
            promotion = 2;
            break;
        case PieceType::Rook:
            promotion = 3;
            break;
        case PieceType::Queen:
            promotion = 4;
            break;
        default:
            break;
    }
    return static_cast<std::uint16_t>(to | (chess::index_of(move.from()) << 6) | (promotion << 12));
}

// --- opening table ---------------------------------------------------------------

void OpeningStats::add(const PlayerMove& pm) {
    if (pm.ply.index >= max_ply_) return;
    Count& count = positions_[knowledge::four_field_fen(pm.ply.before)][pm.ply.san];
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
    std::vector<PolyglotEntry> entries;
    for (const auto& [fen, moves] : positions_)
        for (const auto& [san, count] : moves)
            entries.push_back(
                {count.key, count.poly_move, static_cast<std::uint16_t>(std::min(count.frequency, 65535))});
    std::sort(entries.begin(), entries.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.weight != b.weight) return a.weight > b.weight;
        return a.move < b.move;
    });
    return entries;
}

// --- player moves and sequences ---------------------------------------------------

void PlayerMoveStats::add(const PlayerMove& pm) {
    ++by_fen_hash_[knowledge::fen_hash(pm.ply.before)][pm.ply.san];
    ++by_full_fen_[pm.ply.before.fen()][pm.ply.san];
}

std::map<std::string, std::string> PlayerMoveStats::rows() const {
    std::map<std::string, std::string> rows;
    for (const auto& [key, moves] : by_fen_hash_) {
        Json doc = Json::array();
        for (const auto& [san, frequency] : by_frequency(moves, [](int f) { return f; }))
            doc.push_back(Json{{layout::player_move::MOVE_SAN, san}, {layout::player_move::FREQUENCY, frequency}});
        rows.emplace(key, doc.dump());
    }
    return rows;
}

Json PlayerMoveStats::sequences_document() const {
    Json sequences = Json::array();
    for (const auto& [fen, moves] : by_full_fen_)
        for (const auto& [san, frequency] : by_frequency(moves, [](int f) { return f; }))
            sequences.push_back(Json{{layout::sequences::FEN, fen}, {layout::sequences::PLAYER_MOVE, san}});
    return Json{{layout::sequences::LIST, std::move(sequences)}};
}

// --- rates of labels ------------------------------------------------------------------

long LabelRates::chosen(const std::string& label) const {
    const auto it = chosen_.find(label);
    return it == chosen_.end() ? 0 : it->second;
}

std::optional<double> LabelRates::shrunk_ratio(const std::string& label, double prior_moves) const {
    const auto offered = offered_.find(label);
    const long chosen_count = chosen(label);
    if (offered == offered_.end() || chosen_count == 0 || positions_ == 0) return std::nullopt;
    const double expected =
        static_cast<double>(offered->second) / static_cast<double>(offered_moves_) * static_cast<double>(positions_);
    return (static_cast<double>(chosen_count) + prior_moves) / (expected + prior_moves);
}

std::optional<double> LabelRates::ratio(const std::string& label) const {
    const auto offered = offered_.find(label);
    const long chosen_count = chosen(label);
    if (offered == offered_.end() || chosen_count == 0 || positions_ == 0) return std::nullopt;
    const double chosen_rate = static_cast<double>(chosen_count) / static_cast<double>(positions_);
    const double offered_rate = static_cast<double>(offered->second) / static_cast<double>(offered_moves_);
    return chosen_rate / offered_rate;
}

// --- patterns -----------------------------------------------------------------------

void PatternStats::add(const PlayerMove& pm) {
    const chess::Board& board = pm.ply.before;
    const std::string phase(knowledge::PatternMatcher::phase_key(board));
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
        if (sum <= 0.0) continue;
        Json table = Json::object();
        for (const auto& [square, r] : ratios) table[square] = rounded(r / sum, 6);
        piece_squares[letter] = std::move(table);
    }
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

// --- rules -------------------------------------------------------------------------

void RuleStats::add(const PlayerMove& pm) {
    const chess::Board& board = pm.ply.before;
    const bool past_book = pm.ply.index >= book_plies_;
    LabelRates& situation = by_situation_[positional::make_situation_key(board)];
    // With the engine's lines the baseline is its first choice: the rules
    // then say what the player did that the engine would not have done.
    // Without them every legal move is as likely as the next.
    const std::size_t baseline = pm.engine_lines > 0 ? 1 : pm.alternatives.size();
    const int offered = static_cast<int>(baseline);
    for (LabelRates* rates : {&all_, &situation}) rates->count_position(offered);
    if (past_book) past_book_.count_position(offered);

    for (const chess::Move alt : std::span(pm.alternatives).first(baseline)) {
        for (const auto& label : rule_labels(board, alt)) {
            all_.add_offered(label);
            situation.add_offered(label);
            if (past_book) past_book_.add_offered(label);
        }
    }
    for (const auto& label : rule_labels(board, pm.ply.move)) {
        all_.add_chosen(label);
        situation.add_chosen(label);
        if (past_book) past_book_.add_chosen(label);
    }
}

Json RuleStats::style_rules() const {
    return Json{{layout::rules::LIST, rules_mapping(all_, min_count_, false, style_boost)}};
}

Json RuleStats::db_style_rules() const {
    return Json{{layout::rules::LIST, rules_mapping(past_book_, min_count_, false, style_boost)}};
}

Json RuleStats::comprehensive_style() const {
    Json conditional = Json::object();
    for (const auto& [key, rates] : by_situation_) {
        if (rates.positions() < min_count_) continue;
        Json rules = rules_mapping(rates, min_count_, true, comprehensive_boost);
        if (!rules.empty()) conditional[key] = std::move(rules);
    }
    return Json{{layout::comprehensive::CONDITIONAL_RULES, std::move(conditional)},
                {layout::comprehensive::GLOBAL_RULES, rules_mapping(all_, min_count_, true, comprehensive_boost)}};
}

double RuleStats::quiet_move_pref() const { return rounded(all_.ratio("quiet").value_or(0.0)); }

// --- pawn index -----------------------------------------------------------------------

void PawnIndex::add(const PlayerMove& pm) {
    const chess::Board& board = pm.ply.before;
    if (board.piece_type_at(pm.ply.move.from()) != PieceType::Pawn) return;
    const Color mover = board.turn();
    hi.push_back(oriented(board.pieces(PieceType::Pawn, mover), mover));
    lo.push_back(oriented(board.pieces(PieceType::Pawn, ~mover), mover));
    const int dest = chess::index_of(pm.ply.move.to());
    dests.push_back(mover == Color::White ? dest : dest ^ 56);
}

}  // namespace ostrimel::learn
