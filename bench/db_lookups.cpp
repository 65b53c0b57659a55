// The per-move lookups of the personality database on tables of a million
// rows each, carrying the indexes docs/database.md requires, side by side
// with the same lookups forced to scan the table (NOT INDEXED). The rows are
// generated; the file lives in the temporary directory and is removed at exit.
// OSTRIMEL_BENCH_ROWS overrides the row count.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "knowledge/personality_db.h"

namespace {

using namespace ostrimel;
using knowledge::PlanKey;

// Parsed in base 10. The override must come to at least 1, because random_row takes a remainder by
// the row count.
std::size_t row_count() {
    const char* text = std::getenv("OSTRIMEL_BENCH_ROWS");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 1'000'000;
}

// FEN-like keys of realistic length, distinct per row.
std::string placement(std::size_t i) {
    // The low 24 bits of i become six hex digits and the next 16 bits four more, so keys stay
    // distinct up to 2^40 rows. Row 1,000,000 is 0xF4240 and ends in "PP0f4240/R2QKB0000". A
    // repeated key would break the primary keys of opening_book and player_moves.
    return fmt::format("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP{:06x}/R2QKB{:04x}", i & 0xFFFFFF, (i >> 24) & 0xFFFF);
}
std::string four_field(std::size_t i) { return placement(i) + " b KQ -"; }
std::string fen_hash(std::size_t i) { return placement(i) + "_b_KQ_-"; }
// About 20 rows share a structure, 50 a pawn hash; seven labels.
std::string structure_hash(std::size_t i) { return fmt::format("a2b2c{}d4e3f2g2h2_g{}", i / 20 % 7, i / 140); }
// Each block of 50 rows gets its own pair of numbers. For row 400, 400 / 50 is 8, 8 % 7 is 1 and
// 400 / 350 is 1, which gives "a2b2c1d4e3f2g2h1".
std::string pawn_hash(std::size_t i) { return fmt::format("a2b2c{}d4e3f2g2h{}", i / 50 % 7, i / 350); }
// Rows take these in turn by i % 7, so with a million rows each label matches about 143,000 of
// them, far more than either hash does.
const char* const LABELS[] = {"open",        "open_center", "closed_center", "dynamic_center",
                              "semi_open_d", "semi_open",   "mixed"};

// Owns the generated file for the life of the process. The keys are pure functions of the row
// number, so a benchmark finds a stored row by computing its key again from a number below rows().
class BenchDatabase {
public:
    // The process id keeps two runs at the same time off each other's file. build() writes through
    // a local Database that is gone when it returns, and only then is the file opened the way the
    // lookups use it.
    BenchDatabase() : path_(std::filesystem::temp_directory_path() / fmt::format("bench_ostrimel_{}.db", ::getpid())) {
        build();
        db_.emplace(knowledge::open_personality_database(path_));
    }
    // The connection is dropped before its files are deleted. SQLite may leave the -wal and -shm
    // files beside the main one, and remove() does not treat a missing name as an error.
    ~BenchDatabase() {
        db_.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix);
    }
    const Database& db() const { return *db_; }
    std::size_t rows() const { return rows_; }

private:
    void build() {
        Database db(path_, Database::Mode::ReadWriteCreate);
        // Without a journal or syncs a crash would ruin the file, which is acceptable for rows
        // that can be generated again. The closing BEGIN puts all the inserts in one transaction,
        // which spares a commit per row.
        db.execute(R"sql(
            PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
            CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);
            CREATE TABLE metadata (key TEXT PRIMARY KEY, value);
            CREATE TABLE opening_book (fen TEXT PRIMARY KEY, moves_json TEXT NOT NULL);
            CREATE TABLE player_moves (fen_hash TEXT PRIMARY KEY, moves_json TEXT NOT NULL);
            CREATE TABLE strategic_plans (id INTEGER PRIMARY KEY, structure_hash TEXT NOT NULL,
                pawn_hash TEXT NOT NULL, pawn_structure TEXT NOT NULL, plan_json TEXT NOT NULL);
            BEGIN;)sql");
        Statement book = db.prepare("INSERT INTO opening_book VALUES (?, ?)");
        Statement moves = db.prepare("INSERT INTO player_moves VALUES (?, ?)");
        Statement plans = db.prepare(
            "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES (?, ?, ?, ?)");
        // Row i of every table is made from the same i.
        for (std::size_t i = 0; i < rows_; ++i) {
            book.bind_text(1, four_field(i)).bind_text(2, R"({"e4": 12, "d4": 7, "Nf3": 2})").step();
            // A statement that has been stepped must be reset before SQLite accepts new bindings
            // for it.
            book.reset();
            moves.bind_text(1, fen_hash(i)).bind_text(2, R"([{"move_san": "Nf3", "frequency": 3}])").step();
            moves.reset();
            plans.bind_text(1, structure_hash(i)).bind_text(2, pawn_hash(i)).bind_text(3, LABELS[i % 7]);
            // The doubled braces are fmt's escape for the literal braces of the JSON; only the
            // single pair takes i.
            plans.bind_text(
                4, fmt::format(
                       R"({{"name": "plan {}", "themes": [{{"theme": "minority_attack"}}], "success_rate": 0.6}})", i));
            plans.step();
            plans.reset();
        }
        // Building the indexes once over the full table is cheaper than updating them at each
        // insert. The other two tables need none here, since SQLite indexes a TEXT PRIMARY KEY
        // itself. ANALYZE then gives the query planner its statistics.
        db.execute(R"sql(
            COMMIT;
            CREATE INDEX idx_strategic_plans_structure_hash ON strategic_plans (structure_hash);
            CREATE INDEX idx_strategic_plans_pawn_hash ON strategic_plans (pawn_hash);
            CREATE INDEX idx_strategic_plans_pawn_structure ON strategic_plans (pawn_structure);
            ANALYZE;)sql");
    }

    // Members are initialized in the order of declaration, so the row count and the path are set
    // before the constructor's body calls build().
    std::size_t rows_ = row_count();
    std::filesystem::path path_;
    // Optional so that it can stay empty while build() runs and be closed early in the destructor.
    std::optional<Database> db_;
};

