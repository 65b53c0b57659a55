// The replay decides as the live engine does: on the same lines (one
// thread, the same node count, the same hash) it plays the live engine's
// moves, position for position, the games played through as an interface
// sends them (with their moves, the analysis engine's hash kept through each
// game, as the data builder's searches of the games were made); and the
// paired difference reads only the positions where the two disagree.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sstream>

#include "engine/personality_fixture.h"
#include "evaluation/replay.h"
#include "evaluation/statistics.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::evaluation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using uci::testing::EngineDir;
using uci::testing::EngineSession;

constexpr const char* GAMES = R"([White "Tester"]
[Black "Other"]
[Result "*"]

1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. c3 Nf6 5. d4 exd4 6. cxd4 Bb4+ 7. Nc3 Nxe4 8. O-O Bxc3 *

[White "Other"]
[Black "Tester"]
[Result "*"]

1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 Nbd7 7. Rc1 c6 8. Bd3 dxc4 *
)";

// The move the engine plays; the interface is shown a scored line of that
// move before it, book moves outside the searched lines included.
std::string live_move(EngineSession& engine, const SampledPosition& p, bool new_game) {
    if (new_game) engine.send("ucinewgame");
    engine.send(p.position_command());
    engine.send("go nodes 5000");
    std::string shown;
    while (auto line = engine.next(60s)) {
        if (line->rfind("info string", 0) != 0 && line->find(" score ") != std::string::npos) {
            const std::size_t pv = line->find(" pv ");
            shown = pv == std::string::npos ? "" : line->substr(pv + 4, line->find(' ', pv + 4) - pv - 4);
        }
        if (line->rfind("bestmove ", 0) != 0) continue;
        const std::string move = line->substr(9);
        EXPECT_EQ(shown, move) << "the last scored line shown is not of the move played";
        return move;
    }
    return "";
}

// The personality of the test plays on the moves of the game: a small one
// whose choice weighs the deep stage's iterations (a search that did not
// keep the game's hash would show in its moves), the same with a book of
// moves outside the analysis engine's ten lines (the search for the line
// the interface is shown of such a move must leave that hash alone), and the
// shipped default personality, whose move model reads the moves before the
// position and whose choice knows a recapture.
TEST(Replay, PlaysTheLiveEnginesMovesOnTheSameLines) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const std::string weights = R"("weights": {"loss": -3, "capture": 0.8, "check": 0.4, )"
                                R"("earlier_best_share": 2, "best_before_last": 1})";
    const auto after = [](const char* moves) {
        chess::Board board;
        std::istringstream list(moves);
        for (std::string move; list >> move;) board.push_uci(move);
        return board.fen();
    };
    const std::function<void(const EngineDir&)> layouts[] = {
        [&](const EngineDir& dir) {
            engine::fixture::Personality personality;
            personality.config = {{"fitted_decision", "{" + weights + "}"}};
            engine::fixture::write_personality(dir.path(), personality);
        },
        [&](const EngineDir& dir) {
            engine::fixture::Personality personality;
            personality.config = {{"fitted_decision", "{" + weights + R"(, "book_last_fullmove": 3})"}};
            personality.player_moves = {{chess::Board().fen(), R"([{"move_san": "h4", "frequency": 5}])"},
                                        {after("e2e4 e7e5"), R"([{"move_san": "Ba6", "frequency": 5}])"},
                                        {after("e2e4 e7e5 g1f3 b8c6"), R"([{"move_san": "Rg1", "frequency": 5}])"},
                                        {after("d2d4"), R"([{"move_san": "h5", "frequency": 5}])"},
                                        {after("d2d4 d7d5 c2c4"), R"([{"move_san": "Kd7", "frequency": 5}])"}};
            engine::fixture::write_personality(dir.path(), personality);
        },
        [](const EngineDir& dir) {
            fs::copy(testing::source_dir() / "data", dir.path() / "data");
            dir.link_masters_model();
        },
    };
    std::istringstream pgn(GAMES);
    const auto positions = sample_positions(pgn, "tester", 0);
    ASSERT_EQ(positions.size(), 16u);
    for (std::size_t layout = 0; layout < std::size(layouts); ++layout) {
        SCOPED_TRACE(layout == 0   ? "small personality"
                     : layout == 1 ? "book outside the lines"
                                   : "shipped personality");
        EngineDir dir;
        layouts[layout](dir);
        fs::create_symlink(stockfish, dir.path() / "corvath.exe");
        EngineSession engine(dir);
        engine.send("setoption name Threads value 1");
        engine.send("setoption name Hash value 16");
        std::vector<std::string> live;
        for (std::size_t i = 0; i < positions.size(); ++i)
            live.push_back(live_move(engine, positions[i], i == 0 || positions[i].game != positions[i - 1].game));
        engine.send("quit");

        testing::TempDir scratch;
        const ReplaySetting fitted{"fitted", ReplaySetting::Kind::Personality, dir.path() / "data", {}};
        const ReplayResult result = replay({fitted}, positions, {5000, scratch.path() / "cache.db", stockfish, 1});
        ASSERT_EQ(result.answers.size(), 1u);
        for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(result.answers[0][i].value_or(""), live[i]) << positions[i].fen;
    }
}

TEST(PairedDifference, CountsOnlyThePositionsWhereTheTwoDisagree) {
    const std::vector<bool> a = {true, true, false, false, true, false, true, false};
    const std::vector<bool> b = {true, false, true, true, true, false, true, true};
    const PairedDifference d = paired_difference(a, b);
    EXPECT_EQ(d.only_a, 1);
    EXPECT_EQ(d.only_b, 3);
    EXPECT_DOUBLE_EQ(d.difference, 0.25);
    EXPECT_LT(d.low, 0.0);  // four discordant positions tell little
    EXPECT_GT(d.high, 0.5);
    const PairedDifference same = paired_difference(a, a);
    EXPECT_EQ(same.difference, 0.0);
    EXPECT_EQ(same.low, 0.0);
    EXPECT_EQ(same.high, 0.0);
}

}  // namespace
}  // namespace ostrimel::evaluation
