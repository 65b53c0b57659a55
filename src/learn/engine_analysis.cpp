/*
 * Searches positions with UCI engine processes under a fixed node budget and keeps the results in
 * an SQLite cache. EngineAnalysis::run() loads the cached rows into results_, gives the missing
 * jobs to analyse(), whose threads each drive an engine of their own, then adds the finished
 * searches to results_ and stores them. load() fills the same map from an existing cache without
 * starting an engine. find(), and through it add_jobs() and engine_alternatives(), only read that
 * map, so a run or load has to come first. Lines travel to and from the database as JSON through
 * encode_lines() and decode_lines().
 */
#include "learn/engine_analysis.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/sqlite.h"
#include "uci_client/connection.h"
#include "uci_client/iterations.h"
#include "uci_client/search.h"
#include "uci_client/search_plan.h"

namespace ostrimel::learn {

namespace {

// The budget is part of the key, so results of different budgets for one position stand side by
// side. An unrestricted search is stored with an empty searchmove, not a null.
constexpr std::string_view CACHE_SCHEMA =
    "CREATE TABLE IF NOT EXISTS analysis (fen TEXT NOT NULL, searchmove TEXT NOT NULL, budget TEXT NOT NULL,"
    " lines_json TEXT NOT NULL, PRIMARY KEY (fen, searchmove, budget))";

std::vector<std::string> search_lines(uci_client::Connection& client, const std::string& go,
                                      const EngineOptions& options, const std::string& fen) {
    // The client restarts an engine that died; the new one never saw the
    // position, so a search across a restart is void.
    const auto pid = client.pid();
    client.send(go);
    auto lines = client.wait_for("bestmove", options.timeout_seconds).lines;
    if (client.pid() != pid)
        throw std::runtime_error(fmt::format("the analysis engine ended during the search of {}", fen));
    // A wait that runs out shows as lines that do not end in a bestmove, so the last line decides.
    // Callers can rely on a complete search.
    if (lines.empty() || !lines.back().starts_with("bestmove"))
        throw std::runtime_error(fmt::format("no bestmove within {} s for {}", options.timeout_seconds, fen));
    return lines;
}

// For callers that must not create a cache: a missing path, a file SQLite cannot read and a
// database without the table each end in a runtime_error that names the path.
Database open_cache_read_only(const std::filesystem::path& cache) {
    if (!std::filesystem::is_regular_file(cache))
        throw std::runtime_error(fmt::format("no analysis cache at '{}'", cache.string()));
    try {
        Database db(cache, Database::Mode::ReadOnly);
        if (!db.query_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'analysis'"))
            throw std::runtime_error(
                fmt::format("'{}' holds no engine analyses (no table 'analysis')", cache.string()));
        return db;
    } catch (const DatabaseError& e) {
        throw std::runtime_error(fmt::format("cannot read the analysis cache '{}': {}", cache.string(), e.what()));
    }
}

// The cached results of the jobs under one budget; returns how many were found.
long read_rows(const Database& db, const std::vector<AnalysisJob>& jobs, const std::string& budget,
               std::map<AnalysisJob, EngineLines>& results) {
    Statement select = db.prepare("SELECT lines_json FROM analysis WHERE fen = ?1 AND searchmove = ?2 AND budget = ?3");
    long found = 0;
    for (const auto& job : jobs) {
        select.bind_text(1, job.fen).bind_text(2, job.searchmove).bind_text(3, budget);
        if (select.step()) {
            // A row that does not decode counts as not found, so run() searches that job again and
            // store_cache() replaces the row.
            if (auto lines = decode_lines(select.column_text(0))) {
                results[job] = std::move(*lines);
                ++found;
            }
        }
        select.reset();
    }
    return found;
}

EngineLines lines_of(const std::vector<uci_client::SearchMove>& moves) {
    // The same moves and evaluations the engine's candidates get: a mate
    // folded into centipawns, the bestmove alone counted as 0.
    EngineLines result;
    // Both vectors grow together: evals[i] belongs to moves[i], and the encoder and the readers
    // below index them in parallel.
    for (const uci_client::SearchMove& found : moves) {
        result.moves.push_back(found.move);
        result.evals.push_back(found.score ? static_cast<int>(uci_client::folded_cp(*found.score)) : 0);
    }
    return result;
}

// The engine's hash and its move-ordering histories would otherwise carry
// the previous search into this one: the same position searched after
// another gives other lines and evaluations at the same node budget.
// Clearing them (16 MB of hash) takes 0.5 to 2 ms, against some 45 ms
// for a search of 20,000 nodes.
void new_game(uci_client::Connection& client, int multipv, const EngineOptions& options) {
    client.send("ucinewgame");
    client.send(fmt::format("setoption name MultiPV value {}", multipv));
    // readyok comes only after the engine has worked through the commands before it, so the next
    // search cannot start on a hash still being cleared.
    client.send("isready");
    if (client.wait_for("readyok", options.timeout_seconds).end != uci_client::WaitEnd::Found)
        throw std::runtime_error(fmt::format("no readyok within {} s after ucinewgame", options.timeout_seconds));
}

EngineLines two_stage_search(uci_client::Connection& client, const AnalysisJob& job, const EngineOptions& options) {
    const chess::Board board = chess::Board::from_fen_or_throw(job.fen);
    const uci_client::SearchPlan& plan = options.plan;
    new_game(client, plan.deep_multipv, options);
    client.send("position fen " + job.fen);
    const auto deep =
        search_lines(client, fmt::format("go nodes {}", plan.deep_nodes(options.nodes)), options, job.fen);
    // The engine is idle here, since search_lines() returned on its bestmove, and UCI allows
    // setoption only then. No ucinewgame is sent between the stages: the wide search starts from
    // what the deep one left in the hash, and the position stays set.
    client.send(fmt::format("setoption name MultiPV value {}", plan.wide_multipv));
    const auto wide =
        search_lines(client, fmt::format("go nodes {}", plan.wide_nodes(options.nodes)), options, job.fen);
    EngineLines result = lines_of(
        uci_client::merge_stages(uci_client::moves_of_search(board, deep), uci_client::moves_of_search(board, wide)));
    // Taken from the deep stage alone; the wide stage adds moves and evaluations but no history by
    // depth.
    result.best_by_depth = uci_client::best_moves_by_depth(board, deep);
    return result;
}

// A job with a searchmove takes the single search even under a two-stage plan, with the full
// options.nodes, yet its row is stored under the plan's budget key like the others.
EngineLines search(uci_client::Connection& client, const AnalysisJob& job, const EngineOptions& options) {
    if (options.plan.two_stage() && job.searchmove.empty()) return two_stage_search(client, job, options);
    const chess::Board board = chess::Board::from_fen_or_throw(job.fen);
    new_game(client, options.multipv, options);
    client.send("position fen " + job.fen);
    std::string go = fmt::format("go nodes {}", options.nodes);
    // For a played move a2a3 and 20,000 nodes the command is "go nodes 20000 searchmoves a2a3".
    if (!job.searchmove.empty()) go += " searchmoves " + job.searchmove;
    return lines_of(uci_client::moves_of_search(board, search_lines(client, go, options, job.fen)));
}

}  // namespace

// Writes one of two forms. Without moves by depth it is a bare array such as
// [["e2e4",30],["d2d4",25]]; with them, an object holding that array as "lines" beside
// "best_by_depth". decode_lines() must accept both, and the cache merge compares these texts byte
// for byte, so a change of form turns equal results into conflicts.
std::string encode_lines(const EngineLines& lines) {
    // Starts as an array so that a result without moves is written as [], which decode_lines()
    // accepts; a null document would be refused.
    nlohmann::json doc = nlohmann::json::array();
    for (std::size_t i = 0; i < lines.moves.size(); ++i) doc.push_back({lines.moves[i].uci(), lines.evals[i]});
    if (lines.best_by_depth.empty()) return doc.dump();
    nlohmann::json depths = nlohmann::json::array();
    for (const auto move : lines.best_by_depth) depths.push_back(move.uci());
    return nlohmann::json{{"lines", std::move(doc)}, {"best_by_depth", std::move(depths)}}.dump();
}

namespace {

// Appends to `lines` as it goes, so a false return can leave part of the entries behind;
// decode_lines() then drops the whole object. An evaluation must be a JSON integer: 30 passes,
// 30.0 does not.
bool read_moves_and_evals(const nlohmann::json& doc, EngineLines& lines) {
    if (!doc.is_array()) return false;
    for (const auto& entry : doc) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number_integer())
            return false;
        const auto move = chess::Move::from_uci(entry[0].get<std::string>());
        if (!move) return false;
        lines.moves.push_back(*move);
        lines.evals.push_back(entry[1].get<int>());
    }
    return true;
}

// One bad entry refuses the whole list, since a gap would shift the later depths.
bool read_best_by_depth(const nlohmann::json& doc, EngineLines& lines) {
    if (!doc.is_array()) return false;
    for (const auto& entry : doc) {
        const auto move = entry.is_string() ? chess::Move::from_uci(entry.get<std::string>()) : std::nullopt;
        if (!move) return false;
        lines.best_by_depth.push_back(*move);
    }
    return true;
}

}  // namespace

