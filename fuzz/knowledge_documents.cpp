// libFuzzer target: the stored JSON documents of the player knowledge
// readers on arbitrary bytes. The first byte picks the document (opening
// book moves, player moves, plan record, patterns, sequences); the rest is
// its text. A row's reader may refuse a document only with
// MalformedDocument, and the matchers refuse theirs when they are built;
// any other exception, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chess/board.h"
#include "knowledge/opening_book.h"
#include "knowledge/pattern_matcher.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "knowledge/plan_matcher.h"
#include "platform/json_document.h"
#include "platform/sqlite.h"

namespace {

using namespace ostrimel;
using namespace ostrimel::knowledge;

// Each FEN must be spelled exactly as Board::fen() writes it, because exercise() compares the two
// texts.
constexpr std::string_view POSITIONS[] = {
    chess::STARTING_FEN,
    "r1bq1rk1/pppnbppp/4pn2/3p2B1/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 2 7",
    "4k3/8/4P3/4N3/8/8/8/3RKR2 b - - 0 40",
};

// Built on the first call and shared by store() and exercise() for the whole process, so rows
// outlive one input. The config and metadata tables are created but get no rows here.
const Database& database() {
    static const Database db = [] {
        Database d(":memory:", Database::Mode::ReadWriteCreate);
        d.execute(
            "CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT);"
            "CREATE TABLE metadata (key TEXT PRIMARY KEY, value);"
            "CREATE TABLE opening_book (fen TEXT, moves_json TEXT);"
            "CREATE TABLE player_moves (fen_hash TEXT, moves_json TEXT);"
            "CREATE TABLE strategic_plans (structure_hash TEXT, pawn_hash TEXT, pawn_structure TEXT, plan_json TEXT);");
        return d;
    }();
    return db;
}

// The text stored under every key each position looks up.
void store(std::string_view table, std::string_view text) {
    const Database& db = database();
    // Clears the rows of an earlier input, so the lookups see only the present text.
    db.execute(std::string("DELETE FROM ") + std::string(table));
    for (const auto fen : POSITIONS) {
        const chess::Board board = chess::Board::from_fen_or_throw(fen);
        if (table == layout::OPENING_BOOK_TABLE) {
            db.prepare("INSERT INTO opening_book VALUES (?, ?)")
                .bind_text(1, four_field_fen(board))
                .bind_text(2, text)
                .step();
        } else if (table == layout::PLAYER_MOVES_TABLE) {
            db.prepare("INSERT INTO player_moves VALUES (?, ?)")
                .bind_text(1, fen_hash(board))
                .bind_text(2, text)
                .step();
        } else {
            // The plan row is keyed by the structure hash taken for the side that is not to move.
            db.prepare("INSERT INTO strategic_plans VALUES (?, '', '', ?)")
                .bind_text(1, structure_hash(board, ~board.turn()))
                .bind_text(2, text)
                .step();
        }
    }
}

// Text that does not parse becomes an empty object, so the two matchers in exercise() are still
// built and scored with it.
Json parse_or_empty(std::string_view text) {
    auto read = read_json<Json>(text);
    return read.document ? std::move(*read.document) : Json::object();
}

// Cases 0 to 2 read the rows that store() must have written beforehand. The other two build a
// matcher straight from the text and need no table.
void exercise(std::uint8_t which, std::string_view text) {
    const Database& db = database();
    for (const auto fen : POSITIONS) {
        const chess::Board board = chess::Board::from_fen_or_throw(fen);
        // The try sits inside the loop, so a refusal at one position does not keep the next from
        // being tried. Other exceptions pass through and end the run.
        try {
            switch (which % 5) {
                case 0:
                    (void)OpeningBook(db).lookup(board);
                    break;
                case 1:
                    (void)MovePredictor(db).predict_move(board);
                    break;
                case 2:
                    (void)PlanMatcher(db).find_applicable_plans(board, board.turn(), 20, 200);
                    break;
                case 3: {
                    // Built within the try because the constructor itself may refuse the document.
                    const PatternMatcher matcher(parse_or_empty(text));
                    for (const chess::Move m : board.legal_moves()) (void)matcher.score_move(board, m);
                    break;
                }
                default: {
                    const SequenceMatcher matcher(parse_or_empty(text));
                    for (const chess::Move m : board.legal_moves()) (void)matcher.score_move(board, m);
                }
            }
        } catch (const MalformedDocument&) {
            // The documented refusal.
        }
        // Also reached after a refusal: neither a finished nor an abandoned lookup may leave the
        // board changed.
        if (board.fen() != fen) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // There is no byte to choose by, and size - 1 would wrap around.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    static constexpr std::string_view TABLES[] = {layout::OPENING_BOOK_TABLE, layout::PLAYER_MOVES_TABLE,
                                                  layout::STRATEGIC_PLANS_TABLE};
    // The order of TABLES must match cases 0 to 2 in exercise(). A first byte of 7 gives 7 % 5 =
    // 2, the plans table; 8 gives 3, which has no table, so nothing is stored.
    if (data[0] % 5 < 3) store(TABLES[data[0] % 5], text);
    exercise(data[0], text);
    return 0;
}
