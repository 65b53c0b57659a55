// The built engine spoken to over pipes as a chess GUI does, with the log
// file it writes beside itself. It runs without a style engine for now, so
// every search is answered with the first legal move.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chess/board.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::uci::testing {
namespace {

// Gives the answer expected from the engine for a position, with "0000", the null move of UCI,
// when there is no legal move. It relies on the engine listing legal moves in the same order as
// the chess::Board used by this test.
std::string first_legal(const std::string& fen) {
    const auto moves = chess::Board::from_fen_or_throw(fen).legal_moves();
    return moves.empty() ? "0000" : moves[0].uci();
}

// The reply is 13 lines: two id lines, an empty one, nine options and uciok. SyzygyPath is
// therefore at index 11, which the other tests here use too. With no path set, its line ends in a
// space after "default".
TEST(UciProcess, IdentifiesItselfAndAnnouncesOptions) {
    EngineDir dir;
    EngineSession engine(dir);
    engine.send("uci");
    EXPECT_EQ(engine.next_lines(13), (std::vector<std::string>{
                                         "id name Velcrest Ostrimel v3.6 PAWN",
                                         "id author Edrin Volkasse",
                                         "",
                                         "option name Personality type combo default default var default",
                                         "option name Skill Level type spin default 3000 min 800 max 3000",
                                         "option name UCI_LimitStrength type check default false",
                                         "option name UCI_Elo type spin default 2000 min 1350 max 2850",
                                         "option name Style Weight type spin default 60 min 0 max 100",
                                         "option name Hash type spin default 64 min 16 max 4096",
                                         "option name Threads type spin default 1 min 1 max 16",
                                         "option name Move Overhead type spin default 30 min 0 max 5000",
                                         "option name SyzygyPath type string default ",
                                         "uciok",
                                     }));
    // setoption prints nothing, so the next 13 lines all belong to the second uci. That reply
    // shows the path now stored as the default, not the one from startup.
    engine.send("setoption name SyzygyPath value /srv/tables/syzygy");
    engine.send("uci");
    EXPECT_EQ(engine.next_lines(13).at(11), "option name SyzygyPath type string default /srv/tables/syzygy");
}

// Which tablebase directory becomes the SyzygyPath default.
TEST(UciProcess, DetectsTablebasesBesideTheExecutable) {
    struct Case {
        std::vector<std::string> files;
        std::string detected;  // relative to the engine's directory; "" for none
    };
    // A directory counts only when a .rtbw file lies directly in it: a .rtbz file alone, a nested
    // directory or a file beside the directory is not enough. When both places qualify, syzygy
    // wins over data/syzygy.
    const Case cases[] = {
        {{"syzygy/KQvK.rtbw"}, "syzygy"},
        {{"data/syzygy/KRvK.rtbw"}, "data/syzygy"},
        {{"syzygy/KQvK.rtbw", "data/syzygy/KRvK.rtbw"}, "syzygy"},
        {{"syzygy/KQvK.rtbz", "data/syzygy/KRvK.rtbw"}, "data/syzygy"},
        {{"syzygy/nested/KQvK.rtbw", "syzygy.rtbw"}, ""},
        {{"data/KQvK.rtbw"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front());
        EngineDir dir;
        // The files must be there before the session starts, because detection runs at startup:
        // its record comes ahead of the "started" record in the log.
        for (const auto& f : c.files) dir.touch(f);
        EngineSession engine(dir);
        engine.send("uci");
        // The empty case is handled apart because appending an empty path to the directory would
        // give the directory itself, not an empty string.
        const std::string path = c.detected.empty() ? "" : (dir.path() / c.detected).string();
        EXPECT_EQ(engine.next_lines(13).at(11), "option name SyzygyPath type string default " + path);
        // sync makes a round trip with isready, so the engine has dealt with the uci line before
        // its log is read.
        engine.sync();
        const auto messages = dir.log_messages();
        std::vector<std::string> expected;
        if (!path.empty()) expected.push_back("Syzygy auto-detected: " + path);
        expected.push_back("Ostrimel Corvath UCI started");
        expected.push_back("<< uci");
        // The size must be checked first, since the range below would otherwise run past the end
        // of a shorter log. Only the beginning is compared, because sync adds records of its own.
        ASSERT_GE(messages.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + static_cast<long>(expected.size())),
                  expected);
    }
}

// Each setoption line and the INFO record it leaves (none: the option stays).
TEST(UciProcess, SetoptionClampsAndLogs) {
    struct Case {
        std::string line;
        std::vector<std::string> records;
    };
    // A number too large to be read, 99999999999999999999, is ignored, while the readable 100000
    // is clamped to 4096. SyzygyPath without a value is set to empty, but Hash without one is left
    // alone. Runs of spaces in a path shrink to one, while its double slash stays. Without the
    // word "name" the line has no effect.
    const Case cases[] = {
        {"setoption name Style Weight value 150", {"Style Weight = 1.0"}},
        {"setoption name Style Weight value 55", {"Style Weight = 0.55"}},
        {"setoption name styleweight value -3", {"Style Weight = 0.0"}},
        {"setoption name Style Weight value 60", {"Style Weight = 0.6"}},
        {"setoption name Skill Level value 100", {"Skill Level = 800"}},
        {"setoption name SKILL LEVEL value +2950", {"Skill Level = 2950"}},
        {"setoption name Skill Level value 1e3", {}},
        {"setoption name Hash value abc", {}},
        {"setoption name Hash value", {}},
        {"setoption name Hash value 1 2", {}},
        {"setoption name Hash value 99999999999999999999", {}},
        {"setoption name Hash value 100000", {"Hash = 4096"}},
        {"setoption name Threads value 0", {"Threads = 1"}},
        {"setoption name Threads value 8", {"Threads = 8"}},
        {"setoption name SyzygyPath", {"SyzygyPath = "}},
        {"setoption name SyzygyPath value /my  tables//syzygy", {"SyzygyPath = /my tables//syzygy"}},
        {"setoption Hash value 32", {}},
        {"setoption name Ponder value true", {}},
    };
    EngineDir dir;
    EngineSession engine(dir);
    // One engine takes all the lines, and the log is examined afterwards. The lines differ from
    // one another, so looking up records by the text of the command finds the right row. The empty
    // sync shows that setoption gives no reply.
    for (const auto& c : cases) {
        engine.send(c.line);
        EXPECT_TRUE(engine.sync().empty()) << c.line;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> records;
        for (const auto& r : dir.records_of(c.line)) {
            // The level is checked as well as the text, so a warning about an ignored value would
            // fail the test just as an unexpected INFO record would.
            EXPECT_EQ(r.level, "INFO");
            records.push_back(r.message);
        }
        EXPECT_EQ(records, c.records);
    }
    // After all rows the path from the last SyzygyPath line is still in force, in the form that
    // was logged.
    engine.send("uci");
    EXPECT_EQ(engine.next_lines(13).at(11), "option name SyzygyPath type string default /my tables//syzygy");
}

// Each position command applied to a known earlier position, the FEN that
// `d` then shows, and the warning or error it logs.
TEST(UciProcess, PositionSetsUpTheBoard) {
    // This position differs from the starting one, so a command that leaves the board alone can be
    // told from one that resets it: "position moves e2e4" must still show this FEN.
    const std::string earlier = "4k3/8/8/8/8/8/8/4K2R w K - 0 1";
    struct Case {
        std::string line;
        std::string fen;
        std::string record;  // level and message prefix, or ""
    };
    // An illegal move is skipped silently and the rest still played, so d7d5 follows the repeated
    // e2e4. Text that is no move, xyz, logs a warning and ends the list, leaving Black to move. A
    // promotion without a letter gives a queen, a FEN without counters starts at 0 1, and startpos
    // wins even after a complete FEN.
    const Case cases[] = {
        {"position startpos moves e2e4 e2e4 d7d5", "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", ""},
        {"position startpos moves e2e4 xyz d7d5", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
         "WARNING Bad move: xyz: "},
        {"position fen 8/P7/8/8/8/8/8/k6K w - - 0 1 moves a7a8", "Q7/8/8/8/8/8/8/k6K b - - 0 1", ""},
        {"position fen 8/P7/8/8/8/8/8/k6K w - - 0 1 moves a7a8n", "N7/8/8/8/8/8/8/k6K b - - 0 1", ""},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - moves e1e2", "4k3/8/8/8/8/8/4K3/8 b - - 1 1", ""},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves e1e2 e8e7", "8/4k3/8/8/8/8/4K3/8 w - - 2 2", ""},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", ""},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 startpos", std::string(chess::STARTING_FEN), ""},
        {"position startpos e2e4", std::string(chess::STARTING_FEN), ""},
        {"position moves e2e4", earlier, ""},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e1g1",
         std::string(chess::STARTING_FEN), ""},
        {"position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1", ""},
    };
    EngineDir dir;
    EngineSession engine(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Set again before each row, since the engine keeps its board from one command to the
        // next.
        engine.send("position fen " + earlier);
        engine.send(c.line);
        engine.send("d");
        // d prints eight ranks and then the FEN, which makes index 8 the last line. The size is
        // asserted first so that a short reply stops the test instead of being read past its end.
        const auto lines = engine.next_lines(9);
        ASSERT_EQ(lines.size(), 9U);
        EXPECT_EQ(lines[8], "Fen: " + c.fen);
        engine.sync();
        const auto records = dir.records_of(c.line);
        if (c.record.empty()) {
            // The message after << is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(records.empty()) << records.front().message;
        } else {
            ASSERT_EQ(records.size(), 1U);
            // Only the beginning is compared. The text that follows "Bad move: xyz: " is left
            // open.
            EXPECT_EQ((records[0].level + " " + records[0].message).rfind(c.record, 0), 0U) << records[0].message;
        }
    }
}

