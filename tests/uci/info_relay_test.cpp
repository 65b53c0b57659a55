// The analysis engine's lines as the interface gets them: understood field
// by field or dropped, and held to a rate within one search.
#include "uci/info_relay.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "chess/board.h"

namespace ostrimel::uci {
namespace {

TEST(CheckedInfo, KeepsWhatASoundEngineSaysAndDropsWhatNoGuiCouldRead) {
    const struct {
        std::string line;
        std::optional<std::string> sent;
    } cases[] = {
        {"info depth 12 seldepth 16 multipv 1 score cp 31 nodes 90000 nps 600000 hashfull 40 tbhits 0 time 150 pv e2e4 "
         "e7e5",
         "info depth 12 seldepth 16 multipv 1 score cp 31 nodes 90000 nps 600000 hashfull 40 tbhits 0 time 150 pv e2e4 "
         "e7e5"},
        {"info depth 20 score mate -3 upperbound wdl 0 10 990 pv d2d4",
         "info depth 20 score mate -3 upperbound wdl 0 "
         "10 990 pv d2d4"},
        {"info depth 0 score mate 0", "info depth 0 score mate 0"},
        {"info currmove g1f3 currmovenumber 2", "info currmove g1f3 currmovenumber 2"},
        {"info  depth   7   score cp 5", "info depth 7 score cp 5"},
        // Variations: cut at the first illegal move, left out when empty.
        {"info depth 3 score cp 5 pv e2e4 e2e4", "info depth 3 score cp 5 pv e2e4"},
        {"info depth 3 score cp 5 pv", "info depth 3 score cp 5"},
        {"info depth 3 score cp 5 pv a1a8", "info depth 3 score cp 5"},
        // Numbers no engine means.
        {"info depth -5 score cp 5 pv e2e4", std::nullopt},
        {"info depth 3 score cp 99999999999999999999 pv e2e4", std::nullopt},
        {"info depth 3 score cp NaN pv e2e4", std::nullopt},
        {"info depth 3 score cp 1e9", std::nullopt},
        {"info depth 3 score", std::nullopt},
        {"info depth 3 score mate 99999 pv e2e4", std::nullopt},
        {"info multipv 0 score cp 1", std::nullopt},
        {"info hashfull 1001", std::nullopt},
        {"info currmove a1a8", std::nullopt},
        // Not info lines, or nothing said.
        {"info", std::nullopt},
        {"info depth", std::nullopt},
        {"info refutation e2e4 e7e5", std::nullopt},
        {"bestmove e2e4", std::nullopt},
        {"infodepth 3", std::nullopt},
        {"info string NNUE evaluation enabled", "info string NNUE evaluation enabled"},
        {"info string bell\x07 and\ttab", "info string bell andtab"},
    };
    const chess::Board start;
    for (const auto& c : cases) EXPECT_EQ(checked_info(start, c.line), c.sent) << c.line;
    const std::string long_text(5000, 'x');
    EXPECT_EQ(checked_info(start, "info string " + long_text), "info string " + std::string(512, 'x'));
}

TEST(InfoRelay, LetsABurstThroughThenAboutTheRate) {
    const chess::Board start;
    InfoRelay relay(start);
    const auto t0 = InfoRelay::Clock::now();
    int passed = 0;
    for (int i = 0; i < 10000; ++i) passed += relay.pass("info depth 5 score cp 10 pv e2e4", t0).has_value();
    EXPECT_EQ(passed, 200);
    // Half a second later, half a second's worth more.
    int later = 0;
    for (int i = 0; i < 10000; ++i)
        later += relay.pass("info depth 6 score cp 10 pv e2e4", t0 + std::chrono::milliseconds(500)).has_value();
    EXPECT_EQ(later, 100);
    EXPECT_EQ(relay.dropped(), 20000 - 300);
    // A malformed line costs nothing of the rate.
    InfoRelay fresh(start);
    EXPECT_FALSE(fresh.pass("info depth -1", t0));
    EXPECT_EQ(fresh.dropped(), 1);
}

// An engine that has found a mate floods variations; the stage that then
// decides still reaches the interface, and text lines flood no further.
TEST(InfoRelay, AFloodOfVariationsLeavesTheStageLinesTheirOwnRate) {
    const chess::Board start;
    InfoRelay relay(start);
    const auto t0 = InfoRelay::Clock::now();
    for (int i = 0; i < 10000; ++i) relay.pass("info depth 30 score mate 1 pv e2e4", t0);
    EXPECT_EQ(relay.pass("info string MATE FOUND: e4", t0), "info string MATE FOUND: e4");
    int texts = 1;
    for (int i = 0; i < 10000; ++i) texts += relay.pass("info string note", t0).has_value();
    EXPECT_EQ(texts, 100);
}

}  // namespace
}  // namespace ostrimel::uci
