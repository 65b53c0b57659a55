// Perft speed, ours against the analysis engine's "go perft" on the same
// positions in the same run. Both count leaves by move-list size at depth 1.
// Prints nodes per second of each and their ratio; not a pass/fail test.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chess/perft.h"
#include "platform/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrimel::chess;

struct Position {
    const char* name;
    const char* fen;
    int depth;
};

constexpr Position POSITIONS[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5},
    {"endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 6},
    {"promotions", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5},
    {"talkchess", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5},
    {"edwards", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 5},
};

// The analysis engine as a child process; only what perft needs.
class Engine {
public:
    // A failed spawn leaves process_ empty instead of throwing, and ready() then returns false, so
    // the program can go on with our figures alone.
    explicit Engine(const char* program) {
        try {
            process_.emplace(ostrimel::ChildProcess::spawn(program));
        } catch (const std::exception&) {
        }
    }
    // Asks the child to quit, gives it 100 ms and then kills it. A failed write is swallowed
    // because an exception must not leave a destructor, and the wait and kill still follow.
    ~Engine() {
        if (!process_) return;
        try {
            process_->write_line("quit");
        } catch (const std::exception&) {
        }
        if (!process_->wait_for(std::chrono::milliseconds(100))) process_->kill();
    }
    // The object owns one child process; a copy would end the same child a second time.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Must return true before perft() is called, since only this method checks that a process
    // exists. Lines before "readyok", such as a greeting, are read and dropped.
    bool ready() {
        if (!process_) return false;
        send("isready");
        std::string line;
        while (read_line(line)) {
            if (line == "readyok") return true;
        }
        return false;
    }
    // Leaf count reported by "go perft", or 0 when the engine fails.
    std::uint64_t perft(const std::string& fen, int depth) {
        send("position fen " + fen);
        send("go perft " + std::to_string(depth));
        std::string line;
        // The engine lists a count for each root move first; those lines are skipped until the
        // total arrives.
        while (read_line(line)) {
            // The prefix is 16 characters long, so "Nodes searched: 4865609" leaves "4865609" to
            // convert.
            if (line.rfind("Nodes searched: ", 0) == 0) return std::stoull(line.substr(16));
        }
        return 0;
    }

private:
    // A write error is not reported here; it shows up when the following read brings no line.
    void send(const std::string& line) {
        try {
            process_->write_line(line);
        } catch (const std::exception&) {
        }
    }
    // A timeout or closed output counts as false, which ends the callers' loops. The five minutes
    // apply to each line, not to a whole perft.
    bool read_line(std::string& line) {
        auto r = process_->read_line(std::chrono::minutes(5));
        line = std::move(r.line);
        return r.status == ostrimel::ChildProcess::ReadStatus::Line;
    }

    std::optional<ostrimel::ChildProcess> process_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Nanoseconds per call of the members that positional code calls most,
// averaged over the benchmark positions.
template <class Call>
double nanoseconds_per_call(Call call) {
    constexpr int ROUNDS = 200'000;
    std::vector<Board> boards;
    for (const auto& p : POSITIONS) boards.push_back(Board::from_fen_or_throw(p.fen));
    std::uint64_t sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        for (Board& b : boards) sink += static_cast<std::uint64_t>(call(b));
    }
    // With six positions this divides by 1.2 million calls, so a run of 0.6 seconds gives 500 ns.
    const double ns = seconds_since(start) * 1e9 / (ROUNDS * static_cast<double>(boards.size()));
    if (sink == 42) fmt::print(" ");  // keeps the calls from being optimised away
    return ns;
}

