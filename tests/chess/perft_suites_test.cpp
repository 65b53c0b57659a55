// Perft over the known suites, and the inputs that must be rejected or
// normalised without harm.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chess/perft.h"
#include "support/test_support.h"

namespace ostrimel::chess {
namespace {

// Depths whose counts stay under this are checked here; deeper ones belong
// to the benchmark.
constexpr std::uint64_t SUITE_NODE_LIMIT = 2'000'000;
// Lower than the other limit because this suite holds thousands of positions. The limit applies to
// one count at a time, not to the sum over a run.
constexpr std::uint64_t RANDOM_NODE_LIMIT = 100'000;

// One position with its known counts, kept in file order. check_counts relies on that order
// running from shallow to deep.
struct PerftEntry {
    std::string id;
    std::string fen;
    std::vector<std::pair<int, std::uint64_t>> counts;  // depth, nodes
};

// "id", "epd" (four FEN fields) and "perft DEPTH NODES" lines.
std::vector<PerftEntry> read_perft_file(const std::filesystem::path& path) {
    // An "id" line opens a new entry and the lines after it fill the last one opened. "epd" and
    // "perft" lines before the first "id" are dropped, since back() needs an entry to exist.
    std::vector<PerftEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "id") {
            entries.emplace_back();
            words >> entries.back().id;
        } else if (word == "epd" && !entries.empty()) {
            // std::ws eats the blank after the keyword, and getline then takes the rest of the
            // line with its inner spaces. The file gives no move counters, so " 0 1" completes the
            // six FEN fields.
            std::getline(words >> std::ws, entries.back().fen);
            entries.back().fen += " 0 1";
        } else if (word == "perft" && !entries.empty()) {
            int depth = 0;
            std::uint64_t nodes = 0;
            words >> depth >> nodes;
            entries.back().counts.emplace_back(depth, nodes);
        }
    }
    return entries;
}

// "FEN ;D1 20 ;D2 400 ..." lines.
std::vector<PerftEntry> read_epd_suite(const std::filesystem::path& path) {
    std::vector<PerftEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        PerftEntry e;
        // Cuts the blanks before the first semicolon: in "FEN ;D1 20" the semicolon is at 4, the
        // last non-blank at 2, so three characters are kept.
        e.fen = line.substr(0, line.find_last_not_of(' ', semicolon - 1) + 1);
        // The text starts at the semicolon itself, so the first part is empty, fails the
        // extraction below and adds nothing.
        std::istringstream rest(line.substr(semicolon));
        std::string part;
        while (std::getline(rest, part, ';')) {
            std::istringstream words(part);
            std::string depth;
            std::uint64_t nodes = 0;
            // "D1 20 " gives depth "D1" and nodes 20, stored as (1, 20). The size test keeps
            // std::stoi from getting an empty string, on which it would throw.
            if (words >> depth >> nodes && depth.size() >= 2 && depth[0] == 'D')
                e.counts.emplace_back(std::stoi(depth.substr(1)), nodes);
        }
        // This format has no id, so the FEN names the position in failure messages.
        e.id = e.fen;
        entries.push_back(e);
    }
    return entries;
}

// Returns how many depths were compared, for the printed totals. A refused FEN is a test failure
// here and returns 0, so a caller that accepts refusals has to parse the position first.
int check_counts(const PerftEntry& e, std::uint64_t limit) {
    const FenParse parsed = Board::from_fen(e.fen);
    EXPECT_TRUE(parsed) << e.id << ": " << parsed.error;
    if (!parsed) return 0;
    // The same board serves each depth in turn, so perft must leave it as it found it.
    Board b = *parsed.board;
    int checked = 0;
    for (const auto& [depth, nodes] : e.counts) {
        // Stops at the first count over the limit instead of skipping it, which is right only
        // while counts grow with depth. The start position's 20, 400, 8,902 and 197,281 under a
        // limit of 100,000 give three checks.
        if (nodes > limit) break;
        EXPECT_EQ(perft(b, depth), nodes) << e.id << " depth " << depth << " " << e.fen;
        ++checked;
    }
    return checked;
}

TEST(PerftSuites, StandardSuiteMatchesKnownCounts) {
    OSTRIMEL_REQUIRE_SHARED(path, "suites/perft/perftsuite.epd");
    const auto entries = read_epd_suite(path);
    // Without this floor, an empty or misread file would leave the loop nothing to do and the test
    // would pass.
    ASSERT_GT(entries.size(), 100u);
    int checked = 0;
    for (const auto& e : entries) checked += check_counts(e, SUITE_NODE_LIMIT);
    std::cout << "perftsuite: " << entries.size() << " positions, " << checked << " depth counts checked\n";
}