// Uppercase letters are White's pieces and dots are empty squares. The counters in the FEN follow
// from the moves: the two pawn moves keep the half-move clock at 0, the knight makes it 1, and
// Black's reply raises the move number to 2.
TEST(UciProcess, DisplaysTheBoardRankEightFirst) {
    EngineDir dir;
    EngineSession engine(dir);
    engine.send("position startpos moves e2e4 c7c5 g1f3");
    engine.send("d");
    EXPECT_EQ(engine.next_lines(9), (std::vector<std::string>{
                                        "r n b q k b n r",
                                        "p p . p p p p p",
                                        ". . . . . . . .",
                                        ". . p . . . . .",
                                        ". . . . P . . .",
                                        ". . . . . N . .",
                                        "P P P P . P P P",
                                        "R N B Q K B . R",
                                        "Fen: rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
                                    }));
}

// The GO_FORWARD record of each go line (none where the clock value comes
// from movetime, infinite or depth) and the one answer it gets.
TEST(UciProcess, GoAnswersOnceAndLogsTheClock) {
    struct Case {
        std::string position;
        std::string go;
        std::string forward;  // "" for no GO_FORWARD record
    };
    const std::string after_e4 = "position startpos moves e2e4";
    // our_clock belongs to the side to move, so after e2e4 it is btime, 59000. A clock that is
    // missing or not a number is logged as "?" and counted as 30000 ms. Of several wtime values
    // the last readable one holds, 200 and not x. An unreadable depth counts as no depth, so "go
    // depth abc" still leaves the record.
    const Case cases[] = {
        {"position startpos", "go", "wtime=? btime=? winc=0 binc=0 (our_clock=30000ms, opp_clock=30000ms)"},
        {"position startpos", "go wtime abc btime 5000",
         "wtime=? btime=5000 winc=0 binc=0 (our_clock=30000ms, opp_clock=5000ms)"},
        {after_e4, "go wtime 61000 btime 59000 winc 1000 binc 500 movestogo 30",
         "wtime=61000 btime=59000 winc=1000 binc=500 (our_clock=59000ms, opp_clock=61000ms)"},
        {"position startpos", "go ponder wtime 500 searchmoves e2e4 d2d4 btime",
         "wtime=500 btime=? winc=0 binc=0 (our_clock=500ms, opp_clock=30000ms)"},
        {"position startpos", "go wtime 100 wtime 200 wtime x",
         "wtime=200 btime=? winc=0 binc=0 (our_clock=200ms, opp_clock=30000ms)"},
        {"position startpos", "go mate 3 nodes 1000",
         "wtime=? btime=? winc=0 binc=0 (our_clock=30000ms, opp_clock=30000ms)"},
        {"position startpos", "go movetime 1000", ""},
        {"position startpos", "go depth 8 movetime 2000", ""},
        {"position startpos", "go depth abc", "wtime=? btime=? winc=0 binc=0 (our_clock=30000ms, opp_clock=30000ms)"},
        {after_e4, "go infinite", ""},
        {after_e4, "go depth 8", ""},
    };
    EngineDir dir;
    EngineSession engine(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.go);
        engine.send(c.position);
        // The table uses just two positions, so comparing the command text is enough to choose the
        // FEN from which the expected answer is worked out.
        const bool white = c.position == "position startpos";
        const std::string fen =
            white ? std::string(chess::STARTING_FEN) : "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
        EXPECT_EQ(engine.go(c.go), first_legal(fen));
        // Nothing else follows: no info lines, no second bestmove.
        EXPECT_TRUE(engine.sync().empty());
        std::vector<std::string> forwards;
        for (const auto& r : dir.records_of(c.go)) {
            // 20 is the length of the prefix "GO_FORWARD: passing ", so what remains is the part
            // that the table lists. Other records of the same command are passed over.
            if (r.message.rfind("GO_FORWARD: passing ", 0) == 0) forwards.push_back(r.message.substr(20));
        }
        // Comparing whole lists also catches a second GO_FORWARD record for one go line, not just
        // a missing or different one.
        EXPECT_EQ(forwards, c.forward.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.forward});
    }
}

