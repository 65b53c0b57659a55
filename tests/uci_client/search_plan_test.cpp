/*
 * Checks how a node budget is divided between a deep and a wide search stage, and how the lines of
 * the two stages become one list. The merge cases build their input with one helper and flatten
 * the result to text with another, so a failure shows order, scores and ranks at once.
 */
#include "uci_client/search_plan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ostrimel::uci_client {
namespace {

SearchMove line(const char* uci, long long number, int cp) {
    // The parsed move is dereferenced unchecked, so the text must be a valid UCI move.
    return {*chess::Move::from_uci(uci), number, Score::centipawns(cp)};
}

std::string moves_of(const std::vector<SearchMove>& moves) {
    std::string text;
    for (const auto& m : moves)
        text +=
            fmt::format("{}{}:{}@{}", text.empty() ? "" : " ", m.move.uci(), m.score ? m.score->value : 0, m.multipv);
    return text;
}

TEST(SearchPlan, SplitsANodeBudgetWithoutLosingTheWideStage) {
    const SearchPlan plan{1, 0.9, 10};
    EXPECT_EQ(plan.deep_nodes(20000), 18000);
    EXPECT_EQ(plan.wide_nodes(20000), 2000);
    // A tenth of one node would round down to nothing, yet the wide stage must still get one.
    EXPECT_EQ(plan.wide_nodes(1), 1);
    const SearchPlan single;
    EXPECT_FALSE(single.two_stage());
    EXPECT_EQ(single.deep_nodes(20000), 20000);
}

TEST(SearchPlan, DeepMoveLeadsTheWideLines) {
    struct Case {
        const char* name;
        std::vector<SearchMove> deep, wide;
        const char* merged;
    };
    const Case cases[] = {
        {"deep move third in the wide stage: its wide score, moved to the front",
         {line("d2d4", 1, 40)},
         {line("e2e4", 1, 35), line("c2c4", 2, 30), line("d2d4", 3, 28)},
         "d2d4:28@1 e2e4:35@2 c2c4:30@3"},
        {"deep move not among the wide lines: its deep score",
         {line("g1f3", 1, 33)},
         {line("e2e4", 1, 35), line("c2c4", 2, 30)},
         "g1f3:33@1 e2e4:35@2 c2c4:30@3"},
        {"no deep line", {}, {line("e2e4", 1, 35)}, "e2e4:35@1"},
        {"no wide line", {line("e2e4", 1, 35)}, {}, "e2e4:35@1"},
    };
    for (const Case& c : cases) EXPECT_EQ(moves_of(merge_stages(c.deep, c.wide)), c.merged) << c.name;
}

}  // namespace
}  // namespace ostrimel::uci_client
