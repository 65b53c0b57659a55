// The built engine with the real analysis engine and a personality fixture,
// as a GUI drives it: a whole game under every kind of time control, a
// prompt answer to stop, the evaluation of the move played, and the failure
// paths (no or a corrupt personality, no analysis engine, an analysis engine
// killed mid-search).
#include <signal.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chess/board.h"
#include "engine/personality_fixture.h"
#include "engine_session.h"
#include "fitted/fitted_decider.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "support/test_support.h"
#include "uci/text.h"
#include "uci_client/connection.h"

namespace ostrimel::uci::testing {
namespace {

namespace fs = std::filesystem;

// A copy of the engine beside the fixture personality and, when given, the
// analysis engine.
void lay_out(const EngineDir& dir, const std::optional<fs::path>& analysis_engine) {
    engine::fixture::write_personality(dir.path());
    if (analysis_engine) fs::create_symlink(*analysis_engine, dir.path() / "corvath.exe");
}

struct GoReply {
    std::vector<std::string> lines;  // everything before the bestmove
    std::string bestmove;
};

// Reads up to the bestmove of one go; `stop_after` sends stop that long after go.
GoReply run_go(EngineSession& engine, const std::string& go_line,
               std::optional<std::chrono::milliseconds> stop_after = std::nullopt) {
    engine.send(go_line);
    if (stop_after) {
        std::this_thread::sleep_for(*stop_after);
        engine.send("stop");
    }
    GoReply reply;
    while (auto line = engine.next(60s)) {
        if (line->rfind("bestmove ", 0) == 0) {
            reply.bestmove = line->substr(9);
            break;
        }
        reply.lines.push_back(*line);
    }
    return reply;
}

// The first move of the variation of an "info ... pv ..." line.
std::string first_pv_move(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        if (word == "pv") return words >> word ? word : "";
    }
    return "";
}

std::vector<int> children_of(int pid) {
    std::vector<int> children;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
        std::ifstream in(task.path() / "children");
        for (int child; in >> child;) children.push_back(child);
    }
    return children;
}

// The stage that decided one go, as its "info string" lines tell it.
enum class Stage { Shortcut, TimePressure, Styled, Untold };

Stage stage_of(const std::vector<std::string>& lines) {
    // The shortcuts that come before time pressure: the book, a mate, a won
    // position or endgame, the player's own move.
    static const std::string SHORTCUTS[] = {
        "info string BOOK: ",         "info string MATE FOUND: ", "info string WINNING: ",
        "info string OVERWHELMING: ", "info string ENDGAME ",     "info string QUILLANE PLAYED: "};
    for (const auto& line : lines) {
        for (const auto& prefix : SHORTCUTS)
            if (line.rfind(prefix, 0) == 0) return Stage::Shortcut;
        if (line.rfind("info string TIME PRESSURE: ", 0) == 0) return Stage::TimePressure;
        if (line.rfind("info string STYLE SCORING", 0) == 0) return Stage::Styled;
    }
    return Stage::Untold;
}

