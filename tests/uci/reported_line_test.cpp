// Variations sent to the interface end where the game would end.
#include <string>

#include <gtest/gtest.h>

#include "uci/reported_line.h"

namespace ostrimel::uci {
namespace {

// Replays a space-separated list of moves from the start position. At the last move find() gives
// npos, which min() turns into the string's size, so `at` ends one past it and the loop stops: for
// "f2f3 e7e5" it takes 0, 5 and 10. An empty list returns the start position.
chess::Board after(const std::string& moves) {
    chess::Board board;
    std::size_t at = 0;
    while (at < moves.size()) {
        const std::size_t end = std::min(moves.find(' ', at), moves.size());
        board.push_uci(moves.substr(at, end - at));
        at = end + 1;
    }
    return board;
}

TEST(ReportedLine, VariationStopsWhereTheGameWouldEnd) {
    struct Case {
        const char* name;
        std::string game;  // moves from the start position
        std::string line;
        std::string sent;
    };
    // The start position stands on the board before the first move and again after the fourth, so
    // an eighth move, f6g8, brings it up for the third time.
    const std::string shuffle = "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1";
    const Case cases[] = {
        {"ordinary", "", "info depth 5 score cp 20 pv e2e4 e7e5 g1f3", "info depth 5 score cp 20 pv e2e4 e7e5 g1f3"},
        {"no variation", "", "info depth 5 score cp 20 nodes 100", "info depth 5 score cp 20 nodes 100"},
        {"threefold with the game's moves", shuffle, "info depth 9 score cp 0 pv f6g8 g1f3 g8f6",
         "info depth 9 score cp 0 pv f6g8"},
        {"mate ends it", "f2f3 e7e5 g2g4", "info depth 3 score mate 1 pv d8h4 a2a3",
         "info depth 3 score mate 1 pv d8h4"},
        {"a game played on past a threefold", shuffle + " f6g8 g1f3 g8f6 f3g1", "info depth 9 score cp 0 pv f6g8 g1f3",
         "info depth 9 score cp 0 pv f6g8"},
        {"illegal move cuts it", "", "info depth 5 score cp 20 pv e2e4 e2e4 g1f3", "info depth 5 score cp 20 pv e2e4"},
        {"nothing legal: no pv", "", "info depth 5 score cp 20 pv e7e5", "info depth 5 score cp 20"},
        {"info string untouched", "", "info string BOOK: e4 pv x", "info string BOOK: e4 pv x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The game is replayed move by move because a position alone could not tell how often it
        // has already occurred.
        EXPECT_EQ(within_game(after(c.game), c.line), c.sent);
    }
}

}  // namespace
}  // namespace ostrimel::uci
