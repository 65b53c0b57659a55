// Writers of the personality's files. Each writes the same bytes for the
// same content: rows in the order given, no timestamps, and the SQLite file
// built by one fixed sequence of statements.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "learn/opening_stats.h"
#include "learn/pawn_index.h"
#include "learn/theme_stats.h"

namespace ostrimel::learn {

struct DatabaseContent {
    std::map<std::string, std::string> config;  // key -> JSON text
    int opening_book_max_ply = 32;
    std::string player;                               // the name the games were matched by
    std::map<std::string, std::string> opening_book;  // four-field FEN -> moves_json
    std::map<std::string, std::string> player_moves;  // fen_hash -> moves_json
    std::map<ThemeStats::PlanRow, long> plans;        // each row written as many times as counted
};

// Replaces any file at `path`.
void write_database(const std::filesystem::path& path, const DatabaseContent& content);
// Entries must already be sorted by key.
void write_polyglot(const std::filesystem::path& path, const std::vector<PolyglotEntry>& entries);
void write_pawn_index(const std::filesystem::path& path, const PawnIndex& index);
// Two-space indented, with a final newline.
void write_json(const std::filesystem::path& path, const Json& document);

}  // namespace ostrimel::learn