// Which stage plays a move depends on the game, and the game on how fast the
// build searches; so each move is held to the stages its time control
// allows, whatever their number: movetime 300 is below the time-pressure
// limit, the clocks (never below 2 s) and fixed depths are not.
TEST(UciGame, PlaysAWholeGameUnderEveryTimeControl) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    EngineDir dir;
    lay_out(dir, stockfish);
    EngineSession engine(dir);
    engine.send("uci");
    while (auto line = engine.next()) {
        if (*line == "uciok") break;
    }
    EXPECT_TRUE(engine.sync().empty());

    const std::vector<std::string> time_controls = {"go movetime 300", "go wtime {} btime {} winc 100 binc 100",
                                                    "go depth 6", "go infinite"};
    chess::Board board;
    std::string moves;
    long long clock_ms = 20000;
    int time_pressure = 0, styled = 0;
    for (int ply = 0; ply < 84 && board.has_legal_moves(); ++ply) {
        engine.send("position startpos" + (moves.empty() ? "" : " moves" + moves));
        std::string go = time_controls[ply % time_controls.size()];
        if (go.find("{}") != std::string::npos) {
            go = fmt::format(fmt::runtime(go), clock_ms, clock_ms);
            clock_ms = std::max(2000LL, clock_ms - 300);
        }
        const bool infinite = go == "go infinite";
        const GoReply reply = run_go(engine, go, infinite ? std::optional(400ms) : std::nullopt);
        SCOPED_TRACE(fmt::format("ply {} {}", ply, go));
        const auto parsed = board.parse_uci(reply.bestmove);
        ASSERT_TRUE(parsed.move) << "not a legal move: " << reply.bestmove;
        // The evaluation of the move played comes last, its variation
        // starting with the move; after a GUI's stop it may be missing.
        const bool scored = !reply.lines.empty() && reply.lines.back().rfind("info depth ", 0) == 0 &&
                            reply.lines.back().find(" score ") != std::string::npos;
        EXPECT_TRUE(scored || infinite) << "no scored line of the move played";
        if (scored) {
            EXPECT_EQ(first_pv_move(reply.lines.back()), reply.bestmove) << reply.lines.back();
        }
        // After a stop the stage's own lines are silenced with the search's.
        if (!infinite) {
            const Stage stage = stage_of(reply.lines);
            if (go == "go movetime 300") {
                EXPECT_TRUE(stage == Stage::Shortcut || stage == Stage::TimePressure) << static_cast<int>(stage);
            } else {
                EXPECT_TRUE(stage == Stage::Shortcut || stage == Stage::Styled) << static_cast<int>(stage);
            }
            time_pressure += stage == Stage::TimePressure;
            styled += stage == Stage::Styled;
        }
        board.push(*parsed.move);
        moves += " " + reply.bestmove;
    }
    EXPECT_TRUE(board.fullmove_number() > 40 || !board.has_legal_moves()) << board.fen();
    // Exactly one bestmove per go: nothing further is pending.
    for (const auto& line : engine.sync()) EXPECT_NE(line.rfind("bestmove", 0), 0U) << line;
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);

    const auto messages = dir.log_messages();
    const auto logged = [&](const std::string& prefix) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    // Every search gave MultiPV lines: none was cut short by a stop meant for
    // an earlier one (a GUI's quick next go, or the stop after go infinite).
    EXPECT_EQ(logged("No MultiPV data received"), 0);
    EXPECT_GE(logged("OPENING BOOK: e4"), 1);  // the fixture's Polyglot book at the first move
    EXPECT_EQ(logged("Style engine initialized"), 1);
    // Both stages were met at all: after 1.e4 c5 from the fixture's books,
    // ply 2 (depth 6) and ply 4 (movetime) are quiet opening moves that no
    // shortcut takes, in any game.
    EXPECT_GE(time_pressure, 1);
    EXPECT_GE(styled, 1);
    EXPECT_EQ(logged("TIME PRESSURE ("), time_pressure);
}

// With one thread and a node limit, a game replays move for move: the hand-set
// personality and a fitted one (its two-stage search, its model) alike.
// Also below full strength, where the choice is drawn: the draws are seeded
// by the position and the game's number, so two games of the same moves
// are two runs of the same draws.
TEST(UciGame, NodeLimitedGamesRepeatThemselves) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    struct Counts {
        long fitted = 0, limited = 0;
    };
    const auto play = [&](const engine::fixture::Personality& personality, const std::vector<std::string>& setup) {
        EngineDir dir;
        engine::fixture::write_personality(dir.path(), personality);
        fs::create_symlink(stockfish, dir.path() / "corvath.exe");
        EngineSession engine(dir);
        engine.send("setoption name Threads value 1");
        for (const auto& line : setup) engine.send(line);
        std::string games;
        for (int game = 0; game < 2; ++game) {
            engine.send("ucinewgame");
            std::string moves;
            for (int ply = 0; ply < 12; ++ply) {
                engine.send("position startpos" + (moves.empty() ? "" : " moves" + moves));
                const GoReply reply = run_go(engine, "go nodes 20000");
                if (reply.bestmove.empty() || reply.bestmove == "0000") break;
                moves += " " + reply.bestmove;
            }
            EXPECT_EQ(std::count(moves.begin(), moves.end(), ' '), 12) << moves;
            games += moves + " |";
        }
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
        const auto messages = dir.log_messages();
        const auto count = [&](const char* prefix) {
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
        };
        return std::pair(games, Counts{count("FITTED: "), count("LIMITED ")});
    };
    engine::fixture::Personality fitted;
    fitted.config = {{"fitted_decision", R"({"weights": {"loss": -2, "capture": 0.5, "develop": 0.5}})"}};
    const std::vector<std::string> limited = {"setoption name UCI_LimitStrength value true",
                                              "setoption name UCI_Elo value 1500"};
    struct Case {
        std::string name;
        engine::fixture::Personality personality;
        std::vector<std::string> setup;
    };
    const Case cases[] = {{"hand-set", {}, {}},
                          {"fitted", fitted, {}},
                          {"hand-set at 1500", {}, limited},
                          {"fitted at 1500", fitted, limited}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [first, counts] = play(c.personality, c.setup);
        const auto [second, ignored] = play(c.personality, c.setup);
        EXPECT_EQ(first, second);
        EXPECT_EQ(counts.fitted > 0, c.name.starts_with("fitted"));
        EXPECT_EQ(counts.limited > 0, !c.setup.empty());
    }
}

