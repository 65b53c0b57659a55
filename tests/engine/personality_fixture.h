// A small personality laid out as the engine finds it beside its executable:
// data/ostrimel.db (config documents, opening_book and player_moves rows),
// data/ostrimel_opening.bin (a Polyglot book written here),
// data/ostrimel_fixed_harmonics.json and data/ostrimel_pawn_index.npz. The
// process tests copy the built engine next to it, so they see exactly this
// personality.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "chess/board.h"
#include "chess/polyglot.h"
#include "engine/style_engine.h"
#include "handset/pawn_adviser.h"
#include "knowledge/personality_db.h"
#include "platform/npz.h"
#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::engine::fixture {

namespace fs = std::filesystem;

// Turns a Personality value into the files an engine loads at start. A test changes the members it
// cares about and hands the value to write_personality, which creates the data folder and calls
// one writer for each file, leaving out those the value switches off. Positions are given as full
// FENs, and each writer derives its own key from them: a Polyglot key, a four-field FEN or a hash.
// The files must be written before the engine or database that reads them is opened.
inline const std::string ITALIAN_FEN = "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3";
inline const std::string AFTER_E4_FEN = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

// One book move for a position; weight and learn go unchanged into the entry's 2-byte and 4-byte
// fields.
struct BookEntry {
    std::string uci;
    std::uint16_t weight;
    std::uint32_t learn;
};

// The defaults give a complete personality, so a test that passes none gets every file and table
// row below.
struct Personality {
    bool enhanced_formula = true;
    // Polyglot entries by FEN; the default answers the start position with 1.e4.
    std::vector<std::pair<std::string, std::vector<BookEntry>>> polyglot = {{chess::Board().fen(), {{"e2e4", 10, 7}}}};
    // opening_book rows: FEN, moves_json.
    std::vector<std::pair<std::string, std::string>> sql_book = {
        {AFTER_E4_FEN, R"({"c5": {"frequency": 4, "move_uci": "c7c5"}})"}};
    // player_moves rows: FEN, moves_json.
    std::vector<std::pair<std::string, std::string>> player_moves = {
        {ITALIAN_FEN, R"([{"move_san": "Bc5", "frequency": 5}])"}};
    // False leaves the file out of the folder altogether, as it does for the pawn index.
    bool fixed_harmonics = true;
    bool pawn_index = true;
    // More config rows: key, value_json.
    std::vector<std::pair<std::string, std::string>> config;
};

// Quotes a text as an SQL literal by doubling each single quote inside it: it's becomes 'it''s'.
// The JSON documents are pasted into statements this way, so an unquoted one would end the literal
// early.
inline std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Polyglot's move bits: to file, to row, from file, from row, promotion.
inline std::uint16_t polyglot_move(const chess::Move& move) {
    // Squares count from a1 = 0 along each row, so the remainder by 8 is the file and the quotient
    // the row.
    const int from = static_cast<int>(move.from());
    const int to = static_cast<int>(move.to());
    // For e2e4, from is 12 and to is 28: 4 | 3 << 3 | 4 << 6 | 1 << 9 = 4 + 24 + 256 + 512 = 796.
    return static_cast<std::uint16_t>((to % 8) | (to / 8) << 3 | (from % 8) << 6 | (from / 8) << 9);
}

// Appends the low bytes of the value, highest first, whatever the machine's own byte order: 10 in
// two bytes is 00 0a.
inline void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

inline void write_polyglot(const fs::path& path,
                           const std::vector<std::pair<std::string, std::vector<BookEntry>>>& book) {
    // The key is kept beside the finished bytes so that the entries can be sorted by number.
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    for (const auto& [fen, moves] : book) {
        const chess::Board board = chess::Board::from_fen_or_throw(fen);
        const std::uint64_t key = chess::polyglot_key(board);
        for (const auto& m : moves) {
            std::string bytes;
            // An entry is 16 bytes in this fixed order: key 8, move 2, weight 2, learn 4.
            put_big_endian(bytes, key, 8);
            put_big_endian(bytes, polyglot_move(*chess::Move::from_uci(m.uci)), 2);
            put_big_endian(bytes, m.weight, 2);
            put_big_endian(bytes, m.learn, 4);
            entries.emplace_back(key, bytes);
        }
    }
    // Polyglot books are ordered by key so that readers can search them by halves. The stable sort
    // keeps the moves of one position in the order the test listed them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string file;
    for (const auto& e : entries) file += e.second;
    testing::write_file(path, file);
}

