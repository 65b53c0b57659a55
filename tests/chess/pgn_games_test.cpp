// The PGN reader, and every move of the masters' games read from SAN,
// written back to SAN and compared with the text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "chess/board.h"
#include "chess/pgn.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::chess {
namespace {

// Collects the games in the order they stand, until next() returns nothing. The stream is declared
// before the reader, so it outlives the reader that draws on it.
std::vector<PgnGame> read_all(const std::string& text) {
    std::istringstream in(text);
    PgnReader reader(in);
    std::vector<PgnGame> games;
    while (auto game = reader.next()) games.push_back(std::move(*game));
    return games;
}

TEST(PgnReader, SkipsCommentsVariationsNagsAndNumbers) {
    // The first game has a byte order mark, CRLF line ends, a comment across two lines, a
    // variation inside a variation, and a move number glued to its move. The second has no result
    // marker, so only the third game's tag can end it. The third has no blank line between its tag
    // and its moves.
    const std::string text =
        "\xEF\xBB\xBF[Event \"A \\\"quoted\\\" name\"]\r\n"
        "[Result \"1-0\"]\r\n"
        "\r\n"
        "1.e4 {a comment\r\n spanning lines (with a paren)} e5 $1 2. Nf3 (2. f4 exf4 (2... d5)) 2...Nc6!? ; rest\r\n"
        "% escaped line\r\n"
        "3.Bb5 a6 1-0\r\n"
        "\r\n"
        "[Event \"Second\"]\n"
        "[FEN \"4k3/8/8/8/8/8/8/4K2R w K - 0 1\"]\n"
        "\n"
        "1. O-O Kd7\n"
        "[Event \"Third, no result marker before\"]\n"
        "1. d4 *\n";
    const auto games = read_all(text);
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].tag("Event"), "A \"quoted\" name");
    // The "$1" glyph is dropped, but "!?" stays part of the move text, so whoever compares moves
    // with SAN output has to strip it first, as normalise_text does.
    EXPECT_EQ(games[0].moves, (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6!?", "Bb5", "a6"}));
    EXPECT_EQ(games[0].result, "1-0");
    EXPECT_FALSE(games[0].starting_fen());
    EXPECT_EQ(games[1].starting_fen(), "4k3/8/8/8/8/8/8/4K2R w K - 0 1");
    EXPECT_EQ(games[1].moves, (std::vector<std::string>{"O-O", "Kd7"}));
    // A missing marker leaves the result empty, which keeps it apart from the "*" that the third
    // game really writes.
    EXPECT_EQ(games[1].result, "");
    EXPECT_EQ(games[2].moves, (std::vector<std::string>{"d4"}));
    EXPECT_EQ(games[2].result, "*");
    // A stray closing brace is skipped, not read forever.
    const auto stray = read_all("1.e4 } e5 2.Nf3 *\n");
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0].moves, (std::vector<std::string>{"e4", "e5", "Nf3"}));
    EXPECT_TRUE(read_all("").empty());
    EXPECT_TRUE(read_all("\n\n  \n").empty());
}