std::optional<EngineLines> decode_lines(std::string_view text) {
    const auto read = read_json<nlohmann::json>(text);
    if (!read.document) return std::nullopt;
    const nlohmann::json& doc = *read.document;
    EngineLines lines;
    if (doc.is_array()) return read_moves_and_evals(doc, lines) ? std::optional(std::move(lines)) : std::nullopt;
    // The member count must be exactly two, so an object with anything further is refused and not
    // read in part.
    if (!doc.is_object() || doc.size() != 2 || !doc.contains("lines") || !doc.contains("best_by_depth"))
        return std::nullopt;
    if (!read_moves_and_evals(doc["lines"], lines) || !read_best_by_depth(doc["best_by_depth"], lines))
        return std::nullopt;
    return lines;
}

std::vector<fitted::CandidateLine> candidate_lines(const EngineLines& lines) {
    std::vector<fitted::CandidateLine> candidates;
    candidates.reserve(lines.moves.size());
    // The marks are worked out for each move from the whole list by depth, which is empty for rows
    // of a single-stage search.
    for (std::size_t i = 0; i < lines.moves.size(); ++i)
        candidates.push_back(
            {lines.moves[i], lines.evals[i], uci_client::iteration_marks(lines.best_by_depth, lines.moves[i])});
    return candidates;
}

