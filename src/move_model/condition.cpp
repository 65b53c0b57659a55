/*
 * Turns the text of a game's Elo and Date tags into the small band and era indices of a Condition,
 * and turns those indices back into names. Both conversions read a leading number, fall back to
 * the unrated band or the unknown era when it is missing or implausible, and otherwise count the
 * floors it reaches. The floor tables and the name tables must therefore stay in step.
 */
#include "move_model/condition.h"

#include <array>
#include <charconv>

namespace ostrimel::move_model {

namespace {

std::optional<int> leading_number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

constexpr std::array<int, 6> RATING_FLOORS{0, 2300, 2400, 2500, 2600, 2700};
constexpr std::array<int, 7> ERA_FLOORS{0, 1880, 1914, 1946, 1971, 1991, 2006};

}  // namespace

int band_of_rating(std::optional<std::string_view> elo) {
    const auto rating = elo ? leading_number(*elo) : std::nullopt;
    // Rating lists begin about 1970; a tag of 0 or a few hundred is a
    // placeholder, not a rating.
    if (!rating || *rating < 1000) return UNRATED_BAND;
    // Starting at 1, 2450 reaches the floors 0, 2300 and 2400 and lands in band 4, "2400-2499".
    int band = UNRATED_BAND;
    for (const int floor : RATING_FLOORS)
        if (*rating >= floor) ++band;
    return band;
}

int era_of_date(std::optional<std::string_view> date) {
    const auto year = date ? leading_number(date->substr(0, 4)) : std::nullopt;
    if (!year || *year < 1000 || *year > 2999) return UNKNOWN_ERA;
    // 1959 reaches 0, 1880, 1914 and 1946, which makes era 4, "1946-1970".
    int era = UNKNOWN_ERA;
    for (const int floor : ERA_FLOORS)
        if (*year >= floor) ++era;
    return era;
}

std::string band_name(int band) {
    static const std::array<const char*, BANDS> NAMES{"any",       "unrated",   "below 2300", "2300-2399",
                                                      "2400-2499", "2500-2599", "2600-2699",  "2700+"};
    return band >= 0 && band < BANDS ? NAMES[static_cast<std::size_t>(band)] : "?";
}

std::string era_name(int era) {
    static const std::array<const char*, ERAS> NAMES{"any",       "before 1880", "1880-1913", "1914-1945",
                                                     "1946-1970", "1971-1990",   "1991-2005", "2006+"};
    return era >= 0 && era < ERAS ? NAMES[static_cast<std::size_t>(era)] : "?";
}

Condition condition_of(const chess::PgnGame& game, chess::Color mover) {
    Condition c;
    c.band = band_of_rating(game.tag(mover == chess::Color::White ? "WhiteElo" : "BlackElo"));
    c.era = era_of_date(game.tag("Date"));
    return c;
}

}  // namespace ostrimel::move_model
