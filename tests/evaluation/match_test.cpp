// The match runner: time controls, openings drawn from a real book, the
// score and its Elo interval, and games between real engines that end by
// the rules.
#include "evaluation/match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chess/pgn.h"
#include "support/test_support.h"

namespace ostrimel::evaluation {
namespace {

TEST(Match, TimeControlsReadAsSecondsAndIncrement) {
    struct Case {
        std::string text;
        std::optional<TimeControl> expected;
    };
    const Case cases[] = {
        {"5+0.05", TimeControl{5000, 50}},
        {"10+0.1", TimeControl{10000, 100}},
        {"60", TimeControl{60000, 0}},
        {"0.5+0", TimeControl{500, 0}},
        {"", std::nullopt},
        {"5+", std::nullopt},
        {"fast", std::nullopt},
        {"0+1", std::nullopt},
        {"-5+1", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(parse_time_control(c.text), *c.expected) << c.text;
        } else {
            EXPECT_THROW(parse_time_control(c.text), std::invalid_argument) << c.text;
        }
    }
}

TEST(Match, OpeningsAreDistinctBookWalksRepeatedBySeed) {
    OSTRIMEL_REQUIRE_SHARED(book_file, "books/gnuchess-book/book.bin");
    const auto book = chess::PolyglotBook::open(book_file);
    const auto openings = book_openings(book, 8, 30, 7);
    ASSERT_EQ(openings.size(), 30U);
    std::set<std::string> distinct;
    for (const auto& line : openings) {
        EXPECT_GE(line.size(), 4U);
        EXPECT_LE(line.size(), 8U);
        chess::Board board;
        std::string text;
        for (const auto move : line) {
            ASSERT_TRUE(board.is_legal(move)) << text << move.uci();
            board.push(move);
            text += move.uci() + " ";
        }
        distinct.insert(text);
    }
    EXPECT_EQ(distinct.size(), openings.size());
    EXPECT_EQ(book_openings(book, 8, 30, 7), openings);
    EXPECT_NE(book_openings(book, 8, 30, 8), openings);
}

MatchGame game(bool first_white, Outcome outcome) {
    MatchGame g;
    g.first_white = first_white;
    g.outcome = outcome;
    return g;
}

TEST(Match, ScoreAndEloInterval) {
    EXPECT_DOUBLE_EQ(elo_of_score(0.5), 0.0);
    EXPECT_NEAR(elo_of_score(0.75), 190.8, 0.1);
    EXPECT_NEAR(elo_of_score(0.25), -190.8, 0.1);
    std::vector<MatchGame> games;
    for (int i = 0; i < 10; ++i) {
        games.push_back(game(true, Outcome::WhiteWins));   // first wins with White
        games.push_back(game(false, Outcome::WhiteWins));  // first loses with Black
        games.push_back(game(i % 2 == 0, Outcome::Draw));
        games.push_back(game(false, Outcome::BlackWins));  // first wins with Black
    }
    const MatchScore s = score_match(games);
    EXPECT_EQ(s.games, 40);
    EXPECT_EQ(s.wins, 20);
    EXPECT_EQ(s.draws, 10);
    EXPECT_EQ(s.losses, 10);
    EXPECT_DOUBLE_EQ(s.points, 25.0);
    EXPECT_NEAR(s.elo, elo_of_score(0.625), 1e-9);
    // Per-game spread 0.415 over 40 games: the score's interval is +-0.129.
    EXPECT_NEAR(s.elo_low, elo_of_score(0.625 - 0.1286), 1.0);
    EXPECT_NEAR(s.elo_high, elo_of_score(0.625 + 0.1286), 1.0);
    const MatchScore all_won = score_match({game(true, Outcome::WhiteWins), game(false, Outcome::BlackWins)});
    EXPECT_TRUE(std::isinf(all_won.elo));
}

std::vector<chess::Move> moves(const std::vector<std::string>& uci) {
    chess::Board board;
    std::vector<chess::Move> out;
    for (const auto& text : uci) {
        out.push_back(*board.parse_uci(text).move);
        board.push(out.back());
    }
    return out;
}

// Real engines on a short clock: an opening that already mates ends at once
// for both colour assignments, the others are played out to a result the
// rules give, and the PGN says so.
TEST(Match, GamesBetweenRealEnginesEndByTheRules) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const EngineCommand a = parse_engine_command("a: " + stockfish.string() + " | Threads=1 | Skill Level=0");
    const EngineCommand b = parse_engine_command("b: " + stockfish.string() + " | Threads=1");
    MatchOptions options;
    options.time_control = parse_time_control("1+0.01");
    options.max_plies = 120;
    options.concurrency = 2;
    const std::vector<std::vector<chess::Move>> openings = {moves({"f2f3", "e7e5", "g2g4", "d8h4"}),
                                                            moves({"e2e4", "e7e5", "g1f3", "b8c6"})};
    int reported = 0;
    const auto games = play_match(a, b, openings, options, [&](const MatchGame&) { ++reported; });
    ASSERT_EQ(games.size(), 4U);
    EXPECT_EQ(reported, 4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(games[i].outcome, Outcome::BlackWins);
        EXPECT_EQ(games[i].reason, "checkmate");
        EXPECT_TRUE(games[i].moves.empty());
    }
    EXPECT_EQ(games[0].first_score(), 0.0);
    EXPECT_EQ(games[1].first_score(), 1.0);
    const std::set<std::string> rules = {
        "checkmate", "stalemate", "insufficient material", "threefold repetition", "fifty-move rule", "ply limit"};
    for (int i = 2; i < 4; ++i) {
        EXPECT_TRUE(rules.count(games[i].reason)) << games[i].reason;
        EXPECT_FALSE(games[i].moves.empty());
        const std::string pgn = games[i].pgn("a", "b", options.time_control);
        EXPECT_NE(pgn.find("[Result \"" + games[i].pgn_result() + "\"]"), std::string::npos) << pgn;
        EXPECT_NE(pgn.find("1. e4 e5 2. Nf3 Nc6 {end of book}"), std::string::npos) << pgn;
        // Every move after the book carries its time and the clock left,
        // and the game reads back with all its moves.
        std::size_t timed = 0;
        for (std::size_t at = 0; (at = pgn.find("[%emt ", at)) != std::string::npos; ++at) ++timed;
        EXPECT_EQ(timed, games[i].moves.size());
        EXPECT_NE(pgn.find("[%clk 0:00:0"), std::string::npos) << pgn;
        std::istringstream in(pgn);
        const auto read = chess::PgnReader(in).next();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->moves.size(), games[i].opening.size() + games[i].moves.size());
    }
    EXPECT_TRUE(games[2].first_white);
    EXPECT_FALSE(games[3].first_white);
}

