// The move decision's own cost: every stage after the analysis engine's
// search (shortcut checks, the database lookups of the book and the
// predictor, style scoring, selection, the plan memory) on ten recorded
// candidates. The clock is set below the verification search's limit, since
// that stage is a second search of the analysis engine. The candidates come from stockfish's MultiPV 10 at a small
// depth when it is installed, else the first ten legal moves with made-up
// evaluations. The personality is a small one written here (an enhanced
// formula, a fixed-harmonics profile, empty tables), and the shipped one.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "chess/board.h"
#include "engine/candidates.h"
#include "engine/style_engine.h"
#include "fitted/fitted_decider.h"
#include "knowledge/personality_layout.h"
#include "platform/child_process.h"
#include "platform/sqlite.h"

namespace {

using namespace ostrimel;
namespace layout = knowledge::layout;
namespace fs = std::filesystem;

constexpr long long CLOCK_MS = 14000;

const char* const POSITIONS[] = {
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9",
    "r2q1rk1/pp1nbppp/2p1pn2/3p4/2PP1B2/2N1PN2/PP3PPP/R2QKB1R w KQ - 2 9",
    "r1bqr1k1/pp1nbppp/2p2n2/3p2B1/3P4/2NBP3/PPQ1NPPP/R3K2R w KQ - 4 11",
    "2rq1rk1/pb1nbppp/1p2pn2/2pp4/2PP4/1P2PNP1/PB1N1PBP/R2Q1RK1 w - - 0 12",
};

fs::path write_personality() {
    const fs::path base = fs::temp_directory_path() / fmt::format("ostrimel-bench-{}", ::getpid());
    const fs::path data = base / layout::DATA_DIR;
    fs::create_directories(data);
    fs::remove(data / layout::DATABASE_FILE);
    Database db(data / layout::DATABASE_FILE, Database::Mode::ReadWriteCreate);
    db.execute(layout::SCHEMA);
    auto insert = db.prepare("INSERT INTO config VALUES (?1, ?2)");
    insert.bind_text(1, layout::doc::ENHANCED_FORMULA);
    insert.bind_text(2, R"({"player_name": "Ostrimel", "positions_analyzed": 500,
            "position_adaptive": {"when_winning_big": 40, "when_winning": 30, "when_equal": 20,
                                  "when_losing": 15, "when_losing_big": 10},
            "harmonics_weights": {"initiative": 0.3, "mobility": 0.2, "king_safety": 0.1}})");
    insert.step();
    std::ofstream(data / layout::fixed_harmonics_file(layout::DEFAULT_PLAYER_KEY))
        << R"({"player": "ostrimel", "harmonic_tendencies_signed": {"initiative": 0.4, "mobility": 0.2,
              "outposts": -0.1, "king_safety": 0.3}})";
    return base;
}

std::vector<engine::MoveCandidate> made_up_candidates(const chess::Board& board) {
    // The first ten legal moves, scored as if the engine had ranked them.
    std::vector<uci_client::SearchMove> moves;
    for (const auto move : board.legal_moves()) {
        if (moves.size() == uci_client::MULTI_PV) break;
        const auto rank = static_cast<long long>(moves.size());
        moves.push_back({move, rank + 1, uci_client::Score::centipawns(40 - 6 * rank)});
    }
    return engine::candidates_from_moves(board, moves);
}

// MultiPV 10 lines of stockfish at depth 10, turned into candidates.
std::vector<engine::MoveCandidate> recorded_candidates(const chess::Board& board) {
    const fs::path stockfish = "/usr/games/stockfish";
    if (!fs::exists(stockfish)) return made_up_candidates(board);
    auto sf = ChildProcess::spawn(stockfish);
    sf.write_line("uci");
    sf.write_line("setoption name MultiPV value 10");
    sf.write_line("position fen " + board.fen());
    sf.write_line("go depth 10");
    std::vector<std::string> lines;
    for (auto r = sf.read_line(std::chrono::seconds(30)); r.status == ChildProcess::ReadStatus::Line;
         r = sf.read_line(std::chrono::seconds(30))) {
        lines.push_back(r.line);
        if (r.line.rfind("bestmove", 0) == 0) break;
    }
    sf.write_line("quit");
    sf.wait_for(std::chrono::seconds(2));
    auto candidates = engine::candidates_from_lines(board, lines);
    return candidates.size() == 10 ? candidates : made_up_candidates(board);
}

