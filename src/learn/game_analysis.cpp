/*
 * Searches whole games with engine processes and keeps the candidate lines of their positions in
 * results_ and in an SQLite table, both looked up by the line of moves. A run reads the cache
 * first, then hands each game that still misses a position to a worker thread with its own engine,
 * which searches the game in order and stores it as a unit. The cache lookup, the completeness
 * test and the search walk a game through the same helper, so they agree on which positions count.
 * The results are read back through find, which has nothing to give until run or load has been
 * called.
 */
#include "learn/game_analysis.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "chess/game_identity.h"
#include "platform/log.h"
#include "platform/sqlite.h"
#include "uci_client/connection.h"
#include "uci_client/staged_search.h"

namespace ostrimel::learn {

namespace {

// The key is the line together with the budget, so results of the same position at different
// budgets stand side by side; the fen takes no part in the lookup.
constexpr std::string_view GAME_LINES_SCHEMA =
    "CREATE TABLE IF NOT EXISTS game_lines (line TEXT NOT NULL, budget TEXT NOT NULL, fen TEXT NOT NULL,"
    " lines_json TEXT NOT NULL, PRIMARY KEY (line, budget))";

// Sixteen hex digits with leading zeros: 255 becomes 00000000000000ff. Reading and writing the
// cache both go through here, and a change of the format would leave the stored rows unfound.
std::string line_text(std::uint64_t line) { return fmt::format("{:016x}", line); }

// The positions searched: those before `end_ply`, the one after the last
// move included (a position the game has reached but not yet played from).
int end_of(const GameJob& game) {
    const int moves = static_cast<int>(game.moves.size());
    // For a game of 40 moves, -1 gives 40 (plies 0 to 39), 10 gives plies 0 to 9, and 41 or more
    // gives 41, which takes in the position after the last move.
    return game.end_ply < 0 ? moves : std::min(game.end_ply, moves + 1);
}

// Calls `visit(board, line)` for every position of the side that the job
// searches, the board with the moves that led to it.
template <typename Visit>
void for_each_searched(const GameJob& game, Visit&& visit) {
    chess::Board board = game.start;
    chess::LineKey line(game.start);
    const int end = end_of(game);
    for (int ply = 0; ply < end; ++ply) {
        if (board.turn() == game.side) visit(board, line.value());
        // Reached when the end lies one past the moves: the final position has been visited, and
        // there is no move left to read from the list.
        if (ply == static_cast<int>(game.moves.size())) break;
        const chess::Move move = game.moves[static_cast<std::size_t>(ply)];
        // Board and key advance together and only after the visit, so a position's key covers the
        // moves before it and not the one played from it.
        board.push(move);
        line.push(move);
    }
}

EngineLines lines_of(const uci_client::StagedMoves& found) {
    // The same moves and evaluations the engine's candidates get: a mate
    // folded into centipawns, the bestmove alone counted as 0.
    EngineLines result;
    for (const uci_client::SearchMove& move : found.moves) {
        result.moves.push_back(move.move);
        // Moves and evaluations are parallel lists, so a move without a score still gets an entry;
        // leaving it out would shift the evaluations of the moves after it.
        result.evals.push_back(move.score ? static_cast<int>(uci_client::folded_cp(*move.score)) : 0);
    }
    result.best_by_depth = found.best_by_depth;
    return result;
}

// Both the budget key and the searches take their plan from here, so the key describes the search
// that was really made, also when the options ask for a single stage.
uci_client::SearchPlan plan_of(const EngineOptions& options) {
    if (options.plan.two_stage()) return options.plan;
    return {1, 1.0, options.multipv};
}

}  // namespace

// One position's result, held by the worker until its game is finished; the fen is carried along
// only for the table row.
struct GameAnalysis::Searched {
    std::uint64_t line;
    std::string fen;
    EngineLines lines;
};

std::string_view game_lines_schema() { return GAME_LINES_SCHEMA; }

std::uint64_t game_line(const GameJob& game) {
    chess::LineKey line(game.start);
    for (const chess::Move move : game.moves) line.push(move);
    return line.value();
}

std::vector<std::uint64_t> searched_lines(const GameJob& game) {
    std::vector<std::uint64_t> lines;
    for_each_searched(game, [&](const chess::Board&, std::uint64_t line) { lines.push_back(line); });
    return lines;
}

GameJob game_job(const GameRecord& game) {
    GameJob job;
    job.start = game.start();
    for (const Ply& ply : game.plies) job.moves.push_back(ply.move);
    job.side = game.player_color;
    return job;
}

void add_played_move_jobs(const GameRecord& game, const GameAnalysis& lines, std::vector<AnalysisJob>& jobs) {
    for (const Ply& ply : game.plies) {
        if (!game.is_player_move(ply)) continue;
        const EngineLines* found = lines.find(ply.line);
        // A position without lines is passed over because game_alternatives gives it legal moves
        // without evaluations, and a move among the lines already has its evaluation there.
        if (found == nullptr || std::find(found->moves.begin(), found->moves.end(), ply.move) != found->moves.end())
            continue;
        // The same pair of position and move is the key game_alternatives looks the evaluation up
        // with, so both must build it alike.
        jobs.push_back({ply.before.fen(), ply.move.uci()});
    }
}

AlternativeSource game_alternatives(const GameAnalysis& lines, const EngineAnalysis& played_moves) {
    // The returned function holds references to both analyses, so they must outlive it.
    return [&lines, &played_moves](const Ply& ply) {
        const EngineLines* found = lines.find(ply.line);
        if (found == nullptr || found->moves.empty()) return legal_alternatives(ply);
        // The last member is the number of engine lines; it keeps that value when the learner
        // later appends the played move to the list.
        Alternatives alt{found->moves, found->evals, std::nullopt, static_cast<int>(found->moves.size())};
        const auto it = std::find(alt.moves.begin(), alt.moves.end(), ply.move);
        if (it != alt.moves.end()) {
            alt.played_eval = alt.evals[static_cast<std::size_t>(it - alt.moves.begin())];
        } else if (const EngineLines* own = played_moves.find({ply.before.fen(), ply.move.uci()});
                   own != nullptr && !own->evals.empty()) {
            // The played move lay outside the lines, so its evaluation comes from its own search.
            // Without one, played_eval stays empty, and the learner then drops the evaluations of
            // this position.
            alt.played_eval = own->evals.front();
        }
        return alt;
    };
}

GameAnalysis::GameAnalysis(EngineOptions options) : options_(std::move(options)) {}

// A change of node count, line count or hash gives another key, so old rows are missed rather than
// mixed with new ones. The number of processes is left out, since it only spreads the games over
// engines.
std::string GameAnalysis::budget_key() const {
    const uci_client::SearchPlan plan = plan_of(options_);
    if (plan.two_stage())
        return fmt::format("in-game nodes={} multipv={} deep={}x{:.2f} hash={}", options_.nodes, plan.wide_multipv,
                           plan.deep_multipv, plan.deep_share, options_.hash_mb);
    return fmt::format("in-game nodes={} multipv={} hash={}", options_.nodes, plan.wide_multipv, options_.hash_mb);
}

// The pointer stays valid while results_ grows, since an unordered_map does not move its elements,
// but a run may overwrite what it points to when a repeated search gives other lines.
const EngineLines* GameAnalysis::find(std::uint64_t line) const {
    const auto it = results_.find(line);
    return it == results_.end() ? nullptr : &it->second;
}

bool GameAnalysis::complete(const GameJob& game) const {
    // A game without positions to search counts as complete, since all_of holds for an empty list,
    // and so never starts an engine.
    const auto lines = searched_lines(game);
    return std::all_of(lines.begin(), lines.end(), [&](std::uint64_t line) { return results_.contains(line); });
}

void GameAnalysis::read_cache(const std::vector<GameJob>& games, bool create) {
    std::optional<Database> db;
    // A run may begin without a cache and creates file and table; a load only reads, so a missing
    // file or table is an error there instead of an empty result.
    if (create) {
        db.emplace(options_.cache, Database::Mode::ReadWriteCreate);
        db->execute(GAME_LINES_SCHEMA);
    } else {
        if (!std::filesystem::is_regular_file(options_.cache))
            throw std::runtime_error(fmt::format("no analysis cache at '{}'", options_.cache.string()));
        db.emplace(options_.cache, Database::Mode::ReadOnly);
        if (!db->query_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'game_lines'"))
            throw std::runtime_error(
                fmt::format("'{}' holds no in-game analyses (no table 'game_lines')", options_.cache.string()));
    }
    Statement select = db->prepare("SELECT lines_json FROM game_lines WHERE line = ?1 AND budget = ?2");
    const std::string budget = budget_key();
    for (const GameJob& game : games) {
        for (const std::uint64_t line : searched_lines(game)) {
            // Games that share an opening share these keys, so each result already in memory is
            // not queried again.
            if (results_.contains(line)) continue;
            select.bind_text(1, line_text(line)).bind_text(2, budget);
            if (select.step()) {
                // A row that cannot be decoded is treated as missing: in a run its game is
                // searched again and the row replaced.
                if (auto lines = decode_lines(select.column_text(0))) results_.emplace(line, std::move(*lines));
            }
            // SQLite takes new bindings only after a stepped statement has been reset.
            select.reset();
        }
    }
}

void GameAnalysis::load(const std::vector<GameJob>& games) { read_cache(games, false); }

void GameAnalysis::store(const std::vector<Searched>& searched) {
    Database db(options_.cache, Database::Mode::ReadWriteCreate);
    db.execute(GAME_LINES_SCHEMA);
    // One transaction for the whole game: its rows appear together or not at all, and SQLite
    // commits once instead of once per row.
    db.execute("BEGIN");
    // A game searched again writes rows whose line and budget may already be in the table, which a
    // plain INSERT would refuse.
    Statement insert =
        db.prepare("INSERT OR REPLACE INTO game_lines (line, budget, fen, lines_json) VALUES (?1, ?2, ?3, ?4)");
    const std::string budget = budget_key();
    for (const Searched& s : searched) {
        insert.bind_text(1, line_text(s.line)).bind_text(2, budget).bind_text(3, s.fen);
        insert.bind_text(4, encode_lines(s.lines));
        insert.step();
        insert.reset();
    }
    db.execute("COMMIT");
}

GameCounts GameAnalysis::run(const std::vector<GameJob>& games, const std::function<void(long, long)>& progress) {
    read_cache(games, true);
    GameCounts counts;
    std::vector<const GameJob*> missing;
    for (const GameJob& game : games) {
        if (complete(game)) {
            counts.cached += static_cast<long>(searched_lines(game).size());
        } else {
            missing.push_back(&game);
        }
    }
    counts.games = static_cast<long>(missing.size());
    if (missing.empty()) return counts;

    const uci_client::SearchPlan plan = plan_of(options_);
    std::atomic<std::size_t> next{0};
    std::atomic<long> done{0};
    std::mutex results_mutex;  // results_, counts, the cache file and progress
    std::string failure;

    const auto search_game = [&](uci_client::Connection& client, const GameJob& game) {
        // A new game, as the GUI announces one and the engine passes on.
        client.send("ucinewgame");
        std::vector<Searched> searched;
        for_each_searched(game, [&](const chess::Board& board, std::uint64_t line) {
            // Taken before the search, to be compared with the process that is there after it.
            const auto pid = client.pid();
            const uci_client::StagedLines staged =
                search_stages(client, board, plan, uci_client::node_stage(plan.deep_nodes(options_.nodes)),
                              uci_client::wide_nodes_stage(plan, options_.nodes));
            // The client restarts an engine that died; the new one never
            // saw the game, so a search across a restart is void.
            if (client.pid() != pid || staged.deep.empty() || !staged.deep.back().starts_with("bestmove"))
                throw std::runtime_error(fmt::format("the analysis engine gave no answer for {}", board.fen()));
            // Kept local until the last position is done. An exception midway drops the whole
            // game, so no part of it reaches results_ or the cache.
            searched.push_back({line, board.fen(), lines_of(staged_moves(board, plan, staged))});
        });
        // Locked only after the searches, so the engines work in parallel and just the recording
        // waits its turn.
        const std::lock_guard lock(results_mutex);
        for (Searched& s : searched) {
            // An existing entry is left in place by try_emplace and compared instead; it comes
            // from the cache or from another game of this run with the same opening. With 38 of 40
            // positions known, 2 count as searches and 38 are compared.
            const auto [at, inserted] = results_.try_emplace(s.line, s.lines);
            if (inserted) {
                ++counts.searches;
            } else if (!(at->second.moves == s.lines.moves && at->second.evals == s.lines.evals &&
                         at->second.best_by_depth == s.lines.best_by_depth)) {
                ++counts.mismatched;
                at->second = s.lines;
            }
        }
        store(searched);
        // Called under the lock, so calls from different workers never overlap, and after the
        // store, so a game reported as done is already in the cache.
        if (progress) progress(++done, static_cast<long>(missing.size()));
    };
    // Every standard exception must be caught here, because one that leaves a thread's function
    // ends the program; the first message is kept and thrown again by run.
    const auto worker = [&] {
        try {
            uci_client::Connection client(options_.engine);
            client.start(uci_client::Greeting::for_analysis(1, options_.hash_mb, uci_client::MULTI_PV));
            if (!client.ready())
                throw std::runtime_error(fmt::format("analysis engine {} did not start", options_.engine.string()));
            // The atomic increment hands each index to one worker alone, so no game is searched
            // twice in a run.
            for (std::size_t i = next++; i < missing.size(); i = next++) search_game(client, *missing[i]);
            client.stop();
        } catch (const std::exception& e) {
            const std::lock_guard lock(results_mutex);
            if (failure.empty()) failure = e.what();
            next = missing.size();  // the other workers stop after their current game
        }
    };
    std::vector<std::thread> threads;
    // At least one thread and no more than there are games: 8 processes for 3 games give 3
    // threads, 0 processes give 1.
    const int count = std::max(1, std::min<int>(options_.processes, static_cast<int>(missing.size())));
    for (int i = 0; i < count; ++i) threads.emplace_back(worker);
    // After the joins no worker is left, so counts and failure can be read without the lock.
    for (auto& t : threads) t.join();
    if (counts.mismatched > 0)
        log::warning(
            "{} positions searched again gave other lines than the cache holds ({}): is the engine the "
            "same, on one thread?",
            counts.mismatched, budget_key());
    // Thrown last, when the games finished by the other workers have been stored and any mismatch
    // has been logged.
    if (!failure.empty()) throw std::runtime_error(failure);
    return counts;
}

}  // namespace ostrimel::learn
