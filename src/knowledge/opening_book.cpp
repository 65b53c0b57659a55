/*
 * Answers what was played in the position on the board, from two database tables whose rows hold
 * JSON. OpeningBook finds a row by FEN, checks the whole document, adds up the frequencies and
 * then takes one member, by weighted draw or by highest frequency. MovePredictor finds its row by
 * a hash of the position, keeps the entries that are legal here and can name the most frequent
 * one. Both go through parse_document, which makes a row that does not parse look like no row,
 * while readable JSON of the wrong shape throws.
 */
#include "knowledge/opening_book.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/random.h"

namespace ostrimel::knowledge {

namespace {

// The stored text as JSON, or no value when it does not parse: a damaged row
// is treated like a missing one. A row nested too deep to read is refused
// as a document of the wrong shape.
std::optional<Json> parse_document(const std::optional<std::string>& text, std::string_view table) {
    if (!text) return std::nullopt;
    auto read = read_json<Json>(*text);
    if (read.fault == JsonFault::TooDeep)
        throw MalformedDocument(fmt::format("{} row refused: {}", table, read.problem));
    return std::move(read.document);
}

// Python's floor division, so that a negative limit closes the book.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// One member of a book row: the SAN is the member's name, and move_uci stays empty when the row
// stores none.
struct BookEntry {
    std::string san;
    long long frequency;
    std::string move_uci;
};

// A member without a frequency weighs 1, and a stored 0 is accepted but can never be drawn.
// Fractions, negative numbers and texts are refused.
long long book_frequency(const std::string& san, const Json& member) {
    if (!member.contains(layout::book_move::FREQUENCY)) return 1;
    const Json& f = member[layout::book_move::FREQUENCY];
    if (f.is_number_unsigned() &&
        f.get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return static_cast<long long>(f.get<unsigned long long>());
    // An unsigned value too large for long long reaches this test as well; converted it turns
    // negative, so it falls through to the exception.
    if (f.is_number_integer() && f.get<long long>() >= 0) return f.get<long long>();
    throw MalformedDocument(
        fmt::format("opening book move {}: frequency {} is not a whole number of at least 0", san, json_excerpt(f)));
}

// Every member is checked before any is chosen, so one malformed member ends the lookup even if
// another would have been played.
std::vector<BookEntry> book_entries(const Json& document) {
    if (!document.is_object())
        throw MalformedDocument(fmt::format("opening book moves are not a JSON object: {}", json_excerpt(document)));
    std::vector<BookEntry> entries;
    for (const auto& [san, member] : document.items()) {
        if (!member.is_object())
            throw MalformedDocument(
                fmt::format("opening book move {}: {} is not a JSON object", san, json_excerpt(member)));
        std::string uci;
        if (member.contains(layout::book_move::MOVE_UCI)) {
            if (!member[layout::book_move::MOVE_UCI].is_string())
                throw MalformedDocument(fmt::format("opening book move {}: move_uci is not a text", san));
            uci = member[layout::book_move::MOVE_UCI].get<std::string>();
        }
        entries.push_back(BookEntry{san, book_frequency(san, member), std::move(uci)});
    }
    return entries;
}

// As no frequency is negative, a total of 0 means that there is no entry with any weight. The
// overflow check here also covers the running sum in lookup(), which never exceeds this total.
long long total_frequency(const std::vector<BookEntry>& entries) {
    long long total = 0;
    for (const auto& e : entries)
        if (__builtin_add_overflow(total, e.frequency, &total))
            throw MalformedDocument("opening book frequencies add up beyond the range of whole numbers");
    return total;
}

// The chosen member's move: its SAN when legal here, else its UCI text read
// without a legality test; nothing when neither gives a move.
std::optional<chess::Move> move_of(const chess::Board& board, const BookEntry& entry) {
    if (const auto parsed = board.parse_san(entry.san)) return parsed.move;
    if (entry.move_uci.empty()) return std::nullopt;
    return chess::Move::from_uci(entry.move_uci);
}

}  // namespace

OpeningBook::OpeningBook(const Database& db) : db_(&db), max_ply_(read_opening_book_max_ply(db)) {
    log::info("Opening book: {} positions, max_ply={}", count_rows(db, Table::OpeningBook), max_ply_);
}

// The full FEN is tried only when the four-field key has no row. A four-field row that is found
// but does not parse still ends the search, because parsing happens later, in lookup().
std::optional<std::string> OpeningBook::find_moves_json(const chess::Board& board) const {
    if (auto text = lookup_opening_book(*db_, four_field_fen(board))) return text;
    return lookup_opening_book(*db_, full_fen(board));
}

std::optional<chess::Move> OpeningBook::lookup(const chess::Board& board, BookDraw how) const {
    // The limit counts half-moves, the board full moves. A max_ply_ of 20 keeps the book open
    // through move 11 and closes it from move 12; 0 still allows move 1, and -1 gives 0, which
    // shuts out move 1 too.
    if (board.fullmove_number() > floor_half(max_ply_) + 1) return std::nullopt;
    const auto document = parse_document(find_moves_json(board), layout::OPENING_BOOK_TABLE);
    // Only an empty object counts as no entry here; an empty array goes on to book_entries and is
    // refused there.
    if (!document || (document->is_object() && document->empty())) return std::nullopt;

    const auto entries = book_entries(*document);
    const long long total = total_frequency(entries);
    // Without any weight there is nothing to draw, and the range 1 to total below would be empty.
    if (total == 0) return std::nullopt;
    if (how == BookDraw::MostFrequent) {
        const auto most = std::max_element(entries.begin(), entries.end(), [](const BookEntry& a, const BookEntry& b) {
            return a.frequency < b.frequency;
        });
        return move_of(board, *most);
    }

    // Each member owns as many numbers as its frequency. With 5, 3 and 2 the total is 10: draws 1
    // to 5 take the first member, 6 to 8 the second, 9 and 10 the third.
    const long long draw = random_int(1, total);
    long long running = 0;
    for (const auto& entry : entries) {
        running += entry.frequency;
        // Only the drawn member is tried: a bad entry gives no move rather
        // than shifting its weight onto its neighbours.
        if (running >= draw) return move_of(board, entry);
    }
    // The running sum ends at total, so this is reached only by a draw above total.
    return std::nullopt;
}

MovePredictor::MovePredictor(const Database& db) : db_(&db) {
    log::info("Move predictor: {} positions loaded", count_rows(db, Table::PlayerMoves));
}

namespace {

// A missing frequency counts as 1 and a missing SAN stays empty, to be judged by the SAN test in
// choices(). Unlike in the book, a frequency may be any JSON number, fractions included.
Prediction prediction_entry(const Json& entry) {
    if (!entry.is_object())
        throw MalformedDocument(fmt::format("player move entry is not a JSON object: {}", json_excerpt(entry)));
    Prediction p{"", 1, "db_exact_match"};
    if (entry.contains(layout::player_move::MOVE_SAN)) {
        if (!entry[layout::player_move::MOVE_SAN].is_string())
            throw MalformedDocument(fmt::format("player move entry: move_san is not a text: {}", json_excerpt(entry)));
        p.move_san = entry[layout::player_move::MOVE_SAN].get<std::string>();
    }
    if (entry.contains(layout::player_move::FREQUENCY)) {
        if (!entry[layout::player_move::FREQUENCY].is_number())
            throw MalformedDocument(
                fmt::format("player move entry: frequency is not a number: {}", json_excerpt(entry)));
        p.frequency = entry[layout::player_move::FREQUENCY].get<double>();
    }
    return p;
}

}  // namespace

std::vector<Prediction> MovePredictor::choices(const chess::Board& board) const {
    const auto document = parse_document(lookup_player_moves(*db_, fen_hash(board)), layout::PLAYER_MOVES_TABLE);
    if (!document) return {};
    if (!document->is_array())
        throw MalformedDocument(fmt::format("player moves are not a JSON array: {}", json_excerpt(*document)));
    std::vector<Prediction> found;
    for (const auto& element : *document) {
        // The shape is checked before legality, so a malformed entry throws even when the other
        // entries are usable.
        Prediction entry = prediction_entry(element);
        if (!board.parse_san(entry.move_san)) continue;  // illegal, ambiguous or malformed
        found.push_back(std::move(entry));
    }
    return found;
}

std::optional<Prediction> MovePredictor::predict_move(const chess::Board& board) const {
    std::optional<Prediction> best;
    // The list from choices() lives until the loop ends and nobody else holds it, so its entries
    // can be moved out. The strict comparison keeps the earlier of equals: with 4, 7 and 7 the
    // second entry wins.
    for (Prediction& entry : choices(board)) {
        if (!best || entry.frequency > best->frequency) best = std::move(entry);
    }
    return best;
}

}  // namespace ostrimel::knowledge