TEST(UciGame, StopEndsAnInfiniteSearchAtOnce) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    EngineDir dir;
    lay_out(dir, stockfish);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    engine.send("position fen r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9");
    engine.send("go infinite");
    std::this_thread::sleep_for(500ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    engine.send("stop");
    std::string last_info;
    std::optional<std::string> line;
    // A hung search would run on for minutes; the answer comes well inside this limit.
    while ((line = engine.next(5s)) && line->rfind("bestmove ", 0) != 0) last_info = *line;
    ASSERT_TRUE(line);
    const auto waited = std::chrono::steady_clock::now() - stopped_at;
    RecordProperty("stop_to_bestmove_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    // docs/uci.md promises about a second; the margin is for loaded machines.
    EXPECT_LT(waited, 1500ms);
    // After a stop the interface still gets the evaluation of the move played.
    EXPECT_EQ(last_info.rfind("info depth ", 0), 0U) << last_info;
    EXPECT_EQ(first_pv_move(last_info), line->substr(9));
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
}

// A personality that cannot be loaded costs the personality, not the
// analysis engine: the engine plays the analysis engine's own move and says
// why; only without an analysis engine as well is the first legal move left.
TEST(UciGame, WithoutAPersonalityTheAnalysisEnginesMoveIsPlayed) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const auto drop_table = [](const fs::path& d, const std::string& table) {
        const Database db(d / "data" / "ostrimel.db", Database::Mode::ReadWrite);
        db.execute("DROP TABLE " + table);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> spoil;
    };
    const Case cases[] = {
        {"no database", [](const fs::path& d) { fs::remove(d / "data" / "ostrimel.db"); }},
        {"corrupt database",
         [](const fs::path& d) { ostrimel::testing::write_file(d / "data" / "ostrimel.db", std::string(5000, 'z')); }},
        {"no table player_moves", [&](const fs::path& d) { drop_table(d, "player_moves"); }},
        {"no table config", [&](const fs::path& d) { drop_table(d, "config"); }},
    };
    const chess::Board after_e4 = chess::Board::from_fen_or_throw(engine::fixture::AFTER_E4_FEN);
    const std::string first_legal = after_e4.legal_moves()[0].uci();
    for (const auto& c : cases) {
        for (const bool analysis : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, analysis ? "analysis engine" : "no analysis engine"));
            EngineDir dir;
            lay_out(dir, analysis ? std::optional(stockfish) : std::nullopt);
            c.spoil(dir.path());
            EngineSession engine(dir);
            engine.send("isready");
            std::vector<std::string> ready;
            for (auto line = engine.next(); line && *line != "readyok"; line = engine.next()) ready.push_back(*line);
            EXPECT_TRUE(std::any_of(ready.begin(), ready.end(), [](const std::string& line) {
                return line.starts_with("info string personality default not loaded: ") &&
                       line.ends_with("; playing the analysis engine's own moves");
            })) << fmt::format("{}", fmt::join(ready, " | "));
            for (int i = 0; i < 2; ++i) {
                engine.send("position startpos moves e2e4");
                const GoReply reply = run_go(engine, "go nodes 20000");
                EXPECT_TRUE(after_e4.parse_uci(reply.bestmove).move) << reply.bestmove;
                if (analysis) {
                    EXPECT_NE(reply.bestmove, first_legal);
                    EXPECT_TRUE(std::any_of(reply.lines.begin(), reply.lines.end(), [](const std::string& line) {
                        return line.starts_with("info depth ") && line.find(" score ") != std::string::npos;
                    }));
                } else {
                    EXPECT_EQ(reply.bestmove, first_legal);
                }
            }
            engine.send("quit");
            EXPECT_EQ(engine.exit_status(), 0);
        }
    }
}

