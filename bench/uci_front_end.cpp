// The UCI front end as a GUI meets it: the built build/ostrimel_uci started
// as a child process. Figures: launch to "readyok", and one position + go
// round trip to its bestmove (no style engine yet, so that is the dispatch
// alone).
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/child_process.h"

namespace {

using namespace std::chrono_literals;
using ostrimel::ChildProcess;

// build/bench/bench_uci_front_end -> build/ostrimel_uci
std::filesystem::path engine_path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ostrimel_uci";
}

std::string read_until(ChildProcess& engine, const std::string& prefix) {
    for (;;) {
        const auto r = engine.read_line(10s);
        if (r.status != ChildProcess::ReadStatus::Line) throw std::runtime_error("engine did not answer " + prefix);
        if (r.line.rfind(prefix, 0) == 0) return r.line;
    }
}

void BM_LaunchToReadyok(benchmark::State& state) {
    const auto path = engine_path();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto engine = ChildProcess::spawn(path);
        engine.write_line("isready");
        read_until(engine, "readyok");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        engine.write_line("quit");
        engine.wait_for(5s);
    }
}
BENCHMARK(BM_LaunchToReadyok)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GoRoundTrip(benchmark::State& state) {
    auto engine = ChildProcess::spawn(engine_path());
    engine.write_line("isready");
    read_until(engine, "readyok");
    for (auto _ : state) {
        engine.write_line("position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6");
        engine.write_line("go wtime 60000 btime 60000");
        benchmark::DoNotOptimize(read_until(engine, "bestmove"));
    }
    engine.write_line("quit");
    engine.wait_for(5s);
}
BENCHMARK(BM_GoRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
