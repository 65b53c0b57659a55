// Reading engine output: the info-line reader against the pattern it
// follows (odd lines written here, random ones with the pattern's own
// answers in data/), the last line of each MultiPV number, the position
// command, and the moves a search names.
#include "uci_client/info_line.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "uci_client/search.h"

namespace ostrimel::uci_client {
namespace {

using chess::Board;
using testing::LogCapture;
using Level = log::Level;

// The command is built from the position the board started from plus the moves played since, not
// from the current position. After e2e4 and e7e5 it is still "startpos" followed by both moves, so
// the engine gets the whole game history.
TEST(PositionCommand, StartposFenAndMoves) {
    EXPECT_EQ(position_command(Board()), "position startpos");
    Board played;
    played.push_uci("e2e4");
    played.push_uci("e7e5");
    EXPECT_EQ(position_command(played), "position startpos moves e2e4 e7e5");

    // The start position with another move number is not "startpos".
    EXPECT_EQ(position_command(Board::from_fen_or_throw("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2")),
              "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2");
    // An en-passant square without a legal capture is not written.
    Board from_fen = Board::from_fen_or_throw("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2");
    // The move is played after the FEN was read, so the expected text keeps the counters "0 2"
    // from before g1f3 and puts the move in the list. The e6 square becomes "-" because the only
    // white pawn nearby stands on e4 and cannot capture there.
    from_fen.push_uci("g1f3");
    EXPECT_EQ(position_command(from_fen),
              "position fen rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2 moves g1f3");
}

// --- Reading MultiPV lines ---------------------------------------------------

// However far the mate, it stays on its side of every evaluation sign.
TEST(MateScore, MapsDistanceAndKeepsFarMatesOnTheirSide) {
    // A mate in n folds to 10000 - 100 * n with the sign of the side that mates, so mate 3 gives
    // 9700 and mate -2 gives -9800. Mate 0 means the side to move is already mated, hence -10000.
    // From fifty moves on the value stays at 5000 or -5000.
    struct Case {
        long long mate, cp;
    };
    for (const Case& c : {Case{1, 9900}, Case{3, 9700}, Case{-2, -9800}, Case{0, -10000}, Case{50, 5000},
                          Case{-50, -5000}, Case{100, 5000}, Case{-100, -5000}, Case{150, 5000}, Case{-150, -5000}})
        EXPECT_EQ(mate_to_cp(c.mate), c.cp) << c.mate;
}

// A stored fold read back: the mates within fifty moves come back as
// mates, everything else as the centipawns it holds, and folding again
// gives the stored value whatever it was.
TEST(MateScore, AStoredFoldReadsBackAsTheScoreItCameFrom) {
    // Only multiples of 100 from 5000 to 9900, and from -10000 to -5000, read back as mates. So
    // 8795 and -5050 stay centipawns although they lie in the mate range, and so does 10000,
    // because mate 0 folds to the negative side alone. The value 5000 is shared by mates in 50,
    // 100 and 150 and reads back as the nearest, 50.
    struct Case {
        long long folded;
        Score score;
    };
    const Case cases[] = {
        {9900, Score::mate(1)},
        {9700, Score::mate(3)},
        {5000, Score::mate(50)},
        {4900, Score::centipawns(4900)},
        {8795, Score::centipawns(8795)},
        {10000, Score::centipawns(10000)},
        {-10000, Score::mate(0)},
        {-9800, Score::mate(-2)},
        {-5000, Score::mate(-50)},
        {-4900, Score::centipawns(-4900)},
        {-5050, Score::centipawns(-5050)},
        {0, Score::centipawns(0)},
        {31, Score::centipawns(31)},
        {-12000, Score::centipawns(-12000)},
    };
    for (const Case& c : cases) EXPECT_EQ(unfolded(c.folded), c.score) << c.folded;
    // The sweep goes 1000 past both ends of the mate range, so values no mate folds to must
    // survive the round trip too. ASSERT stops at the first mismatch instead of printing thousands
    // of them.
    for (long long folded = -11000; folded <= 11000; ++folded) ASSERT_EQ(folded_cp(unfolded(folded)), folded);
}

// Expected values checked against the regular expressions the reader
// follows, odd lines included.
TEST(MultiPvParse, AgreesWithThePatternOnOddLines) {
    struct Case {
        const char* line;
        std::optional<InfoLine> expected;
    };
    // Depth and variation stay empty in the expected value because the reader fills them only when
    // asked for InfoDetail::WithVariation.
    const auto cp = [](long long n, long long score, const char* move) {
        return std::optional(InfoLine{n, Score::centipawns(score), move, std::nullopt, ""});
    };
    const auto mate = [](long long n, long long m, const char* move) {
        return std::optional(InfoLine{n, Score::mate(m), move, std::nullopt, ""});
    };
    // The rows pin down which of several matches counts. The first "multipv" followed by a number
    // gives the rank, the last "pv " gives the move, and the last score before that "pv " gives
    // the evaluation, with cp preferred to mate in either order. Keys need not be whole words: in
    // "pv e2e4 multipv 5" the tail of "multipv" is the last "pv ", so the move reads "5". Exactly
    // one space must follow a key, which is why "pv  e2e4" gives nothing, while a tab ends the
    // move.
    const Case cases[] = {
        {"info depth 20 seldepth 28 multipv 1 score cp 35 nodes 1000 nps 5 hashfull 3 tbhits 0 time 100 pv e2e4 e7e5 "
         "g1f3",
         cp(1, 35, "e2e4")},
        {"info depth 5 multipv 2 score cp -12 upperbound nodes 1 pv d2d4", cp(2, -12, "d2d4")},
        {"info depth 3 multipv 1 score cp 10 lowerbound pv e2e4", cp(1, 10, "e2e4")},
        {"info depth 7 multipv 1 score mate 3 nodes 5 pv h5f7", mate(1, 3, "h5f7")},
        {"info depth 7 multipv 4 score mate -2 pv a1a2", mate(4, -2, "a1a2")},
        {"info depth 1 multipv 1 score mate 0 pv a1a2", mate(1, 0, "a1a2")},
        {"info multipv 1 score mate -0 pv e2e4", mate(1, 0, "e2e4")},
        {"info depth 0 multipv 1 score mate 0", std::nullopt},
        {"info depth 5 score cp 10 multipv 1 pv e2e4", std::nullopt},
        {"info depth 5 multipv 1 score cp 10 pv", std::nullopt},
        {"info multipv 3 score cp 7 pv e2e4 pv d2d4", cp(3, 7, "d2d4")},
        {"info multipv 1 score cp 10 pv e2e4 score cp 20", cp(1, 10, "e2e4")},
        {"info multipv 1 score cp 10 score cp 30 pv e2e4", cp(1, 30, "e2e4")},
        {"info multipv x multipv 4 score cp 1 pv a2a3", cp(4, 1, "a2a3")},
        {"info multipv 12score cp 5 pv e2e4", cp(12, 5, "e2e4")},
        {"info multipv 1 score cp - 5 pv e2e4", std::nullopt},
        {"info multipv 1 score cp --5 pv e2e4", std::nullopt},
        {"info multipv 1 score cp 5 pv  e2e4", std::nullopt},
        {"info multipv 1 score cp 5 pv e2e4\te7e5", cp(1, 5, "e2e4")},
        {"info multipv 1 score cp 10 pv e2e4 multipv 5", cp(1, 10, "5")},
        {"info multipv 2 score cp 15 score mate 2 pv g1f3", cp(2, 15, "g1f3")},
        {"info multipv 2 score mate 2 score cp 15 pv g1f3", cp(2, 15, "g1f3")},
        {"info multipv 1 score cp 7 multipv 2 score cp 8 pv c2c4", cp(1, 8, "c2c4")},
        {"info multipvmultipv 6 score cp 0 pv x", cp(6, 0, "x")},
        {"info multipv 1 score cp -0 pv e2e4", cp(1, 0, "e2e4")},
        {"info multipv 007 score cp 012 pv e2e4", cp(7, 12, "e2e4")},
        {"info multipv 1 score cp 5 pvpv e2e4", cp(1, 5, "e2e4")},
        {"info multipv 1 score cp 5 spv e2e4!", cp(1, 5, "e2e4!")},
        {"garbage multipv 9 score cp 1 pv zz", cp(9, 1, "zz")},
        {"", std::nullopt},
        {"multipv", std::nullopt},
        // Numbers no evaluation can hold make the line unreadable.
        {"info multipv 1 score cp 99999999999999999999 pv e2e4", std::nullopt},
        {"info multipv 99999999999 score cp 1 pv e2e4", std::nullopt},
        {"info multipv 1 score mate 999999999 pv e2e4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_info_line(c.line), c.expected) << c.line;
}

// Random lines with odd separators, glued words and repeated keys, with the
// reference results of the regular expressions (see data/make_multipv_pattern_cases.py).
TEST(MultiPvParse, AgreesWithThePatternOnRandomLines) {
    std::ifstream in(testing::source_dir() / "tests" / "uci_client" / "data" / "multipv_pattern_cases.jsonl");
    ASSERT_TRUE(in) << "multipv_pattern_cases.jsonl missing";
    // Both counts are checked after the loop, since an empty or shortened data file would
    // otherwise pass without testing anything.
    int cases = 0, matching = 0;
    for (std::string text; std::getline(in, text);) {
        const auto c = nlohmann::json::parse(text);
        const std::string line = c.at("line").get<std::string>();
        std::optional<InfoLine> expected;
        // A null "expected" means the pattern does not match, so the reader must return nullopt
        // for that line.
        if (const auto& e = c.at("expected"); !e.is_null()) {
            ++matching;
            // "mate" decides the kind of score, as "cp" is filled in either way: for a mate in 3
            // it holds the folded 9700.
            const Score score = e.at("mate").is_null() ? Score::centipawns(e.at("cp").get<long long>())
                                                       : Score::mate(e.at("mate").get<long long>());
            expected =
                InfoLine{e.at("multipv").get<long long>(), score, e.at("move").get<std::string>(), std::nullopt, ""};
            // The pattern's answer folds a mate as the candidates do.
            EXPECT_EQ(folded_cp(score), e.at("cp").get<long long>()) << nlohmann::json(line).dump();
        }
        // Dumping the line as JSON escapes control characters, so odd separators stay visible in a
        // failure message.
        EXPECT_EQ(parse_info_line(line), expected) << nlohmann::json(line).dump();
        ++cases;
    }
    EXPECT_EQ(cases, 2000);
    // Enough lines must match, or a reader that rejected everything could agree with most of the
    // data.
    EXPECT_GT(matching, 300);
}

// The check for "info" at the very start belongs to collect_multipv, not to the line reader, which
// accepts "garbage multipv 9 ...". That is why the line with a leading blank leaves no entry 5.
TEST(MultiPvParse, LastLineOfEachNumberWinsAndOtherLinesAreIgnored) {
    const std::vector<std::string> lines = {
        "info depth 1 multipv 1 score cp 10 pv e2e4",
        "info depth 1 multipv 2 score cp 5 pv d2d4",
        "info string multipv 3 score cp 1 pv c2c4 (not from the search)",
        "information multipv 4 score cp 1 pv b2b3",
        " info multipv 5 score cp 1 pv a2a3",
        "info depth 2 multipv 1 score cp 30 upperbound pv g1f3",
        "info depth 2 score cp 40 multipv 2 pv b1c3",
        "bestmove g1f3",
    };
    const auto collected = collect_multipv(lines);
    ASSERT_EQ(collected.size(), 4u);
    EXPECT_EQ(collected.at(1).move, "g1f3");
    // A bound counts like an exact score: the later "cp 30 upperbound" replaces both the move and
    // the score of the depth 1 line.
    EXPECT_EQ(collected.at(1).score, Score::centipawns(30));
    EXPECT_EQ(collected.at(2).move, "d2d4");  // the reordered line records nothing
    EXPECT_EQ(collected.at(3).move, "c2c4");  // "info string" starts with "info" too,
    EXPECT_EQ(collected.at(4).move, "b2b3");  // and so does "information"
    EXPECT_EQ(collected.count(5), 0u);
}

TEST(InfoLine, DepthAndVariationAreReadByTokensWhenAsked) {
    // A depth that is absent, not a number or too large for an int is left empty without rejecting
    // the line, unlike an oversized rank or score. The variation is put together from its tokens,
    // so runs of blanks shrink to one.
    const std::pair<std::string, std::pair<std::optional<int>, std::string>> cases[] = {
        {"info depth 18 seldepth 24 multipv 1 score cp 31 nodes 9 pv e2e4 e7e5 g1f3", {18, "e2e4 e7e5 g1f3"}},
        {"info depth 7 multipv 2 score mate 3 pv d1h5  g8f6   h5f7", {7, "d1h5 g8f6 h5f7"}},
        {"info multipv 3 score cp 0 pv a2a3", {std::nullopt, "a2a3"}},
        {"info depth x multipv 1 score cp 0 pv e2e4", {std::nullopt, "e2e4"}},
        {"info depth 99999999999 multipv 1 score cp 5 pv b2b3", {std::nullopt, "b2b3"}},
    };
    for (const auto& [line, expected] : cases) {
        const auto parsed = parse_info_line(line, InfoDetail::WithVariation);
        // ASSERT, because the result is dereferenced just below.
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->depth, expected.first) << line;
        EXPECT_EQ(parsed->pv, expected.second) << line;
        // The ranking alone leaves them out.
        EXPECT_EQ(parse_info_line(line)->depth, std::nullopt) << line;
        EXPECT_EQ(parse_info_line(line)->pv, "") << line;
    }
}

TEST(SearchMoves, MultiPvOrderLegalMovesOnlyElseTheBestmoveWithoutScore) {
    const Board board;
    // The lines arrive as 3, 1, 2 and come back by rank. Number 1 is dropped because e2e5 is
    // illegal, and the others keep their ranks 2 and 3 instead of moving up.
    EXPECT_EQ(moves_of_search(
                  board, {"info depth 3 multipv 3 score cp -20 pv a2a3", "info depth 3 multipv 1 score cp 40 pv e2e5",
                          "info depth 3 multipv 2 score mate 2 pv g1f3", "bestmove e2e5"}),
              (std::vector<SearchMove>{{*chess::Move::from_uci("g1f3"), 2, Score::mate(2)},
                                       {*chess::Move::from_uci("a2a3"), 3, Score::centipawns(-20)}}));
    // Capturing starts after the first search, so the counts below cover only the two that follow.
    LogCapture log;
    // Without a "multipv" key the info line yields no candidate, and its cp 10 is not used either.
    // The bestmove is returned with rank 1 and no score, and the ponder move is ignored.
    EXPECT_EQ(moves_of_search(board, {"info depth 5 score cp 10 pv e2e4", "bestmove e2e4 ponder e7e5"}),
              (std::vector<SearchMove>{{*chess::Move::from_uci("e2e4"), 1, std::nullopt}}));
    EXPECT_EQ(log.count(Level::Warning, "No MultiPV data received - eval will default to 0!"), 1);
    EXPECT_EQ(log.count(Level::Warning, "Using bestmove e2e4 with UNKNOWN eval (defaulting to 0)"), 1);
    // Lines about another position are no candidates, and say so.
    EXPECT_TRUE(moves_of_search(board, {"info depth 3 multipv 1 score cp 5 pv e7e5",
                                        "info depth 3 multipv 2 score cp 1 pv "
                                        "e2e5",
                                        "bestmove e7e5"})
                    .empty());
    // The warning counts the collected entries, here 2, and names the move of rank 1. White is to
    // move, so e7e5 is as illegal as e2e5, and the bestmove cannot fill the gap.
    EXPECT_EQ(log.count(Level::Warning,
                        "The analysis engine's 2 lines hold only illegal moves (first: e7e5) for " + board.fen()),
              1);
}

}  // namespace
}  // namespace ostrimel::uci_client
