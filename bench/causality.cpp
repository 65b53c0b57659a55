// Causality scoring of the first five candidates of a real middlegame
// position (Corzo - Capablanca, Havana 1901, after 15.Nd2, Black to move),
// with the candidates taken from the analysis engine's MultiPV 5 when
// stockfish is installed. Also the parts the score is made of, and the plan
// memory's continuation moves with three plans held.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "chess/board.h"
#include "plans/plan_memory.h"
#include "platform/child_process.h"
#include "positional/causality_matcher.h"

namespace {

using namespace ostrimel;
using chess::Board;
using chess::Move;

constexpr const char* GAME =
    "e4 e5 Nf3 Nc6 Nc3 Nf6 Bb5 Bb4 O-O O-O d3 d6 Bg5 Ne7 Ne2 Ng6 c3 Ba5 Ng3 h6 Bxf6 Qxf6 Nh5 Qe7 "
    "h3 c6 Bc4 Be6 Nd2";

const char* const THEMES[] = {
    "file_control",         "rook_lift",          "doubled_rooks", "passed_pawn_advance", "passed_pawn_creation",
    "pawn_storm",           "outpost_occupation", "king_attack",   "battery_formation",   "minority_attack",
    "piece_harmony",        "centralization",     "prophylaxis",   "knight_maneuver",     "piece_regrouping",
    "color_complex_attack", "space_advantage",    "blockade",
};

Board middlegame() {
    Board board;
    std::string san;
    for (const char* p = GAME;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!san.empty()) board.push_san(san);
            san.clear();
            if (*p == '\0') break;
        } else {
            san += *p;
        }
    }
    // The search works on a board made from the FEN alone, without history.
    return Board::from_fen_or_throw(board.fen());
}

// A dense link document over the whole vocabulary: every theme leads to
// every other, lifts 1.3 to 3.0, so the chain search has the most to walk.
std::string link_document() {
    std::string links;
    const int n = static_cast<int>(std::size(THEMES));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (i == j) continue;
            const double lift = 1.3 + ((i * 7 + j * 3) % 18) * 0.1;
            links += fmt::format(R"({}{{"prerequisite": "{}", "enables": "{}", "lift": {:.1f}, "occurrences": {}}})",
                                 links.empty() ? "" : ",", THEMES[i], THEMES[j], lift, 10 + i + j);
        }
    }
    return R"({"causal_links": [)" + links + R"(], "theme_counts": {"file_control": 1}})";
}

// The first five MultiPV moves of stockfish at depth 12; the first five
// legal moves when it is not installed.
std::vector<Move> candidates(const Board& board) {
    const std::filesystem::path stockfish = "/usr/games/stockfish";
    std::vector<Move> moves(5);
    int found = 0;
    if (std::filesystem::exists(stockfish)) {
        auto engine = ChildProcess::spawn(stockfish);
        engine.write_line("setoption name MultiPV value 5");
        engine.write_line("position fen " + board.fen());
        engine.write_line("go depth 12");
        for (;;) {
            const auto r = engine.read_line(std::chrono::seconds(30));
            if (r.status != ChildProcess::ReadStatus::Line || r.line.starts_with("bestmove")) break;
            const auto multipv = r.line.find(" multipv ");
            const auto pv = r.line.find(" pv ");
            if (!r.line.starts_with("info depth 12 ") || multipv == std::string::npos || pv == std::string::npos)
                continue;
            const int rank = std::stoi(r.line.substr(multipv + 9));
            const auto move = board.parse_uci(r.line.substr(pv + 4, r.line.find(' ', pv + 4) - pv - 4));
            if (rank >= 1 && rank <= 5 && move) {
                moves[static_cast<std::size_t>(rank - 1)] = *move.move;
                found = std::max(found, rank);
            }
        }
        engine.write_line("quit");
        engine.wait_for(std::chrono::seconds(2));
    }
    if (found < 5) {
        std::fprintf(stderr, "stockfish not available: using the first five legal moves\n");
        const auto legal = board.legal_moves();
        for (int i = 0; i < 5; ++i) moves[static_cast<std::size_t>(i)] = legal[i];
    }
    return moves;
}

struct Fixture {
    Board board = middlegame();
    positional::CausalityMatcher matcher = *positional::CausalityMatcher::from_json_string("ostrimel", link_document());
    std::vector<Move> moves = candidates(board);
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// What the candidate scoring does: board and move only, themes and chains
// recomputed for every candidate.
void BM_ScoreFirstFive(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        for (Move m : f.moves) benchmark::DoNotOptimize(f.matcher.score_move_causality(f.board, m));
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ScoreFirstFive)->Unit(benchmark::kMicrosecond);

// The same with the position's themes and chains computed once.
void BM_ScoreFirstFiveSharedChains(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        const auto active = f.matcher.detect_position_themes(f.board);
        const auto targets = f.matcher.find_chain_targets(active);
        for (Move m : f.moves) benchmark::DoNotOptimize(f.matcher.score_move_causality(f.board, m, &active, &targets));
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ScoreFirstFiveSharedChains)->Unit(benchmark::kMicrosecond);

void BM_DetectPositionThemes(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.matcher.detect_position_themes(f.board));
}
BENCHMARK(BM_DetectPositionThemes)->Unit(benchmark::kMicrosecond);

void BM_FindChainTargets(benchmark::State& state) {
    const auto& f = fixture();
    const auto active = f.matcher.detect_position_themes(f.board);
    for (auto _ : state) benchmark::DoNotOptimize(f.matcher.find_chain_targets(active));
}
BENCHMARK(BM_FindChainTargets)->Unit(benchmark::kMicrosecond);

void BM_DetectMoveThemesFirstFive(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        for (Move m : f.moves) benchmark::DoNotOptimize(f.matcher.detect_move_themes(f.board, m));
    }
}
BENCHMARK(BM_DetectMoveThemesFirstFive)->Unit(benchmark::kMicrosecond);

// Three plans whose generators try every legal move on a copy.
void BM_PlanContinuations(benchmark::State& state) {
    const auto& f = fixture();
    plans::PlanMemory memory;
    memory.activate_plan("attack", "king_attack", f.board);
    memory.activate_plan("hold", "blockade", f.board, chess::square_bb(chess::Square::E4));
    memory.activate_plan("push", "passed_pawn_advance", f.board);
    const auto legal = f.board.legal_moves();
    for (auto _ : state) benchmark::DoNotOptimize(memory.get_continuation_moves(f.board, legal));
}
BENCHMARK(BM_PlanContinuations)->Unit(benchmark::kMicrosecond);

void print_setup() {
    const auto& f = fixture();
    std::string list;
    for (Move m : f.moves) list += f.board.san(m) + " ";
    std::fprintf(stderr, "position %s\ncandidates %s\nlinks %zu\n", f.board.fen().c_str(), list.c_str(),
                 f.matcher.causal_links().size());
    const auto active = f.matcher.detect_position_themes(f.board);
    const auto targets = f.matcher.find_chain_targets(active);
    for (Move m : f.moves) {
        const auto score = f.matcher.score_move_causality(f.board, m, &active, &targets);
        std::fprintf(stderr, "  %-6s boost %.4f %s\n", f.board.san(m).c_str(), score.boost, score.reason.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    print_setup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
