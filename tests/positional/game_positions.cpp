/*
 * Turns a folder of PGN files into a flat list of boards for property tests. Files are sorted,
 * games are read from each up to the sample's limit, and every game is replayed on its own board,
 * which is copied into the shared output at regular intervals.
 */
#include "game_positions.h"

#include <algorithm>
#include <fstream>

#include "chess/pgn.h"

namespace ostrimel::testing {

namespace {

void replay(const chess::PgnGame& game, int stride, std::vector<chess::Board>& out) {
    chess::Board board;
    if (const auto fen = game.starting_fen()) {
        const chess::FenParse parsed = chess::Board::from_fen(*fen);
        // A game with an unreadable starting FEN adds nothing.
        if (!parsed) return;
        board = *parsed.board;
    }
    int ply = 0;
    for (const std::string& san : game.moves) {
        const chess::MoveParse parsed = board.parse_san(san);
        if (!parsed) return;
        board.push(*parsed.move);
        // With stride 4 the boards after plies 4, 8 and 12 are kept; the starting position never
        // is.
        if (++ply % stride == 0) out.push_back(board);
    }
}

}  // namespace

std::vector<chess::Board> sample_game_positions(const std::filesystem::path& dir, const GameSample& sample) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".pgn") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<chess::Board> out;
    for (const auto& file : files) {
        std::ifstream in(file);
        chess::PgnReader reader(in);
        for (std::size_t games = 0; games < sample.games_per_file; ++games) {
            const std::optional<chess::PgnGame> game = reader.next();
            if (!game) break;
            replay(*game, sample.stride, out);
        }
    }
    return out;
}

}  // namespace ostrimel::testing