// Mate and stalemate get the same answer, since go must be answered even when there is nothing to
// play. The second position is sent to the same engine, which must still respond after the first
// null move.
TEST(UciProcess, PositionsWithoutLegalMovesAnswerNullMove) {
    const std::string positions[] = {
        "position startpos moves f2f3 e7e5 g2g4 d8h4",  // checkmate
        "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate
    };
    EngineDir dir;
    EngineSession engine(dir);
    for (const auto& p : positions) {
        engine.send(p);
        EXPECT_EQ(engine.go("go wtime 1000 btime 1000"), "0000") << p;
    }
}

// The move tokens of PGN movetext: comments, variations, annotation
// glyphs and move numbers left out.
std::vector<std::string> movetext_tokens(const std::string& movetext) {
    std::string plain;
    int comment = 0;
    int variation = 0;
    // Openings are counted before the character is judged and closings after it, so the brackets
    // themselves are blanked too. A parenthesis inside a comment does not count as a variation.
    // Blanking with spaces instead of deleting keeps neighbours apart: "e4{best}e5" yields e4 and
    // e5, not one word.
    for (const char c : movetext) {
        if (c == '{') ++comment;
        if (c == '(' && comment == 0) ++variation;
        plain += comment > 0 || variation > 0 ? ' ' : c;
        if (c == '}' && comment > 0) --comment;
        if (c == ')' && variation > 0 && comment == 0) --variation;
    }
    std::vector<std::string> tokens;
    std::istringstream words(plain);
    for (std::string word; words >> word;) {
        const std::size_t digits = word.find_first_not_of("0123456789");
        if (digits != std::string::npos && digits > 0 && word[digits] == '.') {
            word = word.substr(word.find_first_not_of('.', digits));
        }
        // Glyphs such as $1 and words made only of dots are dropped. Result marks such as 1/2-1/2
        // are kept, because first_long_game uses them to find the end of the game.
        if (!word.empty() && word[0] != '$' && word.find_first_not_of('.') != std::string::npos) tokens.push_back(word);
    }
    return tokens;
}