TEST(PerftSuites, RandomPositionsMatchKnownCounts) {
    OSTRIMEL_REQUIRE_SHARED(path, "suites/perft/python-chess-random.perft");
    const auto entries = read_perft_file(path);
    ASSERT_GT(entries.size(), 6000u);
    int checked = 0;
    for (const auto& e : entries) checked += check_counts(e, RANDOM_NODE_LIMIT);
    std::cout << "random perft: " << entries.size() << " positions, " << checked << " depth counts checked\n";
}

// Positions with impossible castling or en-passant rights: each is either
// refused with a reason or read with the impossible rights dropped, and a
// read position whose rights stood is counted like the file says.
TEST(PerftSuites, TrickyPositionsAreRefusedOrNormalised) {
    OSTRIMEL_REQUIRE_SHARED(path, "suites/perft/python-chess-tricky.perft");
    const auto entries = read_perft_file(path);
    ASSERT_GT(entries.size(), 10u);
    int refused = 0;
    int normalised = 0;
    int counted = 0;
    for (const auto& e : entries) {
        // Parsed here and not left to check_counts, because a refusal is an accepted outcome in
        // this test as long as it gives a reason.
        const FenParse parsed = Board::from_fen(e.fen);
        if (!parsed) {
            EXPECT_FALSE(parsed.error.empty());
            std::cout << "  refused " << e.id << ": " << parsed.error << "\n";
            ++refused;
            continue;
        }
        Board b = *parsed.board;
        // Picks a FEN field counted from zero by reading n + 1 words and keeping the last: 2 is
        // castling, 3 is en passant.
        const auto field = [](const std::string& fen, int n) {
            std::istringstream words(fen);
            std::string w;
            for (int i = 0; i <= n; ++i) words >> w;
            return w;
        };
        // Castling as given vs as kept; en passant as given vs the square kept.
        const bool castling_kept = field(b.fen(), 2) == field(e.fen, 2);
        const std::string given_ep = field(e.fen, 3);
        // A given "-" must leave no square set, and a given square must be the very one kept. The
        // && tests the optional before it is dereferenced.
        const bool ep_kept =
            given_ep == "-" ? !b.ep_square() : (b.ep_square() && square_name(*b.ep_square()) == given_ep);
        // Runs before the normalised positions leave the loop, so a board whose rights were
        // dropped also has to survive move generation.
        EXPECT_NO_THROW(perft(b, 2)) << e.id;
        // The file's counts belong to the position as written, so a board with changed rights is
        // not compared with them.
        if (!castling_kept || !ep_kept) {
            std::cout << "  normalised " << e.id << ": " << e.fen << " -> " << b.fen() << "\n";
            ++normalised;
            continue;
        }
        counted += check_counts(e, SUITE_NODE_LIMIT);
    }
    std::cout << "tricky: " << entries.size() << " positions, " << refused << " refused, " << normalised
              << " normalised, " << counted << " depth counts checked\n";
}

// Odd inputs collected by fuzzing other libraries: never a crash, and the
// verdicts a reader expects.
TEST(FenInput, EdgeFilesAreReadOrRefusedWithAReason) {
    OSTRIMEL_REQUIRE_SHARED(dir, "suites/fen-edge");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string text = testing::read_file(entry.path());
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // Blank lines go through as well: each line must give either a board or an error text.
            const FenParse parsed = Board::from_fen(line);
            if (parsed) {
                // The written FEN is compared with itself after another reading, not with the
                // input line, because reading may have normalised that line.
                EXPECT_EQ(Board::from_fen_or_throw(parsed.board->fen()).fen(), parsed.board->fen());
                Board b = *parsed.board;
                EXPECT_NO_THROW(perft(b, 2));
            } else {
                EXPECT_FALSE(parsed.error.empty()) << line;
            }
        }
        ++files;
    }
    EXPECT_GT(files, 5);
    // These verdicts are fixed here and do not depend on the files above. The second row has no
    // white king, the third carries an extra "3+3" field, and the fourth has a bracketed piece
    // list after the board.
    const std::pair<const char*, bool> verdicts[] = {
        {"8/8/8/8/8/8/8/8 w - - 0 1", false},  // no kings
        {"rnbqkb1r/p1p1nppp/2Pp4/3P1PP1/PPPPPP1P/PPP1PPPP/PPPPPPPP/PPPPPPPP w kq - 1 6", false},
        {"r1b2rk1/ppp2p1p/4p1p1/4Bn2/1b2N3/3B4/PPP3PP/R2Q1R1K b - - 3+3 0 15", false},
        {"r4rk1/p2bppbp/6p1/2qpP3/5P2/2NBPQPp/PPP4P/R1B3K1[NNNrp] b - - 39 20", false},
        {"1Q6/p3R3/6rp/P1K2k2/8/8/6pP/8 w - - 0 46", true},
    };
    for (const auto& [fen, ok] : verdicts) EXPECT_EQ(Board::from_fen(fen).board.has_value(), ok) << fen;
}

}  // namespace
}  // namespace ostrimel::chess
