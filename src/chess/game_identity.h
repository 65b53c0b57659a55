// Who a game is, whatever file it is read from: the hash that decides
// whether a game is held out from learning, and its folds; and who played
// it, by the one rule every tool matches a player's name with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chess/board.h"
#include "chess/pgn.h"
#include "chess/types.h"
#include "platform/hash.h"

namespace ostrimel::chess {

// FNV-1a over the White, Black, Event, Site, Date and Round tags and the
// moves as written: the same game in another file or order hashes the same.
std::uint64_t game_hash(const PgnGame& game);

// The games held out with a hold-out of one in `every`: those whose hash is
// a multiple of it; none for 0.
constexpr bool is_held_out(std::uint64_t game_hash, int every) {
    return every > 0 && game_hash % static_cast<std::uint64_t>(every) == 0;
}

// The line that led to a position: its root position and the moves played
// from it. An analysis engine that keeps its hash through a game searches a
// position as the searches before it left the hash, and those depend on
// this line alone: two games that share their first moves share it up to
// there; a transposition does not.
class LineKey {
public:
    explicit LineKey(const Board& root) { hash_.add(root.fen()); }
    void push(Move move) { hash_.add(move.uci()); }
    std::uint64_t value() const { return hash_.value(); }

    // The key of a board's own root and recorded moves.
    static std::uint64_t of(const Board& board);

private:
    FieldHash hash_;
};

// True when every word of `query` is a word of `name`, ignoring case and
// punctuation: "capablanca" and "Jose Raul Capablanca" both name
// "Capablanca, Jose Raul"; "capa" does not, nor does "tal" name "Vitaly".
bool names_player(std::string_view name, std::string_view query);

// The player's colour in the game, or no value when neither or both of the
// White and Black tags name him.
std::optional<Color> player_color(const PgnGame& game, std::string_view query);

}  // namespace ostrimel::chess