// Meant for two passes. Without an analysis, each position where the player moved becomes an
// unrestricted job. With the results of that pass, a job restricted to the played move is added
// where the engine's lines lack it: lines e2e4 and d2d4 and a played a2a3 give one with searchmove
// a2a3. Positions without lines are passed over in the second pass.
void add_jobs(const GameRecord& game, std::vector<AnalysisJob>& jobs, const EngineAnalysis* analysis) {
    for (const Ply& ply : game.plies) {
        if (!game.is_player_move(ply)) continue;
        AnalysisJob job{ply.before.fen(), ""};
        if (analysis != nullptr) {
            const EngineLines* lines = analysis->find(job);
            if (lines == nullptr || std::find(lines->moves.begin(), lines->moves.end(), ply.move) != lines->moves.end())
                continue;
            job.searchmove = ply.move.uci();
        }
        jobs.push_back(std::move(job));
    }
}

AlternativeSource engine_alternatives(const EngineAnalysis& analysis) {
    // Holds a reference: the analysis must outlive the returned function, and results added to it
    // later are seen.
    return [&analysis](const Ply& ply) {
        const std::string fen = ply.before.fen();
        const chess::Move played = ply.move;
        const EngineLines* lines = analysis.find({fen, ""});
        // Without engine lines the choice falls back to the legal moves.
        if (lines == nullptr || lines->moves.empty()) return legal_alternatives(ply);
        Alternatives alt{lines->moves, lines->evals, std::nullopt, static_cast<int>(lines->moves.size())};
        const auto it = std::find(alt.moves.begin(), alt.moves.end(), played);
        if (it != alt.moves.end()) {
            // The played move's evaluation comes from the listed lines if it is among them, else
            // from its own restricted search, whose first line is that move. With neither,
            // played_eval stays empty.
            alt.played_eval = alt.evals[static_cast<std::size_t>(it - alt.moves.begin())];
        } else if (const EngineLines* own = analysis.find({fen, played.uci()}); own != nullptr && !own->evals.empty()) {
            alt.played_eval = own->evals.front();
        }
        return alt;
    };
}