// The schema comes first, since the inserts name no columns and rely on its column order.
inline void write_database(const fs::path& path, const Personality& p) {
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(knowledge::layout::SCHEMA);
    if (p.enhanced_formula) {
        db.execute("INSERT INTO config VALUES ('enhanced_formula', " +
                   sql_text(R"({"player_name": "Ostrimel", "positions_analyzed": 500,
                       "position_adaptive": {"when_winning_big": 40, "when_winning": 30, "when_equal": 20,
                                             "when_losing": 15, "when_losing_big": 10},
                       "harmonics_weights": {"initiative": 0.3, "mobility": 0.2, "king_safety": 0.1}})") +
                   ")");
    }
    for (const auto& [key, value] : p.config)
        db.execute("INSERT INTO config VALUES (" + sql_text(key) + ", " + sql_text(value) + ")");
    for (const auto& [fen, moves] : p.sql_book) {
        const auto board = chess::Board::from_fen_or_throw(fen);
        // The key comes from the knowledge library's own function, so a test can give a full FEN
        // and the row is still found by the form the library uses.
        db.execute("INSERT INTO opening_book VALUES (" + sql_text(knowledge::four_field_fen(board)) + ", " +
                   sql_text(moves) + ")");
    }
    for (const auto& [fen, moves] : p.player_moves) {
        const auto board = chess::Board::from_fen_or_throw(fen);
        // This table is keyed by a hash of the position, unlike the opening book's FEN text.
        db.execute("INSERT INTO player_moves VALUES (" + sql_text(knowledge::fen_hash(board)) + ", " + sql_text(moves) +
                   ")");
    }
}

inline void write_pawn_index(const fs::path& path) {
    // Three pawn moves of the start position's structure: d2-d4 twice, e2-e4 once.
    const auto [hi, lo] = handset::PawnAdviser::pair_fp(chess::Board());
    // Element i of the three arrays makes one row, so they must stay equally long; here the rows
    // share one fingerprint and differ in destination.
    const std::vector<std::uint64_t> his = {hi, hi, hi};
    const std::vector<std::uint64_t> los = {lo, lo, lo};
    // With a1 = 0, d4 is 3 * 8 + 3 = 27 and e4 is 28.
    const std::vector<std::uint8_t> dests = {27, 27, 28};
    npy::write_zip_members(path, {{"hi.npy", npy::write_npy_u64(his)},
                                  {"lo.npy", npy::write_npy_u64(los)},
                                  {"dests.npy", npy::write_npy_u8(dests)}});
}

// Writes the personality into base_dir/data (created).
inline void write_personality(const fs::path& base_dir, const Personality& p = {}) {
    const fs::path data = base_dir / "data";
    fs::create_directories(data);
    write_database(data / "ostrimel.db", p);
    // An empty list writes no book file at all, not an empty one.
    if (!p.polyglot.empty()) write_polyglot(data / "ostrimel_opening.bin", p.polyglot);
    if (p.fixed_harmonics) {
        testing::write_file(data / "ostrimel_fixed_harmonics.json",
                            R"({"player": "ostrimel", "harmonic_tendencies_signed": {"initiative": 0.4,
                                "mobility": 0.2, "outposts": -0.1, "king_safety": 0.3}})");
    }
    if (p.pawn_index) write_pawn_index(data / "ostrimel_pawn_index.npz");
}

// A candidate source that hands out the given lines, as a replay over stored
// analyses does.
inline CandidateSource lines(std::vector<MoveCandidate> candidates, std::vector<SearchLine> search_lines = {}) {
    // The closure owns both lists and returns copies, so one source can serve several decisions.
    // It ignores the request and the search plan, and the test's lines reach the decision
    // unchanged.
    return [candidates = std::move(candidates), search_lines = std::move(search_lines)](
               const decision::DecisionRequest&, const uci_client::SearchPlan&, const decision::InfoCallback&) {
        return CandidateSearch{candidates, search_lines};
    };
}

}  // namespace ostrimel::engine::fixture
