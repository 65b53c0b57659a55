// The report's openings, counted from real game records, and its held-out
// fidelity, read from a replay's JSON: three phases from the five, paired
// differences from the moves, and clear refusals of a damaged file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "learn/games.h"
#include "report/fidelity.h"
#include "report/repertoire.h"
#include "support/test_support.h"

namespace ostrimel::report {
namespace {

// Six games of one player under the name Tester: White in four (A to D) and Black in two (E and
// F). The last starts from a FEN position, so the expected split is 4 White, 1 Black and 1 other
// start, 6 in all.
constexpr const char* GAMES = R"([White "Tester"]
[Black "A"]
[Result "*"]

1. e4 c5 2. Nf3 d6 *

[White "Tester"]
[Black "B"]
[Result "*"]

1. e4 e5 2. Nf3 Nc6 *

[White "Tester"]
[Black "C"]
[Result "*"]

1. e4 c5 2. c3 *

[White "Tester"]
[Black "D"]
[Result "*"]

1. d4 d5 *

[White "E"]
[Black "Tester"]
[Result "*"]

1. e4 c5 *

[White "F"]
[Black "Tester"]
[Result "*"]

[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]
[SetUp "1"]

1. e3 Kd7 *
)";

// Takes the text through a file because the game reader works on paths. The name is given in lower
// case while the tags say Tester, so these tests also rest on a match that ignores case. The
// callback fills rep by reference while the reader runs.
Repertoire repertoire_of(const std::string& pgn) {
    testing::TempDir dir;
    testing::write_file(dir.path() / "games.pgn", pgn);
    Repertoire rep;
    learn::for_each_player_game({dir.path() / "games.pgn"}, {"tester", 0},
                                [&](const learn::GameRecord& game) { rep.add(game); });
    return rep;
}

// Turns the counts into plain pairs, which gtest can compare and print. The order is kept, so
// comparing the result checks the ranking as well as the numbers.
std::vector<std::pair<std::string, long>> flat(const std::vector<LineCount>& moves) {
    std::vector<std::pair<std::string, long>> out;
    for (const auto& m : moves) out.emplace_back(m.san, m.games);
    return out;
}

TEST(Repertoire, CountsTheLinesOfEachColourMostFrequentFirst) {
    const Repertoire rep = repertoire_of(GAMES);
    using Moves = std::vector<std::pair<std::string, long>>;
    using chess::Color;
    EXPECT_EQ(rep.games(Color::White), 4);
    EXPECT_EQ(rep.games(Color::Black), 1);
    // Game F is counted here instead of as a Black game, since its moves do not begin at the
    // standard position.
    EXPECT_EQ(rep.other_starts(), 1);
    // A line holds the moves of both sides from the start, in SAN, and expected holds what came
    // next with the number of games. After e4, for example, games A and C went c5 and game B went
    // e5, giving c5 2 and e5 1.
    const struct {
        Color color;
        std::vector<std::string> line;
        Moves expected;
    } cases[] = {
        {Color::White, {}, Moves{{"e4", 3}, {"d4", 1}}},
        {Color::White, {"e4"}, Moves{{"c5", 2}, {"e5", 1}}},
        {Color::White, {"e4", "c5"}, Moves{{"Nf3", 1}, {"c3", 1}}},  // equal counts by SAN
        {Color::White, {"e4", "c5", "Nf3"}, Moves{{"d6", 1}}},
        {Color::White, {"e4", "c5", "Nf3", "d6"}, Moves{}},  // deeper than kept
        {Color::White, {"c4"}, Moves{}},
        {Color::Black, {}, Moves{{"e4", 1}}},
        {Color::Black, {"e4"}, Moves{{"c5", 1}}},
    };
    // The length of the line tells which case failed, 0 being the very first move.
    for (const auto& c : cases) EXPECT_EQ(flat(rep.next_moves(c.color, c.line)), c.expected) << c.line.size();
}

// Two settings on four positions: bare matches positions 1 and 2, fitted 1, 3 and 4.
constexpr const char* REPLAY = R"({
  "player": "tester", "pgn": "held.pgn", "skip_plies": 10, "games_of_player": 2, "positions": 4,
  "limit": {"nodes": 20000},
  "engines": [
    {"name": "bare", "top1": {"positions": 4, "matches": 2},
     "phases": {"opening": {"positions": 1, "matches": 1}, "early_middlegame": {"positions": 1, "matches": 1},
                "middlegame": {"positions": 1, "matches": 0}, "late_middlegame": {"positions": 0, "matches": 0},
                "endgame": {"positions": 1, "matches": 0}},
     "eval_given_away": {"average_cp": 11.5}, "answers": ["e2e4", "d2d4", "a2a3", "h2h3"]},
    {"name": "fitted", "top1": {"positions": 4, "matches": 3},
     "phases": {"opening": {"positions": 1, "matches": 1}, "early_middlegame": {"positions": 1, "matches": 0},
                "middlegame": {"positions": 1, "matches": 1}, "late_middlegame": {"positions": 0, "matches": 0},
                "endgame": {"positions": 1, "matches": 1}},
     "eval_given_away": {"average_cp": 12.0}, "answers": ["e2e4", "c2c4", "b2b3", "g2g3"]}
  ],
  "sample": [
    {"player_move": "e2e4", "phase": "opening"}, {"player_move": "d2d4", "phase": "early_middlegame"},
    {"player_move": "b2b3", "phase": "middlegame"}, {"player_move": "g2g3", "phase": "endgame"}
  ]
})";

