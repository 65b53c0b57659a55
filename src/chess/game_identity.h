// Who a game is, whatever file it is read from: the hash that decides
// whether a game is held out from learning, and its folds; and who played
// it, by the one rule every tool matches a player's name with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chess/pgn.h"
#include "chess/types.h"

namespace ostrimel::chess {

// FNV-1a over the White, Black, Event, Site, Date and Round tags and the
// moves as written: the same game in another file or order hashes the same.
std::uint64_t game_hash(const PgnGame& game);

// The games held out with a hold-out of one in `every`: those whose hash is
// a multiple of it; none for 0.
constexpr bool is_held_out(std::uint64_t game_hash, int every) {
    return every > 0 && game_hash % static_cast<std::uint64_t>(every) == 0;
}

// True when every word of `query` is a word of `name`, ignoring case and
// punctuation: "capablanca" and "Jose Raul Capablanca" both name
// "Capablanca, Jose Raul"; "capa" does not, nor does "tal" name "Vitaly".
bool names_player(std::string_view name, std::string_view query);

// The player's colour in the game, or no value when neither or both of the
// White and Black tags name him.
std::optional<Color> player_color(const PgnGame& game, std::string_view query);

}  // namespace ostrimel::chess