std::string_view cache_schema() { return CACHE_SCHEMA; }

EngineAnalysis::EngineAnalysis(EngineOptions options) : options_(std::move(options)) {}

// With 20,000 nodes, 10 wide lines, 3 deep lines and a share of 0.6 the key is "nodes=20000
// multipv=10 deep=3x0.60 by-depth". Rows are found by this exact text, so any change to it leaves
// the stored rows unread.
std::string EngineAnalysis::budget_key() const {
    // The deep stage's moves by depth came into the rows later: a key of
    // its own keeps rows without them from passing for rows with them.
    if (options_.plan.two_stage())
        return fmt::format("nodes={} multipv={} deep={}x{:.2f} by-depth", options_.nodes, options_.plan.wide_multipv,
                           options_.plan.deep_multipv, options_.plan.deep_share);
    return fmt::format("nodes={} multipv={}", options_.nodes, options_.multipv);
}

// Null when the job was neither loaded nor searched; no search is started. The pointer leads into
// a std::map, so later insertions do not move it.
const EngineLines* EngineAnalysis::find(const AnalysisJob& job) const {
    const auto it = results_.find(job);
    return it == results_.end() ? nullptr : &it->second;
}

// Creates the file and its table when missing, which store_cache() relies on: it inserts without
// creating the table.
void EngineAnalysis::load_cache(const std::vector<AnalysisJob>& jobs) {
    Database db(options_.cache, Database::Mode::ReadWriteCreate);
    db.execute(CACHE_SCHEMA);
    cached_ += read_rows(db, jobs, budget_key(), results_);
}

// Jobs the cache does not hold are no error here; find() returns null for them.
void EngineAnalysis::load(const std::vector<AnalysisJob>& jobs) {
    const Database db = open_cache_read_only(options_.cache);
    cached_ += read_rows(db, jobs, budget_key(), results_);
}

std::vector<std::pair<std::string, long>> cached_budgets(const std::filesystem::path& cache) {
    const Database db = open_cache_read_only(cache);
    // A fitted learning's searches in his games are counted beside those of
    // positions alone, under their own keys ("in-game ...").
    const bool in_game =
        db.query_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'game_lines'").has_value();
    // UNION ALL keeps equal rows apart. A plain UNION would fold each budget's rows into one and
    // every count would be 1. The table is looked for first because preparing a query on a missing
    // one fails.
    Statement select = db.prepare(
        in_game ? "SELECT budget, COUNT(*) FROM (SELECT budget FROM analysis UNION ALL SELECT budget FROM game_lines)"
                  " GROUP BY budget ORDER BY budget"
                : "SELECT budget, COUNT(*) FROM analysis GROUP BY budget ORDER BY budget");
    std::vector<std::pair<std::string, long>> budgets;
    while (select.step()) budgets.emplace_back(select.column_text(0), static_cast<long>(select.column_int(1)));
    return budgets;
}

