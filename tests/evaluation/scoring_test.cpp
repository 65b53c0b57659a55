// Engine command lines, the reference analysis and its cache, and the tally
// of an engine's answers.
#include <gtest/gtest.h>

#include "evaluation/engine_command.h"
#include "evaluation/reference.h"
#include "evaluation/runner.h"
#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::evaluation {
namespace {

TEST(EngineSpecParse, NameProgramArgumentsAndOptions) {
    struct Case {
        const char* text;
        EngineCommand expected;
    };
    // Without a name before the colon, the last part of the program's path serves as the name.
    // Blanks separate the program from its arguments, but option names and values may contain
    // them: options are split at the bars, and blanks around the equals sign are dropped.
    const Case cases[] = {
        {"build/ostrimel_uci", {"ostrimel_uci", "build/ostrimel_uci", {}, {}}},
        {"styled: build/ostrimel_uci | Style Weight=60 | Hash = 64",
         {"styled", "build/ostrimel_uci", {}, {{"Style Weight", "60"}, {"Hash", "64"}}}},
        {"  sf:  /usr/games/stockfish  bench   x ", {"sf", "/usr/games/stockfish", {"bench", "x"}, {}}},
        {"empty: build/ostrimel_uci | Personality Dir=/tmp/a b",
         {"empty", "build/ostrimel_uci", {}, {{"Personality Dir", "/tmp/a b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EngineCommand command = parse_engine_command(c.text);
        EXPECT_EQ(command.name, c.expected.name);
        EXPECT_EQ(command.program, c.expected.program);
        EXPECT_EQ(command.args, c.expected.args);
        EXPECT_EQ(command.options, c.expected.options);
    }
}

TEST(EngineSpecParse, RefusesWhatCannotBeStarted) {
    // In turn: nothing at all, blanks, a name without a program, the same with an option after it,
    // an option without an equals sign, and an option value without a name.
    for (const char* text : {"", "   ", "name:", "name: | Hash=1", "sf | Hash", "sf | =5"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_engine_command(text), EngineCommandError);
    }
}

TEST(EngineSpecParse, SharedNamesAreToldApart) {
    std::vector<EngineCommand> commands = {parse_engine_command("a/stockfish"), parse_engine_command("b/stockfish"),
                                           parse_engine_command("x: b/stockfish")};
    // The first holder keeps the plain name and the next gets a number. Names are compared, not
    // programs: x runs the same b/stockfish and stays as it is.
    make_names_unique(commands);
    EXPECT_EQ(commands[0].name, "stockfish");
    EXPECT_EQ(commands[1].name, "stockfish#2");
    EXPECT_EQ(commands[2].name, "x");
}

TEST(ReferenceAnalysis, LossAgainstTheBestLineAndTheWorstForMovesOutside) {
    const ReferenceAnalysis analysis{{{"e2e4", 40}, {"d2d4", 35}, {"g1f3", 20}, {"a2a4", -15}}};
    struct Case {
        const char* move;
        int loss;
        bool outside;
    };
    // A loss is the best score minus the move's own: 40 - 35 = 5 for d2d4 and 40 - (-15) = 55 for
    // a2a4. The unlisted h2h4 is charged like the worst line, a2a4, and flagged as outside.
    for (const Case& c :
         {Case{"e2e4", 0, false}, Case{"d2d4", 5, false}, Case{"a2a4", 55, false}, Case{"h2h4", 55, true}}) {
        SCOPED_TRACE(c.move);
        const auto loss = analysis.loss_of(c.move);
        ASSERT_TRUE(loss);
        EXPECT_EQ(loss->centipawns, c.loss);
        EXPECT_EQ(loss->outside_lines, c.outside);
    }
    // Without lines there is nothing to compare with, so the result is empty and not a loss of
    // zero.
    EXPECT_FALSE(ReferenceAnalysis{}.loss_of("e2e4"));

    // A missed mate (scored 9,600) against a winning move costs what lies
    // between the winning score and the cap, not 9,000 centipawns.
    const ReferenceAnalysis mating{{{"d1h5", 9600}, {"d1d2", 614}, {"a2a3", -1200}}};
    // Both scores are held within 1,000 either way before subtracting: 1000 - 614 = 386 here, and
    // 1000 - (-1000) = 2000 for the two below, with h2h4 again charged as the worst line.
    EXPECT_EQ(mating.loss_of("d1d2")->centipawns, 386);
    EXPECT_EQ(mating.loss_of("a2a3")->centipawns, 2000);
    EXPECT_EQ(mating.loss_of("h2h4")->centipawns, 2000);
}

TEST(ReferenceAnalysis, FromEngineLinesKeepsTheLastReportOfEachLineWithMatesAsScores) {
    const std::vector<std::string> lines = {
        "info depth 1 seldepth 1 multipv 1 score cp 10 nodes 20 pv e2e4",
        "info depth 2 seldepth 2 multipv 1 score cp 30 nodes 80 pv d2d4 d7d5",
        "info depth 2 seldepth 2 multipv 2 score mate -3 nodes 80 pv f2f3 e7e5",
        "info depth 2 seldepth 2 multipv 3 score mate 2 nodes 80 pv h2h4",
        "info string not a line",
        "bestmove d2d4 ponder d7d5",
    };
    const ReferenceAnalysis analysis = analysis_from_lines(lines);
    const std::vector<ReferenceLine> expected = {{"d2d4", 30}, {"f2f3", -9700}, {"h2h4", 9800}};
    EXPECT_EQ(analysis.lines, expected);
}

TEST(ReferenceCache, KeyedByFenAndDepthAndSurvivesReopening) {
    testing::TempDir dir;
    const auto path = dir.path() / "cache.sqlite";
    const std::string fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
    const ReferenceAnalysis analysis{{{"e2e4", 250}, {"e1d2", 240}}};
    {
        // The inner scope closes this cache, so what the second one finds must have come from the
        // file.
        ReferenceCache cache(path);
        EXPECT_FALSE(cache.find(fen, 6));
        cache.store(fen, 6, analysis);
        cache.store(fen, 6, analysis);  // stored again: still one command
    }
    ReferenceCache cache(path);
    const auto found = cache.find(fen, 6);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lines, analysis.lines);
    EXPECT_FALSE(cache.find(fen, 7));
    // The same board with the other side to move is another key.
    EXPECT_FALSE(cache.find("4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", 6));
    // Counted over a separate connection: storing the same key twice left a single row.
    EXPECT_EQ(Database(path).query_text("SELECT COUNT(*) FROM reference_analysis"), "1");
}

TEST(ReferenceCache, ADamagedRowIsSearchedAgainNotTrusted) {
    testing::TempDir dir;
    const auto path = dir.path() / "cache.sqlite";
    // The cache has to be opened first: in a fresh folder its constructor is what creates the
    // table that the insert below fills.
    ReferenceCache cache(path);
    // One row is no JSON, one has a line without a score, and one is an object where a list
    // belongs. Their depth is the one looked up, so each miss comes from the content and not from
    // the key.
    Database(path).execute(
        "INSERT INTO reference_analysis VALUES ('a', 6, 'not json'), ('b', 6, '[{\"move\":\"e2e4\"}]'),"
        " ('c', 6, '{}')");
    for (const char* fen : {"a", "b", "c"}) EXPECT_FALSE(cache.find(fen, 6)) << fen;
}

TEST(ScoreAnswers, CountsMatchesPhasesLossesFailuresAndIllegalMoves) {
    const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const std::string castle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const std::vector<SampledPosition> positions = {
        {1, 10, start, "e2e4", "e4", "opening"},    {1, 12, start, "d2d4", "d4", "opening"},
        {1, 14, start, "e2e4", "e4", "middlegame"}, {2, 10, castle, "e1g1", "O-O", "endgame"},
        {2, 12, start, "e2e4", "e4", "middlegame"}, {2, 14, start, "e2e4", "e4", "endgame"},
    };
    const ReferenceAnalysis start_lines{{{"e2e4", 30}, {"d2d4", 25}, {"b1c3", 0}}};
    // Positions, answers and reference run in parallel by index. The castling position has no
    // analysis, so its answer can match but has no loss.
    const std::vector<std::optional<ReferenceAnalysis>> reference = {start_lines,  start_lines, start_lines,
                                                                     std::nullopt, start_lines, start_lines};
    const std::vector<Answer> answers = {
        "e2e4",        // match, no loss
        "e2e4",        // no match, no loss
        "h2h4",        // no match, outside the lines: charged 30
        "e1g1",        // match, no reference
        std::nullopt,  // failed
        "e7e5",        // not legal for White
    };
    const EngineTally t = score_answers(positions, answers, reference);
    EXPECT_EQ(t.positions, 6);
    EXPECT_EQ(t.failed, 1);
    EXPECT_EQ(t.illegal, 1);
    // The failed answer is left out of the rate, while the illegal one stays in as a miss: 6 - 1 =
    // 5.
    EXPECT_EQ(t.top1.positions, 5);
    EXPECT_EQ(t.top1.matches, 2);
    EXPECT_EQ(t.by_phase.at("opening").positions, 2);
    EXPECT_EQ(t.by_phase.at("opening").matches, 1);
    // Two positions are labelled middlegame, but the failed one is left out here as well.
    EXPECT_EQ(t.by_phase.at("middlegame").positions, 1);
    EXPECT_EQ(t.by_phase.at("endgame").positions, 2);
    EXPECT_EQ(t.by_phase.at("endgame").matches, 1);
    // Counted are the first three answers, which are legal and have a reference. They cost 0, 0
    // and 30 - 0 = 30, an average of 10.
    EXPECT_EQ(t.loss_moves, 3);
    EXPECT_EQ(t.loss_total_cp, 30);
    EXPECT_EQ(t.outside_reference, 1);
    EXPECT_DOUBLE_EQ(t.average_loss(), 10.0);
    // A failed answer is kept as an empty string so that the list still lines up with the
    // positions.
    EXPECT_EQ(t.answers, (std::vector<std::string>{"e2e4", "e2e4", "h2h4", "e1g1", "", "e7e5"}));
}

}  // namespace
}  // namespace ostrimel::evaluation
