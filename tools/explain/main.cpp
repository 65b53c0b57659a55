// ostrimel_explain "FEN" [UCI_MOVE ...]
//
// Shows what the positional analysis sees in a position, for people who
// build and check personalities: the harmonics record (default weights),
// the position's labels, and for each move (each played from the given
// position, not one after another) its attributes and primary type.
// Output is one "key value" line per item; numbers carry full precision.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "chess/board.h"
#include "positional/classifiers.h"
#include "positional/harmonics.h"

namespace {

using namespace ostrimel;

void print_position(const chess::Board& board) {
    const positional::HarmonicsRecord record = positional::HarmonicsEngine().analyze(board);
    for (const auto& [key, value] : record.entries()) fmt::print("{} {}\n", key, value);
    fmt::print("turn {}\n", record.turn());
    fmt::print("game_phase {}\n", positional::to_string(positional::get_game_phase(board)));
    fmt::print("pawn_structure_class {}\n", positional::to_string(positional::get_pawn_structure(board)));
    fmt::print("white_king_safety {}\n",
               positional::to_string(positional::evaluate_king_safety(board, chess::Color::White)));
    fmt::print("black_king_safety {}\n",
               positional::to_string(positional::evaluate_king_safety(board, chess::Color::Black)));
    fmt::print("situation_key {}\n", positional::make_situation_key(board));
}

void print_move(const chess::Board& board, chess::Move move) {
    fmt::print("move {} san {} attributes {} primary {}\n", move.uci(), board.san(move),
               fmt::join(positional::classify_move_attributes(board, move), ","),
               positional::classify_move_primary_type(board, move));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Prints the harmonics record and the classifier labels of a position, and the attributes and "
        "primary type of each given move (each played from that position)."};
    std::string fen;
    std::vector<std::string> move_texts;
    app.add_option("fen", fen, "The position, six FEN fields in one argument")->required();
    app.add_option("moves", move_texts, "Legal moves of the side to move, in UCI notation (e2e4, e7e8q)");
    CLI11_PARSE(app, argc, argv);

    const chess::FenParse parsed = chess::Board::from_fen(fen);
    if (!parsed) {
        fmt::print(stderr, "error: invalid FEN '{}': {}\n", fen, parsed.error);
        return 2;
    }
    const chess::Board& board = *parsed.board;

    std::vector<chess::Move> moves;
    for (const std::string& text : move_texts) {
        const chess::MoveParse move = board.parse_uci(text);
        if (!move) {
            fmt::print(stderr, "error: move '{}': {}\n", text, move.message);
            return 2;
        }
        moves.push_back(*move.move);
    }

    print_position(board);
    for (chess::Move move : moves) print_move(board, move);
    return 0;
}