// A comment or variation left open hid every later game without a word.
// Now a whole tag pair inside one starts the next game, with a warning
// naming the game and the lines; a bracket that is no tag pair stays
// inside the comment.
TEST(PgnReader, AnUnclosedCommentOrVariationEndsAtTheNextGamesTags) {
    const std::string next_game = "[Event \"Next\"]\n[Result \"1-0\"]\n\n1. d4 d5 1-0\n";
    struct Case {
        const char* source;
        std::string text;
        std::vector<std::vector<std::string>> moves;  // of each game read
        std::string warning;                          // "" for none
    };
    // What follows the opening is swallowed with it: comment.pgn loses "2. Nf3 1-0" and keeps only
    // e4 and e5. In variation.pgn two parentheses open and one closes, so one level is still open
    // at the tags. In clock.pgn the first bracket has no quoted value and the second has more text
    // after it on its line, so neither ends the comment.
    const Case cases[] = {
        {"comment.pgn",
         "[Event \"A\"]\n\n1. e4 e5 {never closed\n2. Nf3 1-0\n\n" + next_game,
         {{"e4", "e5"}, {"d4", "d5"}},
         "comment.pgn: game 1: the comment opened on line 3 is not closed before the tags on line 6: the game ends "
         "there, the next begins"},
        {"variation.pgn",
         "[Event \"A\"]\n\n1. e4 e5 2. Nf3 (2. f4 (2. d4\n) exf4 1-0\n" + next_game,
         {{"e4", "e5", "Nf3"}, {"d4", "d5"}},
         "variation.pgn: game 1: the variation opened on line 3 is not closed before the tags on line 5: the game "
         "ends there, the next begins"},
        {"at_end.pgn",
         next_game + "\n[Event \"B\"]\n\n1. c4 { to the end\n",
         {{"d4", "d5"}, {"c4"}},
         "at_end.pgn: game 2: the comment opened on line 8 is not closed at the end of the input: the rest of it is "
         "skipped"},
        {"clock.pgn",
         "[Event \"A\"]\n\n1. e4 {\n[%clk 0:01:00]\n[see \"this\"] and more\n} e5 1-0\n" + next_game,
         {{"e4", "e5"}, {"d4", "d5"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A fresh capture for each case, in place before the reader runs, so that no warning is
        // counted for a later case.
        testing::LogCapture log;
        std::istringstream in(c.text);
        // The source name given here is what each expected warning begins with.
        PgnReader reader(in, c.source);
        std::vector<std::vector<std::string>> moves;
        while (auto game = reader.next()) moves.push_back(game->moves);
        EXPECT_EQ(moves, c.moves);
        std::vector<std::string> warnings;
        for (const auto& r : log.records())
            if (r.level == log::Level::Warning) warnings.push_back(r.message);
        // The whole list is compared, so a second warning fails the case, and so does any warning
        // where the expected text is empty. Records of other levels are ignored.
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
}

// What to_pgn writes reads back to the same game: escaped tags, numbering
// that follows a set-up position with Black to move, long lines wrapped.
TEST(PgnWriter, WrittenGamesReadBackEqual) {
    PgnGame quoted;
    quoted.tags = {{"Event", "A \"quoted\" \\ name"}, {"White", "Capablanca, Jose Raul"}};
    // Both knights go out and come back, so the four plies can repeat without end from the
    // starting position. Forty rounds make 160 plies, far more than one line holds.
    for (int i = 0; i < 40; ++i) quoted.moves.insert(quoted.moves.end(), {"Nf3", "Nf6", "Ng1", "Ng8"});
    quoted.result = "1/2-1/2";
    PgnGame black_first;
    // Black is to move at move 17, so the numbering has to open with "17..." and White's first
    // move is number 18.
    black_first.tags = {{"FEN", "4k3/8/8/8/8/8/8/4K2R b K - 3 17"}};
    black_first.moves = {"Kd7", "O-O", "Ke6"};
    PgnGame empty;  // no tags, no moves, unknown result

    for (const PgnGame& game : {quoted, black_first, empty}) {
        const std::string text = to_pgn(game);
        for (std::string_view rest = text; !rest.empty();) {
            // The length of the line without its newline.
            const auto end = rest.find('\n');
            EXPECT_LE(end, 80u) << text;
            rest.remove_prefix(end + 1);
        }
        // The text is read twice over and the second copy is compared, so the first copy must also
        // end cleanly. For the game without tags or moves, the result marker is all that separates
        // the two.
        const auto back = read_all(text + text);
        ASSERT_EQ(back.size(), 2u) << text;
        EXPECT_EQ(back[1].tags, game.tags);
        EXPECT_EQ(back[1].moves, game.moves);
        // An unknown result is written as "*", so it reads back as "*" and not as the empty string
        // it started from.
        EXPECT_EQ(back[1].result, game.result.empty() ? "*" : game.result);
    }
    EXPECT_NE(to_pgn(black_first).find("17... Kd7 18. O-O Ke6 *"), std::string::npos) << to_pgn(black_first);
}

// Odd files from other projects: BOM, blank lines inside tags, long
// algebraic moves, set-up positions. Games of other variants are refused
// with a reason; every standard game is read to its end.
TEST(PgnReader, EdgeFilesOfStandardChessReadToTheEnd) {
    OSTRIMEL_REQUIRE_SHARED(dir, "suites/pgn-edge");
    int standard = 0;
    int variants = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Binary mode hands the reader the line ends just as the file has them.
        std::ifstream in(entry.path(), std::ios::binary);
        PgnReader reader(in);
        while (auto game = reader.next()) {
            const bool variant = game->tag("Variant").has_value();
            // Without a FEN tag the game starts from the usual position, wrapped as a FenParse so
            // that both branches have one type. A refused FEN leaves the board empty, and the game
            // then counts as incomplete.
            FenParse start = game->starting_fen() ? Board::from_fen(*game->starting_fen()) : FenParse{Board(), {}};
            bool complete = start.board.has_value();
            if (complete) {
                Board b = *start.board;
                for (const auto& text : game->moves) {
                    const MoveParse m = b.parse_san(text);
                    if (!m) {
                        // A refusal must give its reason, in variant games too, which is why they
                        // are set aside only after their moves have been tried.
                        EXPECT_FALSE(m.message.empty());
                        complete = false;
                        break;
                    }
                    b.push(*m.move);
                }
            }
            if (variant) {
                ++variants;
                continue;
            }
            ++standard;
            EXPECT_TRUE(complete) << entry.path().filename() << " game " << game->tag("White").value_or("?") << " - "
                                  << game->tag("Black").value_or("?");
        }
    }
    std::cout << "pgn-edge: " << standard << " standard games read to the end, " << variants << " variant games\n";
    // Keeps the test from passing on a directory where hardly any game was read.
    EXPECT_GT(standard, 10);
}

// The text without what SAN output never differs in on purpose: annotation
// glyphs; castling with zeros; promotions without "=".
std::string normalise_text(std::string text) {
    while (!text.empty() && (text.back() == '!' || text.back() == '?')) text.pop_back();
    // The long form has to be tried first, because "0-0" also begins "0-0-0" and would turn it
    // into "O-O-0". Only the front is replaced, so a check mark behind it stays.
    if (text.rfind("0-0-0", 0) == 0)
        text.replace(0, 5, "O-O-O");
    else if (text.rfind("0-0", 0) == 0)
        text.replace(0, 3, "O-O");
    // Puts in the missing "=": in "e8Q+" the last piece letter is at 2, after the digit 8, and the
    // text becomes "e8=Q+". "e8=Q" is left alone because "=" stands before the letter, and "Qd1"
    // because its letter comes first. The file letter required at the front limits this to pawn
    // moves.
    const auto last = text.find_last_of("QRBN");
    if (last != std::string::npos && last > 0 && text[last - 1] >= '1' && text[last - 1] <= '8' && text[0] >= 'a' &&
        text[0] <= 'h')
        text.insert(last, "=");
    return text;
}

// Lets two texts be compared apart from their check marks, and its length shows where the mark
// begins.
std::string strip_check(std::string text) {
    while (!text.empty() && (text.back() == '+' || text.back() == '#')) text.pop_back();
    return text;
}

TEST(MastersGames, EveryMoveReadsFromSanAndWritesBack) {
    OSTRIMEL_REQUIRE_SHARED(dir, "pgn/masters");
    int games = 0;
    int refused_games = 0;
    long moves = 0;
    long exact = 0;
    long check_mark_differs = 0;
    std::map<std::string, int> refusals;  // reason -> games
    std::map<std::string, int> differences;
    std::map<std::string, int> check_mark_kinds;
    std::vector<std::string> samples;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        PgnReader reader(in);
        while (auto game = reader.next()) {
            ++games;
            FenParse start = game->starting_fen() ? Board::from_fen(*game->starting_fen()) : FenParse{Board(), {}};
            if (!start) {
                ++refused_games;
                // The parser's own message is part of the key, so each distinct reason gets its
                // own count.
                ++refusals["bad FEN tag: " + start.error];
                continue;
            }
            Board b = *start.board;
            for (const auto& text : game->moves) {
                const MoveParse parsed = b.parse_san(text);
                if (!parsed) {
                    // A refused move ends its game, since the position after it is unknown. The
                    // moves already read stay in the totals.
                    ++refused_games;
                    const char* kind = parsed.error == MoveError::Illegal     ? "illegal"
                                       : parsed.error == MoveError::Ambiguous ? "ambiguous"
                                                                              : "invalid";
                    ++refusals[kind];
                    // Only the first ten refusals are kept as samples; the counts by kind cover
                    // them all.
                    if (samples.size() < 10)
                        samples.push_back(entry.path().filename().string() + ": " + parsed.message + " in " + b.fen());
                    break;
                }
                // Written before the push, because SAN depends on the position the move is played
                // from.
                const std::string ours = b.san(*parsed.move);
                // What we write must read back as the same move.
                const MoveParse back = b.parse_san(ours);
                // A move that does not survive the round trip stops the whole test, while
                // differences of spelling are only counted and judged at the end.
                ASSERT_TRUE(back && *back.move == *parsed.move) << ours << " in " << b.fen();
                const std::string theirs = normalise_text(text);
                if (ours == theirs) {
                    // Equality is tested after normalising, so a text of "Nf3!" counts as
                    // identical to "Nf3".
                    ++exact;
                } else if (strip_check(ours) == strip_check(theirs)) {
                    ++check_mark_differs;
                    // The key pairs the two marks: a text of "Qh7+" against our "Qh7#" is counted
                    // under "text +, ours #", and a side without a mark gives "none".
                    ++check_mark_kinds["text " +
                                       (theirs.size() > strip_check(theirs).size()
                                            ? theirs.substr(strip_check(theirs).size())
                                            : "none") +
                                       ", ours " +
                                       (ours.size() > strip_check(ours).size() ? ours.substr(strip_check(ours).size())
                                                                               : "none")];
                } else {
                    // Whatever differs beyond the check mark lands here, and one such move is
                    // enough to fail the test.
                    ++differences[theirs + " -> " + ours];
                }
                b.push(*parsed.move);
                ++moves;
            }
        }
    }
    std::cout << "masters: " << games << " games, " << moves << " moves read and written back; " << exact
              << " identical to the text, " << check_mark_differs << " differ only in +/#; " << refused_games
              << " games refused\n";
    for (const auto& [kind, count] : check_mark_kinds) std::cout << "  check mark " << kind << ": " << count << "\n";
    for (const auto& [reason, count] : refusals) std::cout << "  refused (" << reason << "): " << count << "\n";
    for (const auto& s : samples) std::cout << "    e.g. " << s << "\n";
    long other = 0;
    // Adds up the moves, not the distinct pairs of spellings.
    for (const auto& [what, count] : differences) other += count;
    std::cout << "  other differences: " << other << "\n";
    int shown = 0;
    for (const auto& [what, count] : differences) {
        // Prints at most 15 pairs, though the total above covers them all.
        if (++shown > 15) break;
        std::cout << "    " << what << " x" << count << "\n";
    }
    EXPECT_GT(games, 15000);
    EXPECT_EQ(other, 0);
    // Integer division: with 15,001 games the bound is 75, so 74 refusals pass and 75 fail.
    EXPECT_LT(refused_games, games / 200) << "more than 0.5% of the games refused";
}

}  // namespace
}  // namespace ostrimel::chess