// The moves, as UCI text, of the first game in a PGN file that has at least
// `min_plies` half-moves.
std::vector<std::string> first_long_game(const std::filesystem::path& pgn, std::size_t min_plies) {
    std::istringstream text(ostrimel::testing::read_file(pgn));
    std::string line;
    std::string movetext;
    // Replays the collected movetext from the starting position. An empty result means that this
    // game will not do, either because a move could not be read or because the game is too short.
    // One unreadable move rejects the whole game instead of returning the part before it.
    auto take = [&]() -> std::vector<std::string> {
        chess::Board board;
        std::vector<std::string> moves;
        for (const auto& san : movetext_tokens(movetext)) {
            if (san == "1-0" || san == "0-1" || san == "1/2-1/2" || san == "*") break;
            const auto parsed = board.parse_san(san);
            if (!parsed.move) return {};
            moves.push_back(parsed.move->uci());
            // The move must be played before the next one is read, since SAN such as Nf3 has a
            // meaning only in its own position.
            board.push(*parsed.move);
        }
        return moves.size() >= min_plies ? moves : std::vector<std::string>{};
    };
    while (std::getline(text, line)) {
        if (!line.empty() && line[0] == '[') {
            // The first tag line after some movetext marks the end of the previous game. Further
            // tag lines of the same header find movetext empty and are just skipped.
            if (!movetext.empty()) {
                if (auto moves = take(); !moves.empty()) return moves;
                // Without this the moves of the next game would be added to those of the rejected
                // one.
                movetext.clear();
            }
            continue;
        }
        // getline removes the line break, so a space takes its place. Otherwise the last word of
        // one line would run into the first of the next.
        movetext += " " + line;
    }
    // No tag line follows the last game in the file, so it is tried here.
    return take();
}

