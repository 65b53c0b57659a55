// Who a player is across the ways files spell him: "Tal, Mikhail", "Tal, M.",
// "Tal,M", "Mikhail Tal" and "Tal, Mikhail N" are one man; "Polgar, Judit"
// and "Polgar, Zsuzsa" are two women, "Lasker, Emanuel" and "Lasker,
// Edward" two men. The rule extends the whole-word rule of names_player
// (chess/game_identity.h) from one query to every name of a corpus.
//
// A name is taken apart into a surname and what it gives of the first
// names. Two spellings may be one player when their surnames and first
// initials agree and nothing they both give disagrees: the second letter of
// the first name where both spell more than the initial ("Em" and "Ed"
// part), and the initial of a second name where both give one ("Tigran V"
// and "Tigran L" part). "May be" is not transitive ("Lasker, E" may be
// either Lasker), so PlayerIndex joins the spellings of a whole set of
// games into players, most games first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrimel::chess {

struct PlayerName {
    std::string surname;  // lower case, letters and digits only: "vachierlagrave"
    std::string given;    // the first name as far as it is written, lower case: "mikhail", "m", "ju"
    char middle = 0;      // the initial of a second name, 0 when none is given

    // A name that can be told apart: a surname and at least an initial.
    // Consultation games ("Alekhine/Reilly") and bare surnames are not.
    bool known() const { return !surname.empty() && !given.empty(); }
};

// "Surname, First Second", "Surname,FS" (capitals: initials), "Surname,Fi"
// (the first letters of the first name), "First Second Surname"; a trailing
// three-capital country code ("URS") is dropped.
PlayerName parse_player_name(std::string_view name);

bool may_be_same_player(const PlayerName& a, const PlayerName& b);

class PlayerIndex {
public:
    struct Player {
        std::string name;    // the spelling with the most games
        long games = 0;      // of all the spellings joined into him
        PlayerName profile;  // what the spellings tell together
    };

    // Every White and Black name of the games, once per game.
    void add(std::string_view name, long games = 1);
    // Joins the spellings: most games first, each joins the one player it
    // may be; one that may be several players is left to none, one that
    // may be no one starts a player of its own.
    void build();

    // The player of a spelling given to add(); no value for an unknown
    // name or one that may be several players.
    std::optional<int> player_of(std::string_view name) const;
    const std::vector<Player>& players() const { return players_; }

private:
    std::unordered_map<std::string, long> counts_;
    std::unordered_map<std::string, int> player_of_;
    std::vector<Player> players_;
};

}  // namespace ostrimel::chess
