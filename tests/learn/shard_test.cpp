// The shard argument and the positions each shard takes: disjoint, covering,
// and fixed by the position's text alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "learn/engine_analysis.h"
#include "learn/games.h"
#include "learn/shard.h"
#include "support/test_support.h"

namespace ostrimel::learn {
namespace {

TEST(LearnShard, ArgumentsAreKOfNOrRefusedWithTheReason) {
    const struct {
        std::string_view text;
        int index, count;  // 0: refused
        std::string_view reason;
    } cases[] = {
        {"1/1", 1, 1, ""},
        {"3/3", 3, 3, ""},
        {"2/8", 2, 8, ""},
        {"0/3", 0, 0, "K must be from 1 to N"},
        {"4/3", 0, 0, "K must be from 1 to N"},
        {"1/0", 0, 0, "N must be from 1"},
        {"1/100001", 0, 0, "N must be from 1"},
        {"garbage", 0, 0, "is not K/N"},
        {"", 0, 0, "is not K/N"},
        {"3", 0, 0, "is not K/N"},
        {"1/3/4", 0, 0, "is not K/N"},
        {"-1/3", 0, 0, "is not K/N"},
        {"+1/3", 0, 0, "is not K/N"},
        {" 1/3", 0, 0, "is not K/N"},
        {"1/3 ", 0, 0, "is not K/N"},
        {"1.5/3", 0, 0, "is not K/N"},
        {"99999999999/3", 0, 0, "is not K/N"},
    };
    for (const auto& c : cases) {
        if (c.index > 0) {
            const Shard shard = parse_shard(c.text);
            EXPECT_EQ(shard.index, c.index) << c.text;
            EXPECT_EQ(shard.count, c.count) << c.text;
            EXPECT_EQ(shard.text(), c.text);
            continue;
        }
        try {
            parse_shard(c.text);
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

// The hash is part of the contract between machines: pinned, so that no
// build or platform may change which shard a position falls to.
TEST(LearnShard, PositionHashIsTheSameEverywhere) {
    EXPECT_EQ(position_hash(""), 0xf52a15e9a9b5e89bULL);
    EXPECT_EQ(position_hash("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"), 0x9749c63cb9d50f64ULL);
}

TEST(LearnShard, EveryPositionOfRealGamesFallsToExactlyOneShard) {
    std::vector<AnalysisJob> jobs;
    for_each_player_game({testing::source_dir() / "games" / "capablanca.pgn"}, {"capablanca"},
                         [&](const GameRecord& g) {
                             if (jobs.size() < 2000) add_jobs(g, jobs);
                         });
    std::sort(jobs.begin(), jobs.end());
    jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
    ASSERT_GE(jobs.size(), 1500u);
    for (const int count : {1, 3, 7}) {
        std::vector<long> per_shard(static_cast<std::size_t>(count));
        for (const auto& job : jobs) {
            int holders = 0;
            for (int k = 1; k <= count; ++k) {
                if (!Shard{k, count}.holds(job.fen)) continue;
                ++holders;
                ++per_shard[static_cast<std::size_t>(k - 1)];
            }
            ASSERT_EQ(holders, 1) << job.fen << " in " << count << " shards";
        }
        // Spread evenly enough that no machine waits long for another
        // (within 20 %, about three standard deviations for 7 shards).
        const double share = static_cast<double>(jobs.size()) / count;
        for (const long n : per_shard) EXPECT_NEAR(static_cast<double>(n), share, 0.2 * share) << count << " shards";
    }
}

}  // namespace
}  // namespace ostrimel::learn
