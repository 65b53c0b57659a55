// The style engine built from its data files: construction order and log
// lines, the failure rules of each file, the Polyglot book search order and
// lookup, and close.
#include "engine/style_engine.h"
#include "handset/handset_decider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/personality_fixture.h"
#include "platform/random.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::engine {
namespace {

namespace fs = std::filesystem;
using log::Level;
using testing::LogCapture;
using testing::TempDir;

// Writes a small personality into a temporary directory, sometimes spoils or replaces its files,
// then constructs a StyleEngine there and checks the outcome. Since the constructor reads the
// files, each change has to come before it, and a LogCapture must already exist where the loading
// messages are checked. The tests observe the result through those messages, the engine's
// accessors and hand_set, which reaches the decider holding the book, the pawn adviser and the
// plan state.
StyleEngineOptions options_for(const fs::path& base) {
    StyleEngineOptions options;
    options.base_dir = base;
    // Construction does not depend on a working analysis engine: the first test builds with this
    // path and finds the client not ready.
    options.engine_path = base / "no_such_engine";
    return options;
}

// The fixture's personality has no fitted document: it decides the hand-set way.
const handset::HandSetDecider& hand_set(const StyleEngine& engine) {
    // A cast to a reference throws std::bad_cast if the decider is of another type, so a wrong
    // decider fails the test instead of giving a null pointer. The result refers into the engine
    // and must not outlive it.
    return dynamic_cast<const handset::HandSetDecider&>(engine.decider());
}

std::vector<std::string> messages(const LogCapture& log) {
    std::vector<std::string> out;
    // Record order is kept, since the construction test compares positions in this list; the level
    // is dropped.
    for (const auto& r : log.records()) out.push_back(r.message);
    return out;
}

TEST(StyleEngine, BuildsFromItsDataFilesInOrder) {
    TempDir dir;
    fixture::write_personality(dir.path());
    LogCapture log;
    StyleEngine engine(options_for(dir.path()));

    const auto lines = messages(log);
    // Gives the index of the first message with the prefix. A missing message fails the EXPECT and
    // yields lines.size(), so the lambda still returns a usable number.
    const auto position = [&](const std::string& prefix) {
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& m) { return m.starts_with(prefix); });
        EXPECT_NE(it, lines.end()) << "no log line " << prefix;
        return it - lines.begin();
    };
    const std::string db = (dir.path() / "data" / "ostrimel.db").string();
    EXPECT_EQ(log.count(Level::Info, "Database opened: " + db), 1);
    // Each check compares two neighbouring steps, and together they fix the whole order. A new
    // loading step belongs between the two checks it falls between.
    EXPECT_LT(position("Database opened"), position("Loaded FIXED harmonics for ostrimel"));
    EXPECT_LT(position("Loaded FIXED harmonics"), position("Pawn adviser loaded for ostrimel (3 pawn moves)"));
    EXPECT_LT(position("Pawn adviser loaded"), position("Loaded enhanced formula"));
    EXPECT_LT(position("Loaded enhanced formula"), position("Opening book:"));
    EXPECT_LT(position("Opening book:"), position("Move predictor:"));
    EXPECT_LT(position("Move predictor:"), position("Loaded scorers from DB"));
    EXPECT_LT(position("Loaded scorers from DB"),
              position("Polyglot opening book loaded: " + (dir.path() / "data" / "ostrimel_opening.bin").string()));
    EXPECT_LT(position("Polyglot opening book loaded"), position("Personality loaded in "));

    EXPECT_EQ(engine.player_name(), "ostrimel");
    EXPECT_EQ(engine.db_path(), dir.path() / "data" / "ostrimel.db");
    EXPECT_TRUE(hand_set(engine).fixed_harmonics_signed());
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(hand_set(engine).pawn_adviser(), nullptr);
    EXPECT_EQ(hand_set(engine).pawn_adviser()->n(), 3u);
    EXPECT_NE(hand_set(engine).polyglot_book(), nullptr);
    EXPECT_FALSE(engine.client().ready());
    EXPECT_FALSE(hand_set(engine).plan_status().active);
}

TEST(StyleEngine, DefaultsLieUnderTheBaseDirectoryAndThePlayerKeyComesFromTheFileName) {
    TempDir dir;
    fixture::write_personality(dir.path());
    // Only the database is renamed. The other files keep the ostrimel prefix, so a lookup under
    // the new key cannot find them.
    fs::rename(dir.path() / "data" / "ostrimel.db", dir.path() / "data" / "Kasparian.DB");
    StyleEngineOptions options;
    options.base_dir = dir.path();
    options.db_path = dir.path() / "data" / "Kasparian.DB";
    StyleEngine engine(options);
    // The key is the file name without its extension, in lower case: Kasparian.DB gives kasparian.
    EXPECT_EQ(engine.player_name(), "kasparian");
    EXPECT_EQ(engine.engine_path(), dir.path() / "corvath.exe");
    // The profile and the pawn index are found under the player key.
    EXPECT_FALSE(hand_set(engine).fixed_harmonics_signed());
    // A pawn index that is not found leaves a null adviser, and construction still succeeds.
    EXPECT_EQ(hand_set(engine).pawn_adviser(), nullptr);
}