// One transaction spares a commit per row. An exception before COMMIT closes the connection with
// the transaction open, and SQLite then discards it.
void EngineAnalysis::store_cache(const std::vector<AnalysisJob>& jobs) const {
    Database db(options_.cache, Database::Mode::ReadWriteCreate);
    db.execute("BEGIN");
    Statement insert =
        db.prepare("INSERT OR REPLACE INTO analysis (fen, searchmove, budget, lines_json) VALUES (?1, ?2, ?3, ?4)");
    const std::string budget = budget_key();
    for (const auto& job : jobs) {
        insert.bind_text(1, job.fen).bind_text(2, job.searchmove).bind_text(3, budget);
        // at() throws for a job without a result, so run() puts the lines into results_ before it
        // calls this.
        insert.bind_text(4, encode_lines(results_.at(job)));
        insert.step();
        insert.reset();
    }
    db.execute("COMMIT");
}

std::vector<std::optional<EngineLines>> EngineAnalysis::analyse(const std::vector<AnalysisJob>& jobs,
                                                                const std::function<void(long, long)>& progress) {
    // Sized once and never resized: each worker writes only the slots whose index it drew, so the
    // vector needs no lock. A slot left empty means its search failed or was never begun.
    std::vector<std::optional<EngineLines>> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<long> done{0};
    // Guards `failure` and also keeps the progress calls one at a time.
    std::mutex failure_mutex;
    std::string failure;

    // Nothing derived from std::exception may leave the thread function, as that would end the
    // program; the error is kept as text for run() to throw.
    const auto worker = [&] {
        try {
            uci_client::Connection client(options_.engine);
            client.start(uci_client::Greeting::for_analysis(1, 16, 10));
            if (!client.ready())
                throw std::runtime_error(fmt::format("analysis engine {} did not start", options_.engine.string()));
            // next++ is atomic, so each index goes to one worker, and a faster engine simply draws
            // more jobs.
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                results[i] = search(client, jobs[i], options_);
                const long n = ++done;
                if (progress) {
                    const std::lock_guard lock(failure_mutex);
                    // Called on a worker's thread. The count is raised before the lock is taken,
                    // so a 5 may be reported ahead of a 4.
                    progress(n, static_cast<long>(jobs.size()));
                }
            }
            client.stop();
        } catch (const std::exception& e) {
            const std::lock_guard lock(failure_mutex);
            // The first failure is kept; later ones do not overwrite it.
            if (failure.empty()) failure = e.what();
            next = jobs.size();  // the other workers stop after their current search
        }
    };
    std::vector<std::thread> threads;
    // No more threads than jobs, and at least one: 8 processes for 3 jobs start 3 engines, and a
    // setting of 0 still starts one.
    const int count = std::max(1, std::min<int>(options_.processes, static_cast<int>(jobs.size())));
    for (int i = 0; i < count; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    // All workers have been joined, so the text is read without the lock.
    failure_ = failure;
    return results;
}

void EngineAnalysis::run(const std::vector<AnalysisJob>& jobs, const std::function<void(long, long)>& progress) {
    load_cache(jobs);
    std::vector<AnalysisJob> missing;
    for (const auto& job : jobs)
        if (!results_.contains(job)) missing.push_back(job);
    // When the cache holds every job, no engine is started.
    if (missing.empty()) return;
    std::vector<std::optional<EngineLines>> lines = analyse(missing, progress);
    // Searches that finished are kept even when one failed, so that a run
    // broken off by the engine resumes where it stopped.
    std::vector<AnalysisJob> finished;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (!lines[i]) continue;
        results_[missing[i]] = std::move(*lines[i]);
        finished.push_back(missing[i]);
    }
    analysed_ += static_cast<long>(finished.size());
    store_cache(finished);
    // Comes after store_cache(), so the next run finds the finished searches in the cache and
    // repeats only the others.
    if (finished.size() != missing.size()) throw std::runtime_error(failure_);
}

}  // namespace ostrimel::learn