// At a node count nobody's flag falls however long a move takes, and the
// games say so instead of showing a clock.
TEST(Match, AtANodeCountGamesEndByTheRulesWithoutAClock) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const EngineCommand a = parse_engine_command("a: " + stockfish.string() + " | Threads=1 | Skill Level=0");
    const EngineCommand b = parse_engine_command("b: " + stockfish.string() + " | Threads=1");
    MatchOptions options;
    options.time_control.nodes = 2000;
    options.time_margin_ms = 0;  // any time at all would flag a clock of none
    options.max_plies = 80;
    const auto games = play_match(a, b, {moves({"e2e4", "e7e5"})}, options);
    ASSERT_EQ(games.size(), 2U);
    for (const auto& game : games) {
        EXPECT_NE(game.reason, "time forfeit");
        EXPECT_FALSE(game.moves.empty());
        const std::string pgn = game.pgn("a", "b", options.time_control);
        EXPECT_NE(pgn.find("[TimeControl \"-\"]"), std::string::npos) << pgn;
        EXPECT_EQ(pgn.find("[%clk"), std::string::npos) << pgn;
        std::size_t timed = 0;
        for (std::size_t at = 0; (at = pgn.find("[%emt ", at)) != std::string::npos; ++at) ++timed;
        EXPECT_EQ(timed, game.moves.size());
    }
}

// Openings from games: their first moves, each line once, never from a
// game that starts from a set position or ends before the opening does.
TEST(PgnOpenings, AreTheFirstMovesOfDistinctGames) {
    std::istringstream pgn(R"([White "a"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *

[White "b"]

1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 *

[White "c"]

1. d4 d5 *

[White "d"]
[SetUp "1"]
[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]

1. e4 Kd7 2. Kd2 Kd6 *

[White "e"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 Nf6 *
)");
    const auto openings = pgn_openings(pgn, 4, 10, 1);
    ASSERT_EQ(openings.size(), 1U);
    EXPECT_EQ(openings[0], moves({"e2e4", "e7e5", "g1f3", "b8c6"}));
    std::istringstream again(pgn.str());
    EXPECT_EQ(pgn_openings(again, 6, 10, 1).size(), 3U);
    std::istringstream fewer(pgn.str());
    EXPECT_EQ(pgn_openings(fewer, 6, 2, 1).size(), 2U);
}

}  // namespace
}  // namespace ostrimel::evaluation
