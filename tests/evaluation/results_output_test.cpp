/*
 * Checks the JSON document and the text table made from one evaluation report. A hand-built report
 * of four positions and two engines goes through to_json and format_table, and the expected
 * figures follow from its raw counts. The tests share these counts through sample_report, so
 * changing one there means working out the expected rates, intervals and notes again.
 */
#include "evaluation/results_output.h"

#include <gtest/gtest.h>

namespace ostrimel::evaluation {
namespace {

EvaluationReport sample_report() {
    EvaluationReport report;
    report.player = "capablanca";
    report.pgn = "held_out.pgn";
    report.skip_plies = 10;
    report.limit.nodes = 1000;
    report.reference = {parse_engine_command("build/corvath.exe"), 6, 10, 1};
    report.reference_missing = 1;
    report.sampling = {3, 2, 0};
    report.positions = 4;
    report.sample = {{1, 10, "fen one", "e2e4", "e4", "opening"},
                     {1, 12, "fen two", "g1f3", "Nf3", "opening"},
                     {1, 14, "fen three", "f1c4", "Bc4", "opening"},
                     {2, 60, "fen four", "a7a8q", "a8=Q", "endgame"}};
    report.engines = {parse_engine_command("styled: build/ostrimel_uci | Style Weight=60"),
                      parse_engine_command("bare: build/corvath.exe")};
    EngineTally styled;
    // Position and match pairs list positions first, so {4, 3} is three hits in four. The miss is
    // the endgame promotion, where a7a8r was answered and a7a8q played.
    styled.positions = 4, styled.top1 = {4, 3}, styled.by_phase["opening"] = {3, 3},
    styled.by_phase["endgame"] = {1, 0};
    // The loss covers three moves because one position has no reference analysis: 45 / 3 gives the
    // average of 15.0 expected below.
    styled.loss_moves = 3, styled.loss_total_cp = 45, styled.outside_reference = 1;
    styled.answers = {"e2e4", "g1f3", "f1c4", "a7a8r"};
    EngineTally bare;
    // The failed position is left out of the hit rate, hence three positions in top1 and not four.
    bare.positions = 4, bare.failed = 1, bare.restarts = 1, bare.top1 = {3, 1}, bare.by_phase["opening"] = {3, 1};
    report.tallies = {styled, bare};
    return report;
}

TEST(ReportJson, HoldsEveryFigureInAFixedOrder) {
    const auto json = to_json(sample_report());
    // An ordered_json object iterates in the order its keys were inserted, so comparing the key
    // list pins the layout of the document.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    const std::vector<std::string> expected_keys = {
        "player",    "pgn",   "skip_plies", "games_read", "games_of_player", "games_cut_short",
        "positions", "limit", "reference",  "engines",    "sample"};
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(json["limit"], nlohmann::ordered_json({{"nodes", 1000}}));
    EXPECT_EQ(json["reference"]["depth"], 6);
    EXPECT_EQ(json["reference"]["positions_without_analysis"], 1);

    ASSERT_EQ(json["engines"].size(), 2u);
    const auto& styled = json["engines"][0];
    EXPECT_EQ(styled["name"], "styled");
    EXPECT_EQ(styled["command"], "build/ostrimel_uci");
    EXPECT_EQ(styled["options"]["Style Weight"], "60");
    EXPECT_EQ(styled["top1"]["matches"], 3);
    EXPECT_DOUBLE_EQ(styled["top1"]["rate"].get<double>(), 0.75);
    // The 95% Wilson interval for 3 of 4: centre 0.6275, half width 0.3269, so 0.3006 to 0.9544.
    // It stays inside 0 to 1 even for so small a sample.
    EXPECT_NEAR(styled["top1"]["ci95"][0].get<double>(), 0.3006, 1e-4);
    EXPECT_NEAR(styled["top1"]["ci95"][1].get<double>(), 0.9544, 1e-4);
    std::vector<std::string> phases;
    for (const auto& item : styled["phases"].items()) phases.push_back(item.key());
    // The styled tally has no middlegame entry, yet the phase is still listed, with zero
    // positions.
    EXPECT_EQ(phases, phase_order());
    EXPECT_EQ(styled["phases"]["middlegame"]["positions"], 0);
    // Without positions nothing is known of the rate, so the interval is the whole range from 0 to
    // 1.
    EXPECT_EQ(styled["phases"]["middlegame"]["ci95"], nlohmann::ordered_json({0.0, 1.0}));
    EXPECT_DOUBLE_EQ(styled["eval_given_away"]["average_cp"].get<double>(), 15.0);
    EXPECT_EQ(styled["eval_given_away"]["outside_reference_lines"], 1);

    // Answers and sample line up position by position, for paired comparisons of runs.
    EXPECT_EQ(styled["answers"], nlohmann::ordered_json({"e2e4", "g1f3", "f1c4", "a7a8r"}));
    ASSERT_EQ(json["sample"].size(), 4u);
    EXPECT_EQ(json["sample"][3],
              nlohmann::ordered_json(
                  {{"game", 2}, {"ply", 60}, {"fen", "fen four"}, {"player_move", "a7a8q"}, {"phase", "endgame"}}));

    const auto& bare = json["engines"][1];
    EXPECT_EQ(bare["failed"], 1);
    EXPECT_EQ(bare["restarts"], 1);
    // A document that reads back as the same value.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.dump(2)), json);
}

TEST(ReportJson, MovetimeLimitIsNamedAsSuch) {
    EvaluationReport report = sample_report();
    // The movetime comes first. The node count that sample_report sets has to be emptied, as the
    // limit is expected to hold a single key.
    report.limit = {250, std::nullopt};
    EXPECT_EQ(to_json(report)["limit"], nlohmann::ordered_json({{"movetime_ms", 250}}));
}

TEST(ReportTable, ShowsRowsIntervalsPhasesAndTheNotes) {
    const std::string table = format_table(sample_report());
    // Pieces of text are searched for, not whole rows, so column widths may change freely. The
    // phase cells show the rate with its number of positions: 1 of 3 gives 33.3% (3).
    for (const char* expected : {"Player: capablanca", "limit: nodes 1000", "depth 6, MultiPV 10", "75.0%",
                                 "[30.1%, 95.4%]", "15.0", "100.0% (3)", "33.3% (3)", "charged the worst listed score",
                                 "styled: 1 of 3 moves outside the reference lines", "bare: 1 positions failed",
                                 "1 positions have no reference analysis"}) {
        EXPECT_NE(table.find(expected), std::string::npos) << "missing '" << expected << "' in:\n" << table;
    }
}

}  // namespace
}  // namespace ostrimel::evaluation
