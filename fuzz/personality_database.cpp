// libFuzzer target: a whole personality database, as the engine opens it.
// The input is the bytes of the database file (the seed corpus is the
// shipped data/ostrimel.db). The style engine loads it with its own
// constructor, which reads every config document and builds every matcher;
// then rows of each table are looked up where the engine looks them up (the
// opening table, the player's moves, the plans at those positions), spread
// over the whole table, and the decision after the search runs there on
// lines made up from the legal moves. A refusal is an exception the engine
// catches; a crash or a sanitizer's report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "engine/style_engine.h"
#include "handset/handset_decider.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "platform/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrimel;

// Rows read per table: the first ones and others spread over the rest.
constexpr long long ROWS_PER_TABLE = 24;
// Positions the decision runs at, of those the rows name.
constexpr std::size_t DECIDED_POSITIONS = 4;

// This process's copy of the input, in a folder of its own removed at exit.
struct InputFolder {
    fs::path dir;
    InputFolder() {
        std::string pattern = (fs::temp_directory_path() / "ostrimel_fuzz_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
    }
    ~InputFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;
};

const fs::path& database_path() {
    static const InputFolder folder;
    static const fs::path path = folder.dir / "ostrimel.db";
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(database_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::optional<chess::Board> board_of(std::string key, char separator) {
    for (char& c : key)
        if (c == separator) c = ' ';
    auto parsed = chess::Board::from_fen(key);
    return parsed.board;
}

// Up to ROWS_PER_TABLE keys of the table, from the first row to the last.
std::vector<std::string> keys_of(const Database& db, std::string_view table, std::string_view column) {
    std::vector<std::string> keys;
    Statement count = db.prepare(fmt::format("SELECT COUNT(*) FROM {}", table));
    if (!count.step()) return keys;
    const long long rows = count.column_int(0);
    const long long stride = std::max(1LL, rows / ROWS_PER_TABLE);
    Statement select = db.prepare(fmt::format("SELECT {} FROM {} LIMIT 1 OFFSET ?", column, table));
    for (long long offset = 0; offset < rows && static_cast<long long>(keys.size()) < ROWS_PER_TABLE;
         offset += stride) {
        select.reset();
        select.bind_text(1, std::to_string(offset));
        if (select.step() && !select.column_is_null(0)) keys.push_back(select.column_text(0));
    }
    return keys;
}

std::vector<chess::Board> positions_of(const Database& db) {
    std::vector<chess::Board> boards = {chess::Board()};
    const struct {
        std::string_view table, column;
        char separator;
    } tables[] = {{knowledge::layout::OPENING_BOOK_TABLE, "fen", ' '},
                  {knowledge::layout::PLAYER_MOVES_TABLE, "fen_hash", '_'}};
    for (const auto& t : tables) {
        try {
            for (const auto& key : keys_of(db, t.table, t.column))
                if (auto board = board_of(key, t.separator)) boards.push_back(std::move(*board));
        } catch (const std::exception&) {
            // A table the file lacks or cannot read: the engine's lookups fail the same way below.
        }
    }
    return boards;
}

std::vector<engine::MoveCandidate> made_up_lines(const chess::Board& board) {
    std::vector<engine::MoveCandidate> lines;
    for (const chess::Move move : board.legal_moves()) {
        if (lines.size() == static_cast<std::size_t>(uci_client::MULTI_PV)) break;
        const int rank = static_cast<int>(lines.size()) + 1;
        lines.push_back({move, board.san(move), uci_client::Score::centipawns(40 - 15 * rank), rank});
    }
    return lines;
}

void look_up(engine::StyleEngine& engine, const chess::Board& board, bool decide) {
    const auto guarded = [](auto&& read) {
        try {
            read();
        } catch (const std::exception&) {
            // The engine catches these around each lookup and decision.
        }
    };
    decision::DecisionRequest request;
    request.board = board;
    guarded([&] { (void)engine.decider().book_move(request); });
    if (const auto* hand_set = dynamic_cast<const handset::HandSetDecider*>(&engine.decider())) {
        const auto& matchers = hand_set->personality().matchers();
        guarded([&] { (void)matchers.move_predictor.choices(board); });
        guarded([&] { (void)matchers.plan_matcher.find_applicable_plans(board, board.turn(), 20, 30); });
    }
    if (!decide) return;
    const auto lines = made_up_lines(board);
    if (lines.empty()) return;
    const engine::CandidateSource source = [&](const decision::DecisionRequest&, const uci_client::SearchPlan&,
                                               const decision::InfoCallback&) {
        return engine::CandidateSearch{lines, {}};
    };
    guarded([&] { (void)engine.decide_with(request, source); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(data, size);
    std::optional<engine::StyleEngine> engine;
    engine::StyleEngineOptions options;
    options.db_path = database_path();
    options.base_dir = database_path().parent_path();
    options.engine_path = database_path().parent_path() / "no_analysis_engine";
    try {
        engine.emplace(options);
    } catch (const std::exception&) {
        return 0;  // not a personality: the engine reports it and plays the first legal moves
    }
    std::vector<chess::Board> boards;
    try {
        // Only the keys are read here, from the file itself: no second copy.
        const Database db = Database::open_unlocked(database_path());
        boards = positions_of(db);
    } catch (const std::exception&) {
        boards = {chess::Board()};
    }
    for (std::size_t i = 0; i < boards.size(); ++i) look_up(*engine, boards[i], i < DECIDED_POSITIONS);
    return 0;
}