// A real game of forty moves or more, sent as a GUI sends it, position by
// position; every answer must be legal where it is asked.
TEST(UciProcess, AnswersALegalMoveInEveryPositionOfAGame) {
    OSTRIMEL_REQUIRE_SHARED(pgn, "pgn/masters/alekhine.pgn");
    // 80 half-moves are forty moves by each side.
    const auto game = first_long_game(pgn, 80);
    ASSERT_FALSE(game.empty());
    EngineDir dir;
    EngineSession engine(dir);
    engine.send("uci");
    // Takes the reply to uci out of the way, so that the reads that follow start at the answers to
    // the game.
    engine.next_lines(13);
    engine.send("ucinewgame");
    chess::Board board;
    std::string moves;
    for (std::size_t ply = 0; ply < game.size(); ++ply) {
        SCOPED_TRACE(ply);
        // Each entry in moves brings its own leading space, so the pieces join to "position
        // startpos moves e2e4 e7e5". On the first ply the word "moves" is left out altogether.
        engine.send("position startpos" + (moves.empty() ? "" : " moves" + moves));
        const std::string reply =
            engine.go(ply % 2 == 0 ? "go wtime 60000 btime 60000 winc 500 binc 500" : "go movetime 200");
        const auto parsed = board.parse_uci(reply);
        ASSERT_TRUE(parsed.move.has_value()) << reply;
        // Stricter than legality: the answer must be the first move on the test's own board, which
        // shows that the engine rebuilt the same position from the move list.
        EXPECT_EQ(reply, board.legal_moves()[0].uci());
        // The move played is the game's, not the engine's reply, so both boards stay on the
        // recorded game whatever the engine answers.
        board.push(board.parse_uci(game[ply]).move.value());
        moves += " " + game[ply];
    }
    // Inside the loop the last position command was sent before the final move was added. Sending
    // the full list once more covers that move too, and the FEN compares castling rights and
    // counters as well as the pieces.
    engine.send("position startpos moves" + moves);
    engine.send("d");
    EXPECT_EQ(engine.next_lines(9).at(8), "Fen: " + board.fen());
}

// How the engine ends: quit runs the closing step and logs it; the end of
// input ends the program without it. Both exit with status 0.
TEST(UciProcess, EndsAtQuitAndAtTheEndOfInput) {
    struct Case {
        bool quit;
        bool quit_logged;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.quit ? "quit" : "end of input");
        // A new directory for each way of ending, so the log examined below comes from one run
        // only.
        EngineDir dir;
        EngineSession engine(dir);
        engine.send("position startpos");
        EXPECT_EQ(engine.go("go movetime 100"), first_legal(std::string(chess::STARTING_FEN)));
        if (c.quit) {
            // One write, so that the line after quit is surely there to be ignored.
            engine.send("quit\nisready");
        } else {
            engine.close_input();
        }
        // The exit is checked before the log is read, so the records of the closing step are
        // counted from a finished run.
        EXPECT_EQ(engine.exit_status(), 0);
        const auto messages = dir.log_messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Quit"), c.quit_logged ? 1 : 0);
        // After quit the engine must not read on: the isready that arrived with it leaves no
        // record.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "<< isready"), 0);
    }
}

TEST(UciProcess, LogsEveryCommandAndIgnoresUnknownOnes) {
    EngineDir dir;
    {
        // The inner scope ends the first session before a second one starts in the same directory
        // and writes to the same log.
        EngineSession engine(dir);
        // The blanks around the command are cut off, as the record "<< isready" below shows, while
        // those inside a line are kept, as in "xyzzy  plugh".
        engine.send("  \t isready   ");
        // No personality in this copy: the creation of the style engine fails first.
        EXPECT_TRUE(EngineSession::is_setup_report(engine.next().value_or("")));
        // value_or turns a missing line into an empty string, so silence from the engine fails the
        // comparison instead of throwing.
        EXPECT_EQ(engine.next().value_or(""), "readyok");
        // The empty line leaves no record. "Isready" and the unknown command are logged but get no
        // reply, so commands, unlike option names, depend on case.
        engine.send("");
        engine.send("Isready");
        engine.send("xyzzy  plugh");
        EXPECT_TRUE(engine.sync().empty());
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
    }
    EngineSession again(dir);  // the log is appended to, never truncated
    again.send("quit");
    EXPECT_EQ(again.exit_status(), 0);
    auto messages = dir.log_messages();
    // What the creation of the style engine says in a copy without a
    // personality or an analysis engine is not the subject here.
    std::erase_if(messages, [](const std::string& m) {
        // Keeps the commands received, the start and the end, and removes the rest. The comparison
        // below can then be exact about order and number.
        return !m.starts_with("<< ") && m != "Quit" && m != "Ostrimel Corvath UCI started";
    });
    // The second "<< isready" comes from sync, not from a line sent in the test itself. The three
    // records at the end belong to the second session and follow those of the first, which are all
    // still there.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Ostrimel Corvath UCI started",
                            "<< isready",
                            "<< Isready",
                            "<< xyzzy  plugh",
                            "<< isready",
                            "<< quit",
                            "Quit",
                            "Ostrimel Corvath UCI started",
                            "<< quit",
                            "Quit",
                        }));
}

}  // namespace
}  // namespace ostrimel::uci::testing
