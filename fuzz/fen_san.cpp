// libFuzzer target: FEN reading and SAN/UCI move text on arbitrary bytes.
// Input: a FEN line, then move texts separated by blanks or newlines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chess/board.h"
#include "chess/pgn.h"

#include <sstream>

namespace {

using namespace ostrimel::chess;

// Walks the tokens on its own copy of the board, so the caller's position stays as it was. A token
// that gives no playable move is skipped, and the limit of 64 counts moves played, not tokens
// read.
void play_texts(Board board, std::string_view texts) {
    std::size_t i = 0;
    int plies = 0;
    while (i < texts.size() && plies < 64) {
        const std::size_t end = texts.find_first_of(" \n", i);
        const std::string_view token =
            texts.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // Two separators in a row give an empty token, which is parsed like the others: "e4", two
        // blanks, "e5" reads as "e4", "", "e5".
        i = end == std::string_view::npos ? texts.size() : end + 1;
        (void)board.parse_uci(token);
        const MoveParse parsed = board.parse_san(token);
        if (!parsed || parsed.move->is_null()) continue;
        if (!board.is_legal(*parsed.move)) std::abort();
        const std::string san = board.san(*parsed.move);
        // The SAN must read back to the same move, and this has to happen before the push, since
        // SAN only has meaning in the position it was written for.
        const MoveParse back = board.parse_san(san);
        if (!back || *back.move != *parsed.move) std::abort();
        board.push(*parsed.move);
        ++plies;
        (void)board.is_game_over();
        (void)board.can_claim_draw();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view fen = input.substr(0, newline);
    // Without a newline the whole input is the FEN. The test is needed because npos + 1 wraps to 0
    // and would hand the input over again as moves.
    const std::string_view rest = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

    const FenParse parsed = Board::from_fen(fen);
    if (parsed) {
        const Board& board = *parsed.board;
        // Compares two written FENs, not the input text, so the reader may accept a spelling that
        // the writer does not reproduce.
        const FenParse again = Board::from_fen(board.fen());
        if (!again || again.board->fen() != board.fen()) std::abort();
        for (Move m : board.legal_moves()) (void)board.san(m);
        play_texts(board, rest);
    } else if (parsed.error.empty()) {
        std::abort();
    }
    // The whole input is also played from the start position, so move parsing is reached even when
    // the FEN is refused.
    play_texts(Board(), input);

    std::istringstream stream{std::string(input)};
    PgnReader reader(stream);
    for (int games = 0; games < 16 && reader.next(); ++games) {
    }
    return 0;
}
