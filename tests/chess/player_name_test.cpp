// The rule that joins a player's spellings across files: how a name is
// taken apart, which two spellings may be one player, and how a whole set
// of names is joined, on made-up names and on the real names of the corpus.
#include "chess/player_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chess/pgn.h"
#include "platform/gzip_stream.h"
#include "support/test_support.h"

namespace ostrimel::chess {
namespace {

TEST(PlayerName, TakesTheWaysFilesWriteNamesApart) {
    // Before a comma stands the surname; without a comma it is the last word. Surname and given
    // name come out in lower case, with hyphens, spaces and full stops gone, so "Vachier-Lagrave"
    // and "Vachier Lagrave" give one surname. The middle field holds a single letter, or 0 when
    // there is none.
    const struct {
        const char* name;
        const char* surname;
        const char* given;
        char middle;
    } cases[] = {
        {"Tal, Mikhail", "tal", "mikhail", 0},
        {"Tal, M.", "tal", "m", 0},
        {"Tal,M", "tal", "m", 0},
        {"Mikhail Tal", "tal", "mikhail", 0},
        {"Tal, Mikhail N", "tal", "mikhail", 'n'},
        {"Tal, Mikhail URS", "tal", "mikhail", 0},  // a country, not a name
        {"Petrosian,TL", "petrosian", "t", 'l'},    // capitals: initials
        {"Nakamura,Hi", "nakamura", "hi", 0},       // the first letters of the name
        {"Capablanca, Jose Raul", "capablanca", "jose", 'r'},
        {"Jose Raul Capablanca", "capablanca", "jose", 'r'},
        {"Vachier-Lagrave, Maxime", "vachierlagrave", "maxime", 0},
        {"Vachier Lagrave,M", "vachierlagrave", "m", 0},
        {"Morphy, Paul ", "morphy", "paul", 0},
    };
    for (const auto& c : cases) {
        const PlayerName parsed = parse_player_name(c.name);
        EXPECT_EQ(parsed.surname, c.surname) << c.name;
        EXPECT_EQ(parsed.given, c.given) << c.name;
        EXPECT_EQ(parsed.middle, c.middle) << c.name;
        EXPECT_TRUE(parsed.known()) << c.name;
    }
    // Two players in one name, or a surname alone: no one can be told.
    for (const char* unknown : {"Alekhine/Reilly", "Nakamura,Hikaru:Hodgson,Jeremy", "Fischer", "", "?"})
        EXPECT_FALSE(parse_player_name(unknown).known()) << unknown;
}

TEST(PlayerName, SpellingsMayBeOnePlayerUnlessSomethingTheyBothGiveDisagrees) {
    // A lone initial agrees with every given name here that begins with it, and a middle letter
    // parts two names only when both have one. The relation cannot be chained: "Lasker, E." fits
    // Emanuel as well as Edward, yet those two are different players. Joining a whole set of names
    // is therefore left to PlayerIndex.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Tal, Mikhail", "Tal, M.", true},
        {"Tal, Mikhail", "Mikhail Tal", true},
        {"Tal, Mikhail N", "Tal,M", true},
        {"Tal, Mihail", "Tal, Mikhail", true},  // transliterations agree on "mi"
        {"Polgar, Judit", "Polgar,Ju", true},
        {"Polgar, Judit", "Polgar, Zsuzsa", false},
        {"Polgar, Zsuzsa", "Polgar, Sofia", false},
        {"Lasker, Emanuel", "Lasker, Edward", false},  // "em" and "ed"
        {"Lasker, Emanuel", "Lasker, E.", true},
        {"Petrosian, Tigran V", "Petrosian, Tigran L", false},  // the father's names part them
        {"Petrosian,TL", "Petrosian, Tigran L", true},
        {"Tal, Mihail", "Tseshkovsky, Vitaly", false},
        {"Tseshkovsky, Vitaly", "Chekhover, Vitaly", false},
        {"Fischer", "Fischer, Robert James", false},  // a surname alone is no one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_be_same_player(parse_player_name(c.a), parse_player_name(c.b)), c.same) << c.a << " / " << c.b;
        // Asked in both orders, since the answer must not depend on which spelling comes first.
        EXPECT_EQ(may_be_same_player(parse_player_name(c.b), parse_player_name(c.a)), c.same) << c.b << " / " << c.a;
    }
}

TEST(PlayerIndex, JoinsMostGamesFirstAndLeavesAnAmbiguousSpellingToNoOne) {
    // The second argument is the number of games under that spelling. All spellings are added
    // before build(), and the lookups come after it.
    PlayerIndex index;
    index.add("Lasker, Emanuel", 700);
    index.add("Lasker, Edward", 60);
    index.add("Emanuel Lasker", 1);
    index.add("Lasker, E.", 5);  // either of them
    index.add("Tal, Mihail", 1970);
    index.add("Tal,M", 40);
    index.add("Tal, Mikhail URS", 1);
    index.build();
    const auto emanuel = index.player_of("Lasker, Emanuel");
    // Without this check, two spellings that both belong to no one would compare equal below and
    // pass as joined.
    ASSERT_TRUE(emanuel);
    EXPECT_EQ(index.player_of("Emanuel Lasker"), emanuel);
    // Checked on its own because an empty answer also differs from Emanuel's, and would satisfy
    // the next line.
    ASSERT_TRUE(index.player_of("Lasker, Edward"));
    EXPECT_NE(index.player_of("Lasker, Edward"), emanuel);
    EXPECT_FALSE(index.player_of("Lasker, E.")) << "may be either Lasker";
    const auto tal = index.player_of("Tal, Mihail");
    ASSERT_TRUE(tal);
    EXPECT_EQ(index.player_of("Tal,M"), tal);
    EXPECT_EQ(index.player_of("Tal, Mikhail URS"), tal);
    // The number that player_of returns is the player's position in players().
    const auto& player = index.players()[static_cast<std::size_t>(*tal)];
    // The player goes by the spelling with the most games, here 1970, while the count takes in all
    // three spellings: 2011.
    EXPECT_EQ(player.name, "Tal, Mihail");
    EXPECT_EQ(player.games, 1970 + 40 + 1);
    EXPECT_FALSE(index.player_of("Nobody, N"));
}

// The real names of the corpus and the masters' files, as they are spelled
// there: known spellings of one player join, namesakes stay apart.
TEST(PlayerIndex, JoinsTheCorpusSpellingsOfOnePlayerAndKeepsNamesakesApart) {
    OSTRIMEL_REQUIRE_SHARED(corpus, "pgn/corpus");
    OSTRIMEL_REQUIRE_SHARED(masters, "pgn/masters");
    PlayerIndex index;
    std::vector<std::filesystem::path> files;
    // The name only has to contain ".pgn", so compressed files ending in ".pgn.gz" are taken as
    // well.
    for (const auto& dir : {corpus, masters})
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().string().find(".pgn") != std::string::npos) files.push_back(entry.path());
    for (const auto& file : files) {
        GzipInput in(file);
        PgnReader reader(in);
        while (const auto game = reader.next()) {
            // A missing tag is added as an empty name, which parses as no known player.
            index.add(game->tag("White").value_or(""));
            index.add(game->tag("Black").value_or(""));
        }
        // To the reader, a stream that breaks off can look like the end of the games. This check
        // keeps the test from going on with only part of the names.
        ASSERT_EQ(in.error(), "") << file;
    }
    index.build();
    // Each row is one player, and no two rows may be the same one. By the pair rule "Kasparov,G"
    // fits both Gary and Georgy, yet it is expected with Gary, so that row depends on the rest of
    // the index and not on the pair alone.
    const std::vector<std::vector<const char*>> players = {
        {"Polgar, Judit", "Polgar,Ju", "Polgar, Judit HUN"},
        {"Polgar, Zsuzsa", "Polgar,Z"},
        {"Polgar, Sofia", "Polgar,S"},
        {"Tal, Mihail", "Tal, Mikhail URS"},
        {"Tseshkovsky, Vitaly"},
        {"Chekhover, Vitaly"},
        {"Lasker, Emanuel", "Emanuel Lasker"},
        {"Lasker, Edward"},
        {"Petrosian, Tigran V"},
        {"Petrosian,TL", "Petrosian, Tigran L"},
        {"Kasparov, Gary", "Kasparov,G"},
        {"Kasparov,Georgy"},
        {"Carlsen,M", "Carlsen, Magnus", "Carlsen,Magnus"},
        {"Nakamura,Hi", "Nakamura,H", "Nakamura, Hikaru"},
        {"Nakamura, Asuka"},
        {"Karpov, Anatoly", "Karpov,Ana", "Karpov,An"},
        {"Karpov,Va"},
        {"Capablanca, Jose Raul"},
    };
    // Maps each player number to the first spelling of the row that claimed it.
    std::map<int, std::string> seen;
    for (const auto& spellings : players) {
        const auto first = index.player_of(spellings.front());
        ASSERT_TRUE(first) << spellings.front() << " is no one";
        for (const char* spelling : spellings)
            EXPECT_EQ(index.player_of(spelling), first) << spelling << " is not " << spellings.front();
        // emplace leaves an existing entry alone and returns it, so when two rows share a player
        // the message can name both.
        const auto [at, fresh] = seen.emplace(*first, spellings.front());
        EXPECT_TRUE(fresh) << spellings.front() << " joined " << at->second;
    }
}

}  // namespace
}  // namespace ostrimel::chess