void print_call_costs() {
    fmt::print("\nns per call (mean over the positions above)\n");
    fmt::print("  legal_moves      {:8.1f}\n", nanoseconds_per_call([](Board& b) { return b.legal_moves().size(); }));
    fmt::print("  legal_move_count {:8.1f}\n", nanoseconds_per_call([](Board& b) { return b.legal_move_count(); }));
    // Both lambdas generate the legal moves, so subtracting the second time leaves push and pop:
    // 140 ns less 90 ns would print 50. Taking move 0 needs a position with a legal move.
    fmt::print("  push + pop       {:8.1f}\n",
               nanoseconds_per_call([](Board& b) {
                   const Move m = b.legal_moves()[0];
                   b.push(m);
                   b.pop();
                   return m.raw();
               }) - nanoseconds_per_call([](Board& b) { return b.legal_moves()[0].raw(); }));
    // Includes generating the move list once; nothing is subtracted here.
    fmt::print("  gives_check x all{:8.1f}\n", nanoseconds_per_call([](Board& b) {
                   int n = 0;
                   for (Move m : b.legal_moves()) n += b.gives_check(m);
                   return n;
               }));
    // The figure covers all 64 squares together. XOR folds each result into the return value, so
    // no call can be left out.
    fmt::print("  attacks x 64     {:8.1f}\n", nanoseconds_per_call([](Board& b) {
                   Bitboard all = 0;
                   for (int s = 0; s < 64; ++s) all ^= b.attacks(square_at(s));
                   return all;
               }));
    fmt::print("  attackers x 64   {:8.1f}\n", nanoseconds_per_call([](Board& b) {
                   Bitboard all = 0;
                   for (int s = 0; s < 64; ++s) all ^= b.attackers(Color::White, square_at(s));
                   return all;
               }));
    // Switching the turn twice restores the side to move, so the next round starts from the same
    // position.
    fmt::print("  set_turn x 2     {:8.1f}\n", nanoseconds_per_call([](Board& b) {
                   b.set_turn(~b.turn());
                   b.set_turn(~b.turn());
                   return b.hash();
               }));
}

}  // namespace

int main() {
    const char* program = "/usr/games/stockfish";
    const bool have_engine = std::filesystem::exists(program);
    Engine engine(have_engine ? program : "/bin/false");
    const bool engine_ok = have_engine && engine.ready();
    if (!engine_ok) fmt::print("stockfish not available: only our figures\n");

    fmt::print("{:<11} {:>5} {:>12} {:>14} {:>14} {:>7}\n", "position", "depth", "nodes", "ours n/s", "stockfish n/s",
               "ratio");
    std::uint64_t all_nodes = 0;
    double ours_total = 0;
    double theirs_total = 0;
    for (const auto& p : POSITIONS) {
        Board board = Board::from_fen_or_throw(p.fen);
        auto start = Clock::now();
        const std::uint64_t nodes = perft(board, p.depth);
        const double ours = seconds_since(start);
        double theirs = 0;
        if (engine_ok) {
            start = Clock::now();
            // This time also includes sending the commands and reading the output through the
            // pipe.
            const std::uint64_t their_nodes = engine.perft(p.fen, p.depth);
            theirs = seconds_since(start);
            // A mismatch is printed and the run goes on; both rates are still computed from our
            // count.
            if (their_nodes != nodes) fmt::print("  count differs: ours {} stockfish {}\n", nodes, their_nodes);
        }
        all_nodes += nodes;
        ours_total += ours;
        theirs_total += theirs;
        // With equal node counts the ratio of rates is the inverse ratio of times: 2 seconds for
        // theirs and 1 for ours gives 2.00. Without an engine both columns show 0.
        fmt::print("{:<11} {:>5} {:>12} {:>14.0f} {:>14.0f} {:>7.2f}\n", p.name, p.depth, nodes, nodes / ours,
                   engine_ok ? nodes / theirs : 0.0, engine_ok ? theirs / ours : 0.0);
    }
    // Computed from summed nodes and times, not as a mean of the rows, so positions that take
    // longer weigh more.
    fmt::print("{:<11} {:>5} {:>12} {:>14.0f} {:>14.0f} {:>7.2f}\n", "total", "", all_nodes, all_nodes / ours_total,
               engine_ok ? all_nodes / theirs_total : 0.0, engine_ok ? theirs_total / ours_total : 0.0);
    fmt::print("ratio = our rate / stockfish's rate (goal: at least 0.5)\n");
    print_call_costs();
    return 0;
}
