// Whose move the model predicts: a player of its identity table, the
// rating band of the mover and the era of the game. The network learns an
// embedding of each and is shown their sum; told "no one, this band and
// era" it is the common model of every player of that band and era.
//
// No libtorch here: the data builder and the tools name conditions too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chess/pgn.h"
#include "chess/types.h"

namespace ostrimel::move_model {

// Index 0 of each is "not told": the identity of the common model, and
// the band and era a caller gives when it does not know them (training
// shows the network these too, so that they mean "any").
inline constexpr int NO_IDENTITY = 0;
inline constexpr int UNKNOWN_BAND = 0, UNRATED_BAND = 1;
// Not told, unrated, then below 2300, 2300s, 2400s, 2500s, 2600s, 2700 and up.
inline constexpr int BANDS = 8;
inline constexpr int UNKNOWN_ERA = 0;
// Not told, then before 1880, 1880-1913, 1914-1945, 1946-1970, 1971-1990,
// 1991-2005, 2006 and later.
inline constexpr int ERAS = 8;

struct Condition {
    int identity = NO_IDENTITY;
    int band = UNKNOWN_BAND;
    int era = UNKNOWN_ERA;

    friend bool operator==(const Condition&, const Condition&) = default;
};

// One player the network has an embedding for.
struct Identity {
    std::string key;   // a master's file name ("tal"), else the spelling's surname and first name ("carlsen, m")
    std::string name;  // the spelling with the most games ("Tal, Mihail")
    long games = 0;    // his games it was trained on or held out from
};

// The band of a rating tag's value ("2615"; "" or "0" or none: unrated).
int band_of_rating(std::optional<std::string_view> elo);
// The era of a Date tag ("1959.??.??"); unknown without a year.
int era_of_date(std::optional<std::string_view> date);
std::string band_name(int band);
std::string era_name(int era);

// The band and era of the side to move's player in a game; identity none.
Condition condition_of(const chess::PgnGame& game, chess::Color mover);

}  // namespace ostrimel::move_model