// A weak setting still wins what a weak player wins: the trivial endings,
// against the real analysis engine defending, without tablebases. With a
// weak player's few thousand nodes king and queen against king used to be
// drawn by repetition and a free pawn shuffled about.
TEST(UciGame, TheLimitedEngineConvertsTrivialEndings) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const struct {
        const char* name;
        const char* fen;
    } cases[] = {
        {"king and queen", "8/8/8/4k3/8/8/8/4K2Q w - - 0 1"},
        {"king and rook", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1"},
        {"a free pawn", "8/6P1/8/8/1k6/8/8/6K1 w - - 0 1"},
    };
    EngineDir dir;
    lay_out(dir, stockfish);
    dir.link_masters_model();
    uci_client::Connection defender(stockfish);
    defender.start(uci_client::Greeting::for_analysis(1, 16, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSession engine(dir);
        engine.send("setoption name UCI_LimitStrength value true");
        engine.send("setoption name UCI_Elo value 1350");
        EXPECT_TRUE(engine.sync().empty());
        chess::Board board = chess::Board::from_fen_or_throw(c.fen);
        std::string moves;
        while (!board.is_game_over() && !board.is_repetition(3) && board.halfmove_clock() < 100) {
            const std::string position = fmt::format("position fen {}{}", c.fen, moves.empty() ? "" : " moves" + moves);
            std::string move;
            if (board.turn() == chess::Color::White) {
                engine.send(position);
                move = run_go(engine, "go wtime 10000 btime 10000 winc 100 binc 100").bestmove;
            } else {
                defender.send(position);
                defender.send("go nodes 20000");
                const auto reply = defender.wait_for("bestmove", 10.0);
                ASSERT_EQ(reply.end, uci_client::WaitEnd::Found);
                move = split_tokens(reply.lines.back()).at(1);
            }
            const auto parsed = board.parse_uci(move);
            ASSERT_TRUE(parsed.move) << move;
            board.push(*parsed.move);
            moves += " " + move;
        }
        EXPECT_TRUE(board.is_checkmate()) << "not won: " << board.fen() << " after" << moves;
        engine.send("quit");
        EXPECT_EQ(engine.exit_status(), 0);
    }
}

TEST(UciGame, WithoutAnAnalysisEngineItStillPlaysLegalMoves) {
    EngineDir dir;
    lay_out(dir, std::nullopt);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    chess::Board board = chess::Board::from_fen_or_throw(engine::fixture::ITALIAN_FEN);
    engine.send("position fen " + engine::fixture::ITALIAN_FEN);
    const GoReply reply = run_go(engine, "go wtime 30000 btime 30000");
    EXPECT_TRUE(board.parse_uci(reply.bestmove).move) << reply.bestmove;
    // Nothing is known about a move that no search produced.
    for (const auto& line : reply.lines) EXPECT_NE(line.rfind("info depth", 0), 0U) << line;
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
}

TEST(UciGame, AnAnalysisEngineKilledMidSearchStillGetsAMoveAndIsRestarted) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    EngineDir dir;
    lay_out(dir, stockfish);
    EngineSession engine(dir);
    EXPECT_TRUE(engine.sync().empty());
    const auto analysis = children_of(engine.process().pid());
    ASSERT_EQ(analysis.size(), 1u);
    const std::string fen = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9";
    engine.send("position fen " + fen);
    engine.send("go infinite");
    std::this_thread::sleep_for(500ms);
    ::kill(analysis[0], SIGKILL);
    // An infinite search answers when the interface says stop, as it would
    // had its engine lived.
    std::this_thread::sleep_for(200ms);
    engine.send("stop");
    std::optional<std::string> line;
    while ((line = engine.next(20s)) && line->rfind("bestmove ", 0) != 0) {
    }
    ASSERT_TRUE(line);
    const chess::Board board = chess::Board::from_fen_or_throw(fen);
    EXPECT_TRUE(board.parse_uci(line->substr(9)).move) << *line;
    // The next search runs on a new analysis engine.
    const GoReply next = run_go(engine, "go depth 5");
    EXPECT_TRUE(board.parse_uci(next.bestmove).move) << next.bestmove;
    const auto restarted = children_of(engine.process().pid());
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0], analysis[0]);
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
}

