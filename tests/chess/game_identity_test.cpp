// A game's identity and its player: the hash that decides which games every
// tool holds out (pinned, since published figures rest on it), and the one
// rule by which the learner, the evaluation and the report find a player.
#include <gtest/gtest.h>

#include <algorithm>

#include "chess/game_identity.h"

namespace ostrimel::chess {
namespace {

PgnGame game(std::string white, std::string black) {
    PgnGame g;
    g.tags = {{"Event", "Havana"}, {"Site", "Havana"},          {"Date", "1921.03.15"},
              {"Round", "1"},      {"White", std::move(white)}, {"Black", std::move(black)}};
    g.moves = {"e4", "e5", "Nf3"};
    return g;
}

TEST(GameIdentity, HashReadsTheNamingTagsAndMovesOnly) {
    PgnGame g = game("Capablanca, Jose Raul", "Lasker, Emanuel");
    // The value every hold-out so far was drawn with.
    EXPECT_EQ(game_hash(g), 0x62b301e08d659d37ULL);
    PgnGame reordered = g;
    std::reverse(reordered.tags.begin(), reordered.tags.end());
    reordered.tags.push_back({"Annotator", "someone"});
    reordered.result = "1-0";
    EXPECT_EQ(game_hash(reordered), game_hash(g)) << "tag order, other tags and the result do not count";
    PgnGame other = g;
    other.moves.back() = "Nc3";
    EXPECT_NE(game_hash(other), game_hash(g));

    EXPECT_FALSE(is_held_out(game_hash(g), 0));
    EXPECT_EQ(is_held_out(game_hash(g), 5), game_hash(g) % 5 == 0);
}

TEST(GameIdentity, EveryWordOfTheQueryIsAWholeWordOfTheName) {
    const struct {
        const char* name;
        const char* query;
        bool matches;
    } cases[] = {
        {"Capablanca, Jose Raul", "capablanca", true},
        {"Capablanca, Jose Raul", "CAPABLANCA", true},
        {"Capablanca, Jose Raul", "Jose Raul Capablanca", true},
        {"CAPABLANCA, J.R.", "capablanca", true},
        {"Capablanca, Jose Raul", "capa", false},
        {"Capablanca, Jose Raul", "capablanca, emanuel", false},
        {"Tal, Mikhail", "tal", true},
        {"Tseshkovsky, Vitaly", "tal", false},
        {"R\xc3\xa9ti, Richard", "r\xc3\xa9ti", true},
        {"Capablanca", "", false},
        {"", "capablanca", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names_player(c.name, c.query), c.matches) << c.name << " / " << c.query;
}

TEST(GameIdentity, PlayerColourNeedsExactlyOneSide) {
    EXPECT_EQ(player_color(game("Tal, Mikhail", "Tseshkovsky, Vitaly"), "tal"), Color::White);
    EXPECT_EQ(player_color(game("Tseshkovsky, Vitaly", "Tal, Mikhail"), "tal"), Color::Black);
    EXPECT_FALSE(player_color(game("Capablanca, J.", "Capablanca, Jose Raul"), "capablanca"))
        << "a game against himself has no one side to learn";
    EXPECT_FALSE(player_color(game("Lasker, Emanuel", "Marshall, Frank"), "capablanca"));
}

}  // namespace
}  // namespace ostrimel::chess
