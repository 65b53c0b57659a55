/*
 * Parses a spelling of a player's name into surname, first name and second initial, and joins
 * spellings that agree into players. PlayerIndex collects game counts through add(); build() then
 * groups the spellings, compares each with the profiles gathered so far and records its player.
 * player_of() and players() show the last build(), so names added later appear only after another
 * one.
 */
#include "chess/player_name.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace ostrimel::chess {

namespace {

bool is_letter(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

// Letters and digits of a word, ASCII lowered; bytes above ASCII belong to
// accented letters in UTF-8 names and stay.
std::string folded(std::string_view word) {
    std::string out;
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (is_letter(u)) out += static_cast<char>(std::tolower(u));
    }
    return out;
}

// The words are views into text and live no longer than it does. Dots separate like blanks, so
// "M.N." gives "M" and "N".
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '.' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '.' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool all_capitals(std::string_view word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
}

}  // namespace

PlayerName parse_player_name(std::string_view name) {
    PlayerName out;
    // Two players in one name: a consultation or a team.
    if (name.find_first_of("/:&") != std::string_view::npos) return out;
    std::string_view surname, given;
    if (const auto comma = name.find(','); comma != std::string_view::npos) {
        surname = name.substr(0, comma);
        given = name.substr(comma + 1);
    } else {
        const auto words = words_of(name);
        if (words.empty()) return out;
        surname = words.back();
        const auto first = words.front();
        // One view from the start of the first word to the end of the last but one: "Mikhail N
        // Tal" gives "Mikhail N". The pointers may be subtracted because all words lie in name.
        given = words.size() > 1
                    ? std::string_view(first.data(),
                                       static_cast<std::size_t>(words[words.size() - 2].data() +
                                                                words[words.size() - 2].size() - first.data()))
                    : std::string_view();
    }
    out.surname = folded(surname);
    // Dropping country codes stops at one part, so that in "Petrosian,TVP" the three capitals
    // survive to be read as initials.
    auto parts = words_of(given);
    // "Tal, Mikhail URS": a country after the names.
    while (parts.size() > 1 && parts.back().size() == 3 && all_capitals(parts.back())) parts.pop_back();
    if (parts.empty()) return out;
    // Only capitals are initials: "TL" gives "t" and middle 'l', whereas "Ju" falls through and is
    // kept as the start of a first name, "ju".
    if (parts.size() == 1 && parts[0].size() <= 3 && all_capitals(parts[0])) {
        // "Petrosian,TL": initials.
        const std::string initials = folded(parts[0]);
        if (!initials.empty()) out.given = initials.substr(0, 1);
        if (initials.size() > 1) out.middle = initials[1];
        return out;
    }
    out.given = folded(parts[0]);
    if (parts.size() > 1) {
        const std::string second = folded(parts[1]);
        if (!second.empty()) out.middle = second[0];
    }
    return out;
}

bool may_be_same_player(const PlayerName& a, const PlayerName& b) {
    // known() comes first because given[0] needs a non-empty first name.
    if (!a.known() || !b.known() || a.surname != b.surname || a.given[0] != b.given[0]) return false;
    if (a.given.size() > 1 && b.given.size() > 1 && a.given[1] != b.given[1]) return false;
    // A missing initial agrees with any other: "Tal, Mikhail" may be "Tal, Mikhail N".
    return !a.middle || !b.middle || a.middle == b.middle;
}

// Counts for the same spelling add up, starting from 0.
void PlayerIndex::add(std::string_view name, long games) { counts_[std::string(name)] += games; }

void PlayerIndex::build() {
    players_.clear();
    player_of_.clear();
    // Spellings by surname and first initial, most games first (then by
    // spelling, so that the players do not depend on the order of the files).
    std::map<std::pair<std::string, char>, std::vector<std::pair<std::string, PlayerName>>> groups;
    for (const auto& [name, count] : counts_) {
        PlayerName parsed = parse_player_name(name);
        if (!parsed.known()) continue;
        groups[{parsed.surname, parsed.given[0]}].emplace_back(name, std::move(parsed));
    }
    // Groups can be treated apart, since may_be_same_player needs the same surname and first
    // initial. With "Lasker, Emanuel" in 50 games, "Lasker, Edward" in 20 and "Lasker, E" in 5,
    // the first two become players and the third fits both, so it joins neither.
    for (auto& [key, spellings] : groups) {
        std::sort(spellings.begin(), spellings.end(), [&](const auto& a, const auto& b) {
            const long ca = counts_.at(a.first), cb = counts_.at(b.first);
            return ca != cb ? ca > cb : a.first < b.first;
        });
        std::vector<int> here;  // the players of this group
        for (const auto& [name, parsed] : spellings) {
            int match = -1, matches = 0;
            for (const int p : here) {
                if (may_be_same_player(players_[static_cast<std::size_t>(p)].profile, parsed)) {
                    match = p;
                    ++matches;
                }
            }
            // Skipped before anything is recorded: its games count for nobody and player_of()
            // gives no value for it.
            if (matches > 1) continue;
            if (matches == 0) {
                match = static_cast<int>(players_.size());
                // Starts at 0 games because the common path below adds the count.
                players_.push_back({name, 0, parsed});
                here.push_back(match);
            }
            // Taken after the push_back, which may move the elements and would leave an earlier
            // reference dangling.
            Player& player = players_[static_cast<std::size_t>(match)];
            player.games += counts_.at(name);
            // What this spelling adds to what is known of him.
            if (parsed.given.size() > player.profile.given.size()) player.profile.given = parsed.given;
            // A fuller profile makes later matches stricter: once "Tigran V" has joined, "Tigran
            // L" no longer fits.
            if (!player.profile.middle) player.profile.middle = parsed.middle;
            player_of_[name] = match;
        }
    }
}

// The number is an index into players(); another build() may change it.
std::optional<int> PlayerIndex::player_of(std::string_view name) const {
    const auto found = player_of_.find(std::string(name));
    if (found == player_of_.end()) return std::nullopt;
    return found->second;
}

}  // namespace ostrimel::chess
