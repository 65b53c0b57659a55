// The personality database: the SQLite file of what was learned from the
// player's games. This module opens it, reads its documents and settings,
// runs its per-move lookups and builds the texts of its lookup keys.
//
// Contracts:
// - Every statement is a fixed read with at most one bound text parameter.
// - The file is read once, whole, when it is opened; nothing is ever
//   written to it or beside it, and no lookup waits for its lock.
// - Database faults (missing table or column, a file that is no database)
//   surface as DatabaseError from the first statement that meets them; the
//   callers decide whether that ends the load or the move decision.
// - Not synchronised: the connection serves one move decision at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chess/board.h"
#include "knowledge/personality_layout.h"
#include "platform/sqlite.h"

namespace ostrimel::knowledge {

using Json = nlohmann::ordered_json;

// Reads the file into memory (see Database::copy_to_memory) and logs
// "Database opened: {path}"; the returned connection may be used from any
// thread. A file that is no database or is missing fails here. A file that
// cannot be read under SQLite's locking (another process keeps it locked, or
// it is a WAL file in a folder this process may not write) is read without
// locking, with a WARNING, rather than failing the whole engine; so is a
// file in WAL mode, which locking would make files beside.
Database open_personality_database(const std::filesystem::path& path);

// --- config documents ------------------------------------------------------

// The document under a config key (layout::doc): an empty object when the
// row is missing or its text is not valid JSON.
Json load_config(const Database& db, std::string_view key);
// The stored text under a config key, or no value when the row is missing
// (the enhanced formula's and the causality document's readers treat a
// missing row differently from a bad text).
std::optional<std::string> read_config_text(const Database& db, std::string_view key);

// Logs that a config document is left out of the personality because its
// shape is one its reader cannot use: WARNING "Personality document {key}
// refused: {reason}".
void refuse_document(std::string_view key, std::string_view reason);

// --- metadata ---------------------------------------------------------------

// "opening_book_max_ply": an integer, a real cut to its whole part, or a text
// holding a whole number; 32 without the row. Any other value is an error.
int read_opening_book_max_ply(const Database& db);
// The longest player name read. The name goes out in the UCI option line
// (twice, as its default and its one value) and into the log: a database
// holding megabytes there must not put megabytes on the GUI's pipe.
inline constexpr std::size_t MAX_PLAYER_NAME_BYTES = 100;
// The "player" metadata text; no value when absent, not text or longer than
// MAX_PLAYER_NAME_BYTES (with a warning).
std::optional<std::string> read_player(const Database& db);

// --- row counts (logged at load) ---------------------------------------------

enum class Table { OpeningBook, PlayerMoves, StrategicPlans };
long long count_rows(const Database& db, Table table);

// --- per-move lookups -----------------------------------------------------------

// moves_json of the first row with that key; no value without a row (or with
// a NULL text, which no reader could parse either).
std::optional<std::string> lookup_opening_book(const Database& db, std::string_view fen_key);
std::optional<std::string> lookup_player_moves(const Database& db, std::string_view fen_hash);

enum class PlanKey { StructureHash, PawnHash, PawnStructure };
// plan_json of up to 100 (structure and pawn hash) or 50 (pawn structure)
// rows, in the order the database yields them. A NULL plan_json is an error:
// every plan row must hold a JSON object.
std::vector<std::string> lookup_strategic_plans(const Database& db, PlanKey key, std::string_view value);

// --- key texts -----------------------------------------------------------------

// From the six-field FEN text: fields 1-4 joined by blanks / by "_".
std::string four_field_fen(std::string_view fen);
std::string fen_hash(std::string_view fen);
std::string four_field_fen(const chess::Board& board);
std::string full_fen(const chess::Board& board);
std::string fen_hash(const chess::Board& board);

// The pawns and king of `side`: sorted pawn square names, "_", king square
// ("?" without a king). pawn_hash is the part before the "_".
std::string structure_hash(const chess::Board& board, chess::Color side);
std::string pawn_hash(const chess::Board& board, chess::Color side);

}  // namespace ostrimel::knowledge