decision::DecisionRequest request_for(const chess::Board& board) {
    decision::DecisionRequest request;
    request.board = board;
    request.clock_ms = CLOCK_MS;
    return request;
}

// The decision's lines as a replay hands them out.
engine::CandidateSource lines(const std::vector<engine::MoveCandidate>& candidates) {
    return
        [&candidates](const decision::DecisionRequest&, const uci_client::SearchPlan&, const decision::InfoCallback&) {
            return engine::CandidateSearch{candidates, {}};
        };
}

struct Setup {
    fs::path base = write_personality();
    std::unique_ptr<engine::StyleEngine> engine;
    std::vector<std::pair<chess::Board, std::vector<engine::MoveCandidate>>> cases;

    Setup() {
        engine::StyleEngineOptions options;
        options.base_dir = base;
        options.engine_path = base / "none";
        engine = std::make_unique<engine::StyleEngine>(options);
        for (const char* fen : POSITIONS) {
            auto board = chess::Board::from_fen_or_throw(fen);
            cases.emplace_back(board, recorded_candidates(board));
            // Show that the style stages are what is measured.
            std::string last;
            engine->decide_with(request_for(board), lines(cases.back().second),
                                [&](const std::string& l) { last = l; });
            std::fprintf(stderr, "%s -> %s\n", fen, last.c_str());
        }
    }
    ~Setup() {
        engine.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_DecisionTenCandidates(benchmark::State& state) {
    auto& s = setup();
    const auto& [board, candidates] = s.cases[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.engine->decide_with(request_for(board), lines(candidates)));
        s.engine->new_game();
    }
    state.SetLabel(fmt::format("{} candidates, {}", candidates.size(), board.fen()));
}
BENCHMARK(BM_DecisionTenCandidates)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The personality the engine ships (data/ beside the build tree's engine),
// as a player meets it: the fitted choice when it is fitted, else the
// hand-set stages. Decisions a second on one core is the replay's speed.
struct Shipped {
    std::unique_ptr<engine::StyleEngine> engine;
    Shipped() {
        std::error_code error;
        const fs::path build = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path();
        if (error || !fs::exists(build / layout::DATA_DIR / layout::DATABASE_FILE)) return;
        engine::StyleEngineOptions options;
        options.base_dir = build;
        options.engine_path = build / "none";
        engine = std::make_unique<engine::StyleEngine>(options);
    }
};

void BM_ShippedPersonalityDecision(benchmark::State& state) {
    static Shipped shipped;
    if (!shipped.engine) {
        state.SkipWithError("no data/ beside the build tree's engine");
        return;
    }
    auto& s = setup();
    for (auto _ : state) {
        for (const auto& [board, candidates] : s.cases) {
            auto request = request_for(board);
            request.go.nodes = 20000;
            benchmark::DoNotOptimize(shipped.engine->decide_with(request, lines(candidates)));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(s.cases.size()));
    state.SetLabel(dynamic_cast<const fitted::FittedDecider*>(&shipped.engine->decider()) ? "fitted" : "hand-set");
}
BENCHMARK(BM_ShippedPersonalityDecision)->Unit(benchmark::kMicrosecond);

void BM_BookAndPredictorLookups(benchmark::State& state) {
    auto& s = setup();
    const auto& board = s.cases[0].first;
    for (auto _ : state) benchmark::DoNotOptimize(s.engine->decider().book_move(request_for(board)));
}
BENCHMARK(BM_BookAndPredictorLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
