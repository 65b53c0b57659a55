// The built engine with a copy of the shipped personality and the real
// analysis engine, its data files damaged, locked or made read-only: every
// case must still play with its style (the style layer scores the analysis
// engine's lines) and leave every data file as it found it.
//
// Run as root, the read-only cases cannot show a refused write: root writes
// through any mode bits. What they then show is that no file in data/ is
// changed, added or removed, which holds whoever runs them.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chess/board.h"
#include "knowledge/personality_db.h"
#include "platform/sqlite.h"
#include "support/test_support.h"
#include "uci/engine_session.h"

namespace ostrimel::uci::testing {
namespace {

namespace fs = std::filesystem;

// Every file below the folder with its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir)] = ostrimel::testing::read_file(entry.path());
    return files;
}

void make_read_only(const fs::path& data) {
    for (const auto& entry : fs::directory_iterator(data))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

void make_writable(const fs::path& data) {
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(data))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
}

// The journal mode a first run of the engine used to leave the file in.
void switch_to_wal(const fs::path& data) { Database(data / "ostrimel.db").execute("PRAGMA journal_mode=WAL"); }

struct Case {
    const char* name;
    std::function<void(const fs::path& data)> spoil;
    bool locked = false;  // a second connection holds an exclusive lock all along
    const char* warning;  // the start of the one WARNING the case owes, if any
};

TEST(PersonalityFiles, DamagedLockedOrReadOnlyDataStillPlaysWithStyleAndIsNeverChanged) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const fs::path shipped = ostrimel::testing::build_dir() / "data";
    ASSERT_TRUE(fs::exists(shipped / "ostrimel.db")) << shipped;
    const std::string profile = "ostrimel_fixed_harmonics.json";
    const Case cases[] = {
        {"as shipped", [](const fs::path&) {}, false, nullptr},
        {"read-only folder", make_read_only, false, nullptr},
        {"WAL file in a read-only folder",
         [](const fs::path& data) {
             switch_to_wal(data);
             make_read_only(data);
         },
         false, "Personality database "},
        {"database locked by another process", [](const fs::path&) {}, true,
         "Personality database read without locking: "},
        // The shipped personality is fitted: it never reads the profile, so
        // a damaged one costs nothing and says nothing.
        {"empty fixed-harmonics profile",
         [&](const fs::path& data) { ostrimel::testing::write_file(data / profile, ""); }, false, nullptr},
        {"garbage fixed-harmonics profile",
         [&](const fs::path& data) {
             ostrimel::testing::write_file(data / profile, std::string("\x89PNG\r\n\x1a\n\0\xff{[", 12));
         },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineDir dir;
        const fs::path data = dir.path() / "data";
        fs::copy(shipped, data);
        fs::create_symlink(stockfish, dir.path() / "corvath.exe");
        dir.link_masters_model();
        c.spoil(data);
        const auto before = contents(data);
        std::unique_ptr<Database> holder;
        if (c.locked) {
            holder = std::make_unique<Database>(data / "ostrimel.db");
            holder->execute("BEGIN EXCLUSIVE");
        }
        {
            EngineSession engine(dir);
            EXPECT_THAT(engine.sync(), ::testing::IsEmpty()) << "no init error";
            // Out of the book, with time enough for the style layer.
            for (const char* moves : {"g2g4 a7a5", "h2h4 h7h5 g2g4"}) {
                engine.send(std::string("position startpos moves ") + moves);
                engine.send("go movetime 1500");
                bool styled = false;
                std::optional<std::string> line;
                while ((line = engine.next(30s)) && line->rfind("bestmove ", 0) != 0)
                    styled = styled || line->rfind("info string STYLE SCORING", 0) == 0 ||
                             line->rfind("info string FITTED: ", 0) == 0;
                ASSERT_TRUE(line);
                EXPECT_TRUE(styled) << moves << ": played without the style layer";
                EXPECT_NE(line->substr(9), "0000");
            }
            engine.send("quit");
            EXPECT_EQ(engine.exit_status(), 0);
        }
        if (holder) holder->execute("ROLLBACK");
        make_writable(data);
        EXPECT_TRUE(contents(data) == before) << "a data file was changed, added or removed";
        std::vector<std::string> warnings;
        for (const auto& r : dir.log_records()) {
            EXPECT_NE(r.level, "ERROR") << r.message;
            if (r.level == "WARNING" && r.message.rfind("Fixed-harmonics profile not found", 0) != 0)
                warnings.push_back(r.message);
        }
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
            EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
        } else {
            EXPECT_THAT(warnings, ::testing::IsEmpty());
        }
    }
}

