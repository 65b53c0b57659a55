/*
 * Reduces a game to values that can be compared: a hash over six tags and the moves, a key over
 * the line that led to a position, and the colour a named player had. Both hashes feed FieldHash
 * in a fixed order, so that order is part of the result. Name matching splits the name and the
 * query into lowered words and looks up each query word whole.
 */
#include "chess/game_identity.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/hash.h"

namespace ostrimel::chess {

std::uint64_t game_hash(const PgnGame& game) {
    FieldHash hash;
    // A missing tag is hashed as an empty one, so leaving out Round and writing it empty give the
    // same hash.
    for (const char* name : {"White", "Black", "Event", "Site", "Date", "Round"}) hash.add(game.tag(name).value_or(""));
    for (const std::string& move : game.moves) hash.add(move);
    return hash.value();
}

std::uint64_t LineKey::of(const Board& board) {
    LineKey key(board.root());
    for (const Move move : board.move_stack()) key.push(move);
    return key.value();
}

namespace {

std::vector<std::string> name_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes above ASCII belong to accented letters in UTF-8 names.
        if (std::isalnum(u) || u >= 0x80) {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

bool names_player(std::string_view name, std::string_view query) {
    const auto wanted = name_words(query);
    // all_of is true for an empty range: without this, a query of punctuation alone would name
    // everybody.
    if (wanted.empty()) return false;
    const auto have = name_words(name);
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& w) { return std::find(have.begin(), have.end(), w) != have.end(); });
}

std::optional<Color> player_color(const PgnGame& game, std::string_view query) {
    const bool white = names_player(game.tag("White").value_or(""), query);
    const bool black = names_player(game.tag("Black").value_or(""), query);
    if (white == black) return std::nullopt;
    return white ? Color::White : Color::Black;
}

}  // namespace ostrimel::chess
