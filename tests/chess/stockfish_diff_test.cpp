// Differential check against the analysis engine's own move generator: the
// per-move "go perft 2" split on positions reached by seeded random play.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>

#include "chess/perft.h"
#include "platform/child_process.h"
#include "support/test_support.h"

namespace ostrimel::chess {
namespace {

// stockfish as a child process, just enough for perft.
class EnginePipe {
public:
    explicit EnginePipe(const std::filesystem::path& program) : process_(ChildProcess::spawn(program)) {}
    ~EnginePipe() {
        // A failed write must not leave the destructor as an exception, which would end the whole
        // test program; writing to an engine that has already died is one way to get there.
        try {
            process_.write_line("quit");
        } catch (const std::exception&) {
        }
        // An engine that does not react to the quit gets 200 ms before it is killed, so tear-down
        // does not wait on a stuck process.
        if (!process_.wait_for(std::chrono::milliseconds(200))) process_.kill();
    }

    void send(const std::string& line) { process_.write_line(line); }
    // False stands for every outcome but a whole line, such as 30 seconds without one. The text is
    // moved out in either case, so a caller must test the result before it uses the line.
    bool read_line(std::string& line) {
        auto r = process_.read_line(std::chrono::seconds(30));
        line = std::move(r.line);
        return r.status == ChildProcess::ReadStatus::Line;
    }

    // Per-move split of "go perft DEPTH" on the position.
    std::map<std::string, std::uint64_t> perft_split(const std::string& fen, int depth) {
        send("position fen " + fen);
        send("go perft " + std::to_string(depth));
        std::map<std::string, std::uint64_t> split;
        std::string line;
        while (read_line(line)) {
            if (line.rfind("Nodes searched", 0) == 0) break;
            const auto colon = line.find(": ");
            // A split line reads "e2e4: 20", with the colon at index 4, or "a7a8q: 4" with it at
            // index 5 for a promotion. A colon anywhere else marks other output, which must not
            // reach stoull, since that throws on text without a number.
            if (colon != std::string::npos && colon >= 4 && colon <= 5)
                split[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
        }
        return split;
    }

private:
    ChildProcess process_;
};

// Plays random legal games from the starting position and samples them until enough FENs are
// collected. The standard fixes the mt19937 sequence but not the distributions, so a seed is sure
// to repeat its positions only with the same standard library.
std::vector<std::string> random_play_positions(int wanted, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> fens;
    while (static_cast<int>(fens.size()) < wanted) {
        Board b;
        const int length = std::uniform_int_distribution<int>(10, 160)(random);
        for (int ply = 0; ply < length && static_cast<int>(fens.size()) < wanted; ++ply) {
            const MoveList moves = b.legal_moves();
            if (moves.empty()) break;
            b.push(moves[std::uniform_int_distribution<int>(0, moves.size() - 1)(random)]);
            // Sampled after the push, so plies 0, 3 and 6 give the positions after 1, 4 and 7
            // half-moves. The odd step lets both sides appear to move.
            if (ply % 3 == 0) fens.push_back(b.fen());
        }
    }
    return fens;
}

TEST(StockfishDifferential, PerftTwoSplitsAgreeOnRandomPositions) {
    OSTRIMEL_REQUIRE_STOCKFISH(program);
    EnginePipe engine(program);
    engine.send("uci");
    std::string line;
    // Skips whatever the engine prints before uciok. The loop also ends when a read fails; the
    // assertion after it tells the two apart.
    while (engine.read_line(line) && line != "uciok") {
    }
    ASSERT_EQ(line, "uciok");

    auto fens = random_play_positions(2000, 20261214);
    // The standard suite adds castling, promotion and en-passant corners
    // that random play seldom reaches.
    if (const auto suite = testing::shared_data("suites/perft/perftsuite.epd")) {
        std::istringstream lines(testing::read_file(*suite));
        std::string line;
        while (std::getline(lines, line)) {
            const auto parsed = Board::from_fen(line.substr(0, line.find(';')));
            // A suite line whose FEN does not parse is left out. The FEN is written anew by the
            // board, so both generators get the same text.
            if (parsed) fens.push_back(parsed.board->fen());
        }
    }
    int compared = 0;
    for (const auto& fen : fens) {
        Board b = Board::from_fen_or_throw(fen);
        std::map<std::string, std::uint64_t> ours;
        // Keyed by UCI text, the two maps compare without regard to generation order, and a
        // missing or extra move fails just like a wrong count.
        for (const auto& [move, nodes] : perft_divide(b, 2)) ours[move.uci()] = nodes;
        const auto theirs = engine.perft_split(fen, 2);
        ASSERT_EQ(ours, theirs) << fen;
        ++compared;
    }
    std::cout << "compared the perft 2 split of " << compared << " positions with stockfish\n";
    EXPECT_GE(compared, 1000);
}

}  // namespace
}  // namespace ostrimel::chess