// A row nested 100,000 deep where the engine looks it up: the opening
// table's row at a book move, the player's moves at every move of the
// fitted choice. Writing such a value into an error message used to end the
// engine with a segmentation fault; now the row is refused with a warning
// and every go is answered.
TEST(PersonalityFiles, RowsNestedTooDeepAreRefusedAndTheEnginePlaysOn) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const fs::path shipped = ostrimel::testing::build_dir() / "data";
    ASSERT_TRUE(fs::exists(shipped / "ostrimel.db")) << shipped;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Out of the Polyglot book, within the opening table's moves.
    const char* games[] = {"g2g4 a7a5", "h2h4 h7h5 g2g4"};
    const auto board_after = [](const char* moves) {
        chess::Board board;
        std::istringstream text(moves);
        for (std::string move; text >> move;) board.push_uci(move);
        return board;
    };
    // The fitted choice reads the player's moves; the opening table only the
    // hand-set one, which the personality plays without its fitted document.
    struct Case {
        std::string table;
        std::string (*key)(const chess::Board&);
        std::string key_column;
        bool hand_set;
    };
    const Case cases[] = {{"opening_book", knowledge::four_field_fen, "fen", true},
                          {"player_moves", knowledge::fen_hash, "fen_hash", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EngineDir dir;
        const fs::path data = dir.path() / "data";
        fs::copy(shipped, data);
        fs::create_symlink(stockfish, dir.path() / "corvath.exe");
        {
            Database db(data / "ostrimel.db");
            if (c.hand_set) db.execute("DELETE FROM config WHERE key = 'fitted_decision'");
            for (const char* moves : games)
                db.prepare(
                      fmt::format("INSERT OR REPLACE INTO {} ({}, moves_json) VALUES (?, ?)", c.table, c.key_column))
                    .bind_text(1, c.key(board_after(moves)))
                    .bind_text(2, deep)
                    .step();
        }
        {
            EngineSession engine(dir);
            EXPECT_THAT(engine.sync(), ::testing::IsEmpty());
            bool ended = false;
            for (const char* moves : games) {
                SCOPED_TRACE(moves);
                engine.send(std::string("position startpos moves ") + moves);
                engine.send("go movetime 300");
                std::optional<std::string> line;
                while ((line = engine.next(30s)) && line->rfind("bestmove ", 0) != 0) {
                }
                if (!line) {
                    ADD_FAILURE() << "no bestmove: the engine ended";
                    ended = true;
                    break;
                }
                EXPECT_TRUE(board_after(moves).parse_uci(line->substr(9)).move) << *line;
            }
            if (!ended) engine.send("quit");
            EXPECT_EQ(engine.exit_status(), 0);
        }
        // A warning each time the decision reads the row (the book, then the
        // choice of a fitted personality), not a flood.
        const auto records = dir.log_records();
        const auto refused = std::count_if(records.begin(), records.end(), [&](const EngineDir::Record& r) {
            return r.level == "WARNING" &&
                   r.message.find(c.table + " row refused: nested deeper than 256 levels") != std::string::npos;
        });
        EXPECT_GE(refused, 1);
        EXPECT_LE(refused, 4) << "two moves, at most two reads each";
    }
}

}  // namespace
}  // namespace ostrimel::uci::testing
