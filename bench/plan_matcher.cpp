// find_applicable_plans against a strategic_plans table of 100,000 plans:
// the cost of one call per move decision for the three ways a lookup ends
// (the structure key finds enough plans; it falls through the pawn key to
// the structure label), with the table indexed on each
// looked-up column, and the worst case once more without indexes.
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "chess/board.h"
#include "knowledge/personality_db.h"
#include "knowledge/plan_matcher.h"
#include "platform/sqlite.h"

namespace {

using namespace ostrimel;
using knowledge::Json;

constexpr int PLAN_ROWS = 100'000;
constexpr std::array<std::string_view, 7> LABELS = {"open",        "open_center", "closed_center", "dynamic_center",
                                                    "semi_open_d", "semi_open",   "mixed"};
constexpr std::array<std::string_view, 10> THEMES = {
    "passed_pawn_advance", "passed_pawn_creation", "outpost_occupation", "king_attack", "minority_attack",
    "trade_down",          "pawn_storm",           "blockade",           "prophylaxis", "centralization"};

// A middlegame position after 1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 Nbd7.
constexpr std::string_view POSITION = "r1bq1rk1/pppnbppp/4pn2/3p2B1/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 2 7";

// A plan record of the size the learning step writes: a few themes with
// squares, trigger conditions, opponent context and a collaboration.
std::string random_plan(std::mt19937_64& rng, int id) {
    std::uniform_int_distribution<int> pick(0, 9), square(0, 63), pieces(10, 32);
    Json themes = Json::array();
    for (int i = 0; i < 3; ++i)
        themes.push_back(
            {{"theme", THEMES[static_cast<std::size_t>(pick(rng))]},
             {"squares",
              {chess::square_name(chess::square_at(square(rng))), chess::square_name(chess::square_at(square(rng)))}},
             {"primary_piece", 1 + pick(rng) % 6}});
    const Json plan = {
        {"name", fmt::format("plan_{}", id)},
        {"themes", themes},
        {"trigger_conditions", {{"mobility_ratio", 0.6 + pick(rng) * 0.1}, {"piece_count", pieces(rng)}}},
        {"success_rating", pick(rng) / 10.0},
        {"plan_outcome", pick(rng) < 5 ? "win" : (pick(rng) < 7 ? "draw" : "loss")},
        {"piece_count_at_start", pieces(rng)},
        {"opponent_context",
         {{"weaknesses", {"isolated_pawn", "weak_king"}},
          {"king_side", "kingside"},
          {"has_bishop_pair", pick(rng) < 5},
          {"has_fianchetto", pick(rng) < 2}}},
        {"eval_gain", pick(rng) * 30 - 90},
        {"achievement_move", "Nxe5"},
        {"achievement", "piece_activity"},
        {"collaborations",
         {{{"convergence_squares", {"e5", "f7"}},
           {"pieces", Json::array({Json::array({"knight", "attacker"}), Json::array({"queen", "support"})})}}}},
    };
    return plan.dump();
}

// Black pawn squares (ranks 5 to 7) and king of a random structure, as the
// keys are written. Few enough shapes that keys repeat, as real ones do.
std::pair<std::string, std::string> random_keys(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> rank(4, 6), coin(0, 3), king(0, 3);
    std::string pawns;
    for (int file = 0; file < 8; ++file)
        if (coin(rng) != 0) pawns += fmt::format("{}{}", chess::file_char(file), 1 + rank(rng));
    static constexpr std::array<std::string_view, 4> KINGS = {"g8", "h8", "c8", "e8"};
    return {pawns + "_" + std::string(KINGS[static_cast<std::size_t>(king(rng))]), pawns};
}

struct PlanTable {
    std::filesystem::path path;
    Database db;
};

// A later position of that game with a black pawn on c4, which no random
// structure holds: its structure key finds nothing, its pawn key 2 plans,
// its label (closed_center) thousands.
constexpr std::string_view FALL_THROUGH = "r1bq1r1k/pp1nbpp1/4pn1p/3p2B1/2pP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9";

// 100,000 random plans, plus rows under the keys of POSITION and of its
// variants for the three cases.
PlanTable build_table(bool indexed) {
    const auto path =
        std::filesystem::temp_directory_path() / fmt::format("ostrimel_bench_plans_{}_{}.db", indexed, ::getpid());
    std::filesystem::remove(path);
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute("PRAGMA synchronous=OFF");
    db.execute(
        "CREATE TABLE strategic_plans (id INTEGER PRIMARY KEY, structure_hash TEXT, pawn_hash TEXT, pawn_structure "
        "TEXT, plan_json TEXT)");
    if (indexed)
        db.execute(
            "CREATE INDEX plans_structure ON strategic_plans(structure_hash);"
            "CREATE INDEX plans_pawns ON strategic_plans(pawn_hash);"
            "CREATE INDEX plans_label ON strategic_plans(pawn_structure);");

    const chess::Board board = chess::Board::from_fen_or_throw(POSITION);
    // 120 rows under the structure key of POSITION.
    const std::string hot = knowledge::structure_hash(board, chess::Color::Black);
    const std::string hot_pawns = knowledge::pawn_hash(board, chess::Color::Black);
    std::mt19937_64 rng(20240601);
    std::uniform_int_distribution<int> label(0, 6);

    db.execute("BEGIN");
    Statement insert = db.prepare(
        "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES (?, ?, ?, ?)");
    auto add = [&](const std::string& structure, const std::string& pawns, std::string_view lbl, int id) {
        insert.bind_text(1, structure).bind_text(2, pawns).bind_text(3, lbl).bind_text(4, random_plan(rng, id));
        insert.step();
        insert.reset();
    };
    int id = 0;
    for (; id < 120; ++id) add(hot, hot_pawns, "mixed", id);
    const std::string warm_pawns =
        knowledge::pawn_hash(chess::Board::from_fen_or_throw(FALL_THROUGH), chess::Color::Black);
    for (; id < 122; ++id) add(warm_pawns + "_g8", warm_pawns, "closed_center", id);
    while (id < PLAN_ROWS) {
        const auto [structure, pawns] = random_keys(rng);
        add(structure, pawns, LABELS[static_cast<std::size_t>(label(rng))], id++);
    }
    db.execute("COMMIT");
    return PlanTable{path, std::move(db)};
}

PlanTable& table(bool indexed) {
    static PlanTable with_indexes = build_table(true);
    if (indexed) return with_indexes;
    static PlanTable without_indexes = build_table(false);
    return without_indexes;
}

chess::Board position_for(std::string_view fen) { return chess::Board::from_fen_or_throw(fen); }

void run(benchmark::State& state, const chess::Board& board, bool indexed) {
    const knowledge::PlanMatcher matcher(table(indexed).db);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto plans = matcher.find_applicable_plans(board, chess::Color::White, 20, 35);
        found = plans.size();
        benchmark::DoNotOptimize(plans.data());
    }
    state.counters["plans_returned"] = static_cast<double>(found);
    state.SetLabel(knowledge::PlanMatcher::analyze_pawn_structure(board));
}

// The structure key alone finds 120 rows (read up to the limit of 100).
void BM_StructureKeyFinds100(benchmark::State& state) { run(state, position_for(POSITION), true); }

// The structure key finds nothing, the pawn key 2 plans, the label 50 rows.
void BM_ThreeQueries(benchmark::State& state) { run(state, position_for(FALL_THROUGH), state.range(0) != 0); }

void BM_ActiveThemes(benchmark::State& state) {
    const chess::Board board = position_for(POSITION);
    for (auto _ : state)
        benchmark::DoNotOptimize(knowledge::PlanMatcher::get_active_themes(board, chess::Color::White));
}

void BM_TriggerFeatures(benchmark::State& state) {
    const chess::Board board = position_for(POSITION);
    for (auto _ : state) benchmark::DoNotOptimize(knowledge::PlanMatcher::compute_trigger_features(board));
}

BENCHMARK(BM_StructureKeyFinds100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeQueries)->Arg(1)->ArgName("indexed")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeQueries)->Arg(0)->ArgName("indexed")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActiveThemes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerFeatures)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const bool indexed : {true, false}) std::filesystem::remove(table(indexed).path);
    return 0;
}