// The replay gives five phases and the report keeps three, by index: 0 opening, 1 middlegame, 2
// endgame. The pairs cannot come from the totals: they need the answers of both settings compared
// with the player's move at the same position.
TEST(Fidelity, TakesThreePhasesFromFiveAndPairsEachSettingWithTheFirst) {
    // The argument is the JSON text itself, not a path.
    const Fidelity f = read_fidelity(REPLAY);
    EXPECT_EQ(f.player, "tester");
    EXPECT_EQ(f.positions, 4);
    EXPECT_EQ(f.games, 2);
    EXPECT_EQ(f.limit, "20000 nodes");
    ASSERT_EQ(f.settings.size(), 2u);
    const FidelitySetting& bare = f.settings[0];
    EXPECT_EQ(bare.all.matches, 2);
    EXPECT_EQ(bare.phases[0].positions, 1);
    // The three middlegames add up to 1 + 1 + 0 = 2 positions and 1 + 0 + 0 = 1 match.
    EXPECT_EQ(bare.phases[1].positions, 2);  // early, middle and late middlegame
    EXPECT_EQ(bare.phases[1].matches, 1);
    EXPECT_EQ(bare.phases[2].matches, 0);
    EXPECT_DOUBLE_EQ(bare.given_away_cp, 11.5);
    // The first setting is the one the others are measured against, so it has no pair of its own.
    EXPECT_FALSE(bare.against_first.has_value());
    const FidelitySetting& fitted = f.settings[1];
    ASSERT_TRUE(fitted.against_first.has_value());
    // Side a is the first setting and side b the current one. Bare alone found d2d4, fitted alone
    // found b2b3 and g2g3, and both found e2e4, so the difference is (2 - 1) / 4 = 0.25 in favour
    // of fitted.
    EXPECT_EQ(fitted.against_first->only_a, 1);
    EXPECT_EQ(fitted.against_first->only_b, 2);
    EXPECT_DOUBLE_EQ(fitted.against_first->difference, 0.25);
    ASSERT_TRUE(fitted.phase_against_first[1].has_value());
    EXPECT_EQ(fitted.phase_against_first[1]->positions, 2);
    EXPECT_DOUBLE_EQ(fitted.phase_against_first[1]->difference, 0.0);  // one lost, one won
    // The endgame has one position, g2g3, which fitted matched and bare did not: 1 / 1.
    EXPECT_DOUBLE_EQ(fitted.phase_against_first[2]->difference, 1.0);
}

TEST(Fidelity, WithoutMovesKeepsTheFiguresAndLeavesThePairsOut) {
    std::string text = REPLAY;
    // Renames the key and leaves the text valid JSON. The 8 is the length of the key with its two
    // quotes.
    text.replace(text.find("\"sample\""), 8, "\"unused\"");
    const Fidelity f = read_fidelity(text);
    // This figure is read from top1, so it does not need the sample.
    EXPECT_EQ(f.settings[1].all.matches, 3);
    EXPECT_FALSE(f.settings[1].against_first.has_value());
}

TEST(Fidelity, RefusesADamagedFileSayingWhatIsWrong) {
    // The texts fail at different depths: parsing, the type of the root, the engines list, the
    // counts, the phase names. The last one also has an empty engines list, so its expected
    // message requires the check of positions to come first.
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"{not json", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"positions": 4})", "no 'engines'"},
        {R"({"positions": 4, "engines": []})", "holds no setting"},
        {R"({"positions": 4, "engines": [{"name": "x", "top1": {"positions": 1, "matches": 2}, "phases": {}}]})",
         "more matches than positions"},
        {R"({"positions": 4, "engines": [{"name": "x", "top1": {"positions": 1, "matches": 1},)"
         R"( "phases": {"midgame": {"positions": 1, "matches": 1}}}]})",
         "unknown phase 'midgame'"},
        {R"({"positions": -1, "engines": []})", "'positions' of the replay is not a count"},
    };
    for (const auto& c : cases) {
        try {
            read_fidelity(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument& e) {
            // Looking for a part of the message leaves the rest of its wording free to change. An
            // exception of another type is not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ostrimel::report