// Built on the first call and destroyed at normal exit, which is what removes the file.
const BenchDatabase& bench_db() {
    static const BenchDatabase instance;
    return instance;
}

std::size_t random_row(std::mt19937_64& rng) { return rng() % bench_db().rows(); }

// The key is formatted inside the timed loop, so its small cost is part of the result.
void BM_opening_book_hit(benchmark::State& state) {
    std::mt19937_64 rng(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(knowledge::lookup_opening_book(bench_db().db(), four_field(random_row(rng))));
}
// The usual case past the opening: the four-field key and then the full FEN both miss.
void BM_opening_book_miss_twice(benchmark::State& state) {
    // Every generated key starts with "r1bq1rk1", so neither of these can match.
    for (auto _ : state) {
        benchmark::DoNotOptimize(knowledge::lookup_opening_book(bench_db().db(), "8/8/8/8/8/8/8/8 w - -"));
        benchmark::DoNotOptimize(knowledge::lookup_opening_book(bench_db().db(), "8/8/8/8/8/8/8/8 w - - 0 40"));
    }
}
void BM_player_moves_hit(benchmark::State& state) {
    std::mt19937_64 rng(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(knowledge::lookup_player_moves(bench_db().db(), fen_hash(random_row(rng))));
}
// Shared body of the three plan benchmarks.
void BM_plans(benchmark::State& state, PlanKey key) {
    std::mt19937_64 rng(3);
    std::size_t found = 0;
    for (auto _ : state) {
        const std::size_t i = random_row(rng);
        // The value must come from the same generator build() used for that column, or the lookup
        // would find nothing.
        const std::string value = key == PlanKey::StructureHash ? structure_hash(i)
                                  : key == PlanKey::PawnHash    ? pawn_hash(i)
                                                                : LABELS[i % 7];
        found += knowledge::lookup_strategic_plans(bench_db().db(), key, value).size();
    }
    // The average number of plans returned, which shows that the keys do match. The casts keep the
    // fraction: 2,050 plans in 100 lookups give 20.5.
    state.counters["rows_per_lookup"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
void BM_plans_structure_hash(benchmark::State& state) { BM_plans(state, PlanKey::StructureHash); }
void BM_plans_pawn_hash(benchmark::State& state) { BM_plans(state, PlanKey::PawnHash); }
void BM_plans_pawn_structure(benchmark::State& state) { BM_plans(state, PlanKey::PawnStructure); }

// Peers: the same statements forced to scan, as a file without the indexes would.
void BM_player_moves_hit_without_index(benchmark::State& state) {
    // The same seed as BM_player_moves_hit, so both draw the same sequence of rows.
    std::mt19937_64 rng(2);
    for (auto _ : state) {
        // NOT INDEXED also rules out the index SQLite makes for the primary key. Preparing the
        // statement is part of the timed work.
        Statement stmt = bench_db().db().prepare("SELECT moves_json FROM player_moves NOT INDEXED WHERE fen_hash = ?");
        stmt.bind_text(1, fen_hash(random_row(rng)));
        // The key is unique, so one step is enough; the scan stops at the match, on average
        // halfway through the table.
        benchmark::DoNotOptimize(stmt.step());
    }
}
void BM_plans_structure_hash_without_index(benchmark::State& state) {
    std::mt19937_64 rng(3);
    for (auto _ : state) {
        // About 20 rows match, so the limit of 100 is not reached and the scan runs to the end of
        // the table.
        Statement stmt = bench_db().db().prepare(
            "SELECT plan_json FROM strategic_plans NOT INDEXED WHERE structure_hash = ? LIMIT 100");
        stmt.bind_text(1, structure_hash(random_row(rng)));
        while (stmt.step()) benchmark::DoNotOptimize(stmt.column_text(0));
    }
}

BENCHMARK(BM_opening_book_hit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_opening_book_miss_twice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_player_moves_hit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plans_structure_hash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plans_pawn_hash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plans_pawn_structure)->Unit(benchmark::kMicrosecond);
// The iteration count is fixed at five because each pass scans a table, which would make the
// library's own search for a count slow.
BENCHMARK(BM_player_moves_hit_without_index)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_plans_structure_hash_without_index)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built before timing starts, so that no benchmark pays for it.
    const auto start = std::chrono::steady_clock::now();
    // This first call to bench_db() does the building; later calls return the finished object.
    const std::size_t rows = bench_db().rows();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print("database of {} rows per table built in {:.1f} s\n", rows, took.count());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