// What a match runner checks of every move: the last info line before each
// bestmove has a real score and a variation that starts with the move
// played, book moves of the shipped personality included, and the
// variation stops where the game would end.
TEST(UciGame, EveryBestmoveFollowsAScoredLineOfTheMovePlayed) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    EngineDir dir;
    fs::copy(ostrimel::testing::source_dir() / "data", dir.path() / "data");
    fs::create_symlink(stockfish, dir.path() / "corvath.exe");
    EngineSession engine(dir);
    engine.send("setoption name Threads value 1");
    engine.send("ucinewgame");
    chess::Board board;
    std::string moves;
    long long clock_ms = 20000;
    for (int ply = 0; ply < 40 && board.has_legal_moves(); ++ply) {
        engine.send("position startpos" + (moves.empty() ? "" : " moves" + moves));
        const GoReply reply = run_go(engine, fmt::format("go wtime {} btime {} winc 100 binc 100", clock_ms, clock_ms));
        SCOPED_TRACE(fmt::format("ply {}", ply));
        const auto parsed = board.parse_uci(reply.bestmove);
        ASSERT_TRUE(parsed.move) << "not a legal move: " << reply.bestmove;
        const auto scored = std::find_if(reply.lines.rbegin(), reply.lines.rend(), [](const std::string& line) {
            return line.rfind("info string", 0) != 0 && line.find(" score ") != std::string::npos;
        });
        ASSERT_NE(scored, reply.lines.rend()) << "no scored line before bestmove " << reply.bestmove;
        EXPECT_EQ(first_pv_move(*scored), reply.bestmove) << *scored;
        board.push(*parsed.move);
        moves += " " + reply.bestmove;
        clock_ms = std::max(3000LL, clock_ms - 200);
    }
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
    const auto messages = dir.log_messages();
    EXPECT_GE(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("OPENING BOOK: ", 0) == 0; }),
              4);
}

// The shipped personalities are offered and loaded as installed (the
// masters' move model beside the engine), with the analysis engine running
// on.
TEST(UciGame, ChoosesAShippedPersonalityWithoutANewAnalysisEngine) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    EngineDir dir;
    fs::copy(ostrimel::testing::source_dir() / "data", dir.path() / "data");
    fs::copy(ostrimel::testing::source_dir() / "personalities", dir.path() / "personalities",
             fs::copy_options::recursive);
    fs::create_symlink(stockfish, dir.path() / "corvath.exe");
    dir.link_masters_model();
    EngineSession engine(dir);
    engine.send("uci");
    std::string offered;
    while (auto line = engine.next()) {
        if (line->rfind("option name Personality ", 0) == 0) offered = *line;
        if (*line == "uciok") break;
    }
    EXPECT_EQ(offered,
              "option name Personality type combo default capablanca var capablanca var alekhine var fischer "
              "var petrosian var tal");
    engine.send("setoption name Threads value 1");
    engine.send("isready");
    engine.send("setoption name Personality value Tal");
    const std::string najdorf = "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6 b1c3 a7a6";
    engine.send("position startpos moves " + najdorf);
    const GoReply reply = run_go(engine, "go nodes 20000");
    chess::Board board;
    std::istringstream moves(najdorf);
    for (std::string move; moves >> move;) board.push_uci(move);
    EXPECT_TRUE(board.parse_uci(reply.bestmove).move) << reply.bestmove;
    // His book move is not among the ten lines searched at this node
    // count; its line still reaches the interface.
    const auto scored = std::find_if(reply.lines.rbegin(), reply.lines.rend(), [](const std::string& line) {
        return line.rfind("info string", 0) != 0 && line.find(" score ") != std::string::npos;
    });
    ASSERT_NE(scored, reply.lines.rend());
    EXPECT_EQ(first_pv_move(*scored), reply.bestmove) << *scored;
    engine.send("quit");
    EXPECT_EQ(engine.exit_status(), 0);
    const auto messages = dir.log_messages();
    const auto count = [&](const std::string& prefix) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("Personality: tal (" + (dir.path() / "personalities" / "tal" / "ostrimel.db").string() + ")"), 1);
    // Its own fitted choice, whose book is his most frequent move.
    EXPECT_EQ(count("Fitted decision: "), 2) << "the default's, then Tal's";
    EXPECT_EQ(count("OPENING BOOK: "), 1);
    EXPECT_EQ(count("Analysis engine started: "), 1);
    // Tal's choice announces the Style Weight it was fitted at, just before it is in use.
    const auto tal =
        fitted::read_fitted_model(Database::open_unlocked(dir.path() / "personalities" / "tal" / "ostrimel.db"));
    ASSERT_TRUE(tal);
    const auto chosen = std::find_if(messages.begin(), messages.end(),
                                     [](const std::string& m) { return m.rfind("Personality: tal (", 0) == 0; });
    ASSERT_NE(chosen, messages.begin());
    EXPECT_EQ(*std::prev(chosen),
              fmt::format("Style Weight default {} (fitted to the player)",
                          format_fraction(static_cast<double>(std::lround(tal->style_weight * 100)) / 100.0)));
    EXPECT_EQ(count("Move model loaded: "), 2) << "the default's, then Tal's: the masters' model";
}

}  // namespace
}  // namespace ostrimel::uci::testing