// What each broken or missing file does: some end the construction, the
// rest only lower what the engine can do.
TEST(StyleEngine, FailureRulesOfTheDataFiles) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(const fs::path& data);
        bool construction_fails;
        // Matched as the start of a message; an empty text means that no message is checked for
        // the row.
        const char* log_prefix;
    };
    // The three database rows must throw, while a bad or missing profile, pawn index or book must
    // not. The 17-byte book is broken because Polyglot entries are 16 bytes each, which leaves one
    // byte over.
    const Case cases[] = {
        {"no database", [](const fs::path& d) { fs::remove(d / "ostrimel.db"); }, true, ""},
        {"corrupt database", [](const fs::path& d) { testing::write_file(d / "ostrimel.db", std::string(4096, 'x')); },
         true, ""},
        {"database without config",
         [](const fs::path& d) {
             // The local Database is destroyed when the lambda returns, so this connection is gone
             // before the engine opens the file.
             Database db(d / "ostrimel.db");
             db.execute("DROP TABLE config");
         },
         true, ""},
        {"profile not JSON", [](const fs::path& d) { testing::write_file(d / "ostrimel_fixed_harmonics.json", "{"); },
         false, "Fixed-harmonics profile "},
        {"profile missing", [](const fs::path& d) { fs::remove(d / "ostrimel_fixed_harmonics.json"); }, false, ""},
        {"pawn index missing", [](const fs::path& d) { fs::remove(d / "ostrimel_pawn_index.npz"); }, false,
         "Pawn adviser unavailable for ostrimel: "},
        {"pawn index garbage",
         [](const fs::path& d) { testing::write_file(d / "ostrimel_pawn_index.npz", "not a zip"); }, false,
         "Pawn adviser unavailable for ostrimel: "},
        {"book missing", [](const fs::path& d) { fs::remove(d / "ostrimel_opening.bin"); }, false,
         "No Polyglot opening book found, using SQLite book"},
        {"book of a broken length",
         [](const fs::path& d) { testing::write_file(d / "ostrimel_opening.bin", std::string(17, '\0')); }, false,
         "Could not open Polyglot book "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fixture::write_personality(dir.path());
        // Runs after the complete personality is written and before construction, so each row
        // differs from a working set by one fault.
        c.spoil(dir.path() / "data");
        LogCapture log;
        if (c.construction_fails) {
            // The engine is declared inside the macro because the constructor itself has to throw;
            // the type of the exception is left open.
            EXPECT_ANY_THROW(StyleEngine engine(options_for(dir.path())));
            continue;
        }
        StyleEngine engine(options_for(dir.path()));
        if (*c.log_prefix) {
            // Both levels are added up because the rows do not say which one they expect: the line
            // about a missing book, for example, is logged as Info.
            EXPECT_GE(log.count_prefix(Level::Warning, c.log_prefix) + log.count_prefix(Level::Info, c.log_prefix), 1);
        }
    }
}

TEST(StyleEngine, PolyglotBookSearchOrder) {
    struct Case {
        std::vector<std::string> present;  // relative to the base directory; "!" marks a broken file
        std::string expected;              // empty: no book
    };
    // The first three rows each pit one location against the next, which fixes the order: data/
    // before the base directory for the opening book, then the same for the full-career book. The
    // fifth row shows that a broken file does not end the search, and the sixth that it may leave
    // no book at all.
    const Case cases[] = {
        {{"data/ostrimel_opening.bin", "ostrimel_opening.bin"}, "data/ostrimel_opening.bin"},
        {{"ostrimel_opening.bin", "data/ostrimel_full_career.bin"}, "ostrimel_opening.bin"},
        {{"data/ostrimel_full_career.bin", "ostrimel_full_career.bin"}, "data/ostrimel_full_career.bin"},
        {{"ostrimel_full_career.bin"}, "ostrimel_full_career.bin"},
        {{"!data/ostrimel_opening.bin", "ostrimel_opening.bin"}, "ostrimel_opening.bin"},
        {{"!data/ostrimel_opening.bin"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fixture::Personality personality;
        // The fixture must not add a book of its own, or the rows that expect none would find it.
        personality.polyglot.clear();
        fixture::write_personality(dir.path(), personality);
        // Taken by value because the "!" is erased from the name before it becomes a path.
        for (std::string file : c.present) {
            const bool broken = file.starts_with("!");
            if (broken) file.erase(0, 1);
            if (broken) {
                // Twenty bytes are one 16-byte entry and four left over, so the length alone makes
                // the book invalid.
                testing::write_file(dir.path() / file, std::string(20, '\1'));
            } else {
                fixture::write_polyglot(dir.path() / file, {{chess::Board().fen(), {{"d2d4", 1, 0}}}});
            }
        }
        LogCapture log;
        StyleEngine engine(options_for(dir.path()));
        if (c.expected.empty()) {
            EXPECT_EQ(hand_set(engine).polyglot_book(), nullptr);
            // This message is expected both when there was no file and when the only one was
            // broken.
            EXPECT_EQ(log.count(Level::Info, "No Polyglot opening book found, using SQLite book"), 1);
        } else {
            ASSERT_NE(hand_set(engine).polyglot_book(), nullptr) << c.expected;
            // Every valid book here has the same content, so only the path tells which one was
            // opened.
            EXPECT_EQ(hand_set(engine).polyglot_book()->path(), dir.path() / c.expected);
            EXPECT_EQ(log.count(Level::Info, "Polyglot opening book loaded: " + (dir.path() / c.expected).string()), 1);
        }
    }
}

TEST(StyleEngine, BookMoveComesFromPolyglotFirstThenTheDatabase) {
    TempDir dir;
    fixture::Personality personality;
    // Weight 0 is never drawn; the learn field is logged as the game count.
    personality.polyglot = {{chess::Board().fen(), {{"d2d4", 0, 1}, {"e2e4", 10, 7}}}};
    fixture::write_personality(dir.path(), personality);
    StyleEngine engine(options_for(dir.path()));
    LogCapture log;
    // The draw is random, so one call could hit e2e4 by luck. Twenty calls make a wrongly drawn
    // d2d4 likely to show.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(hand_set(engine).book_move(chess::Board(), knowledge::BookDraw::Weighted)->uci(), "e2e4");
    // One line for each draw. The entry {"e2e4", 10, 7} supplies weight=10 and games=7, and "1
    // choices" shows that the entry of weight 0 is not counted.
    EXPECT_EQ(log.count(Level::Info, "Polyglot book: e4 (weight=10, games=7, 1 choices)"), 20);

    // No Polyglot entry after 1.e4: the database's opening table answers.
    const auto after_e4 = chess::Board::from_fen_or_throw(fixture::AFTER_E4_FEN);
    // This position is missing from the Polyglot data set above, so c7c5 can only come from the
    // fallback. The Italian position after it is in neither book and gives an empty result.
    EXPECT_EQ(hand_set(engine).book_move(after_e4, knowledge::BookDraw::Weighted)->uci(), "c7c5");
    EXPECT_FALSE(hand_set(engine).book_move(chess::Board::from_fen_or_throw(fixture::ITALIAN_FEN),
                                            knowledge::BookDraw::Weighted));
}

// A real book whose tail is out of key order: every position still finds
// its entries, and lookups over many positions never fail.
TEST(StyleEngine, RealBookWithAnUnsortedTail) {
    // The macro also introduces rodent, the path copied below.
    OSTRIMEL_REQUIRE_SHARED(rodent, "books/donna_opening_books/rodent.bin");
    TempDir dir;
    fixture::Personality personality;
    // Leaves the target name free: fs::copy_file without options reports an error if the
    // destination already exists.
    personality.polyglot.clear();
    fixture::write_personality(dir.path(), personality);
    fs::copy_file(rodent, dir.path() / "data" / "ostrimel_opening.bin");
    StyleEngine engine(options_for(dir.path()));
    ASSERT_NE(hand_set(engine).polyglot_book(), nullptr);
    // The moves are weighted random draws, so a fixed seed makes the walk repeatable.
    seed_random(7);
    chess::Board board;
    int found = 0;
    for (int ply = 0; ply < 12; ++ply) {
        const auto move = hand_set(engine).book_move(board, knowledge::BookDraw::Weighted);
        // Running out of book is a normal end, not a failure; the count after the loop demands at
        // least 4 of the 12 possible plies.
        if (!move) break;
        // Stops the test before an illegal move could reach the board and spoil the positions that
        // follow.
        ASSERT_TRUE(board.is_legal(*move));
        board.push(*move);
        ++found;
    }
    EXPECT_GE(found, 4);
}

TEST(StyleEngine, CloseReleasesEverythingOnce) {
    TempDir dir;
    fixture::write_personality(dir.path());
    StyleEngine engine(options_for(dir.path()));
    // Never started: only the decider, the tables and the database to close.
    EXPECT_NO_THROW(engine.close());
    // The repeated call is the point of the test: closing an engine that is already closed must
    // not throw.
    EXPECT_NO_THROW(engine.close());
}

TEST(StyleEngine, ANewGameEmptiesThePlanMemory) {
    TempDir dir;
    fixture::write_personality(dir.path());
    StyleEngine engine(options_for(dir.path()));
    // Called straight after construction, before any move has been decided; afterwards no plan is
    // active and the count is 0.
    engine.new_game();
    EXPECT_FALSE(hand_set(engine).plan_status().active);
    EXPECT_EQ(hand_set(engine).plan_status().plan_count, 0);
}

}  // namespace
}  // namespace ostrimel::engine
