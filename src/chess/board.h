// The chess position with its move history: FEN in and out, legal moves,
// make and take back, SAN and UCI text, game-end and draw-claim tests.
//
// Contracts:
// - A Board is a value. Copies carry the whole move history (root position
//   and recorded moves), so a copy can take moves back like the original.
// - push() expects a legal move (or a pseudo-legal one in tests that know
//   what they do); pop() takes back the last push()/push_null().
// - Not thread safe; use one Board per thread.
//
// Legal move order (it decides fallback moves, so it is part of the
// contract): moves are grouped by the moving piece's from-square in
// ascending order (a1, b1, ..., h8); within one from-square by destination
// square in ascending order; promotions to one destination in the order
// queen, rook, bishop, knight. Castling is the king's move to g1/c1 (g8/c8)
// and sorts with the king's other moves by destination.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/bitboard.h"
#include "chess/types.h"

namespace ostrimel::chess {

inline constexpr std::string_view STARTING_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Castling rights as flags.
enum CastlingRight : std::uint8_t {
    WHITE_KINGSIDE = 1,
    WHITE_QUEENSIDE = 2,
    BLACK_KINGSIDE = 4,
    BLACK_QUEENSIDE = 8,
};

// Fixed-capacity list of moves; no allocation.
class MoveList {
public:
    static constexpr int CAPACITY = 256;

    void push_back(Move m) { moves_[static_cast<std::size_t>(size_++)] = m; }
    int size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Move operator[](int i) const { return moves_[static_cast<std::size_t>(i)]; }
    const Move* begin() const { return moves_.data(); }
    const Move* end() const { return moves_.data() + size_; }
    bool contains(Move m) const;
    void clear() { size_ = 0; }

private:
    std::array<Move, CAPACITY> moves_{};
    int size_ = 0;
};

// Why a move text was refused.
enum class MoveError : std::uint8_t {
    None,
    Invalid,    // not a move in that notation at all
    Illegal,    // well-formed, but no legal move matches
    Ambiguous,  // SAN only: several legal moves match
};

struct MoveParse {
    std::optional<Move> move;
    MoveError error = MoveError::None;
    std::string message;  // says what is wrong when move is empty

    explicit operator bool() const { return move.has_value(); }
};

struct FenParse;

class Board {
public:
    // The standard start position.
    Board();

    // Four to six fields separated by blanks: without the counters the
    // halfmove clock is 0 and the move number 1, and counters out of range
    // are held to 0..1,000,000 and 1..1,000,000. Castling rights whose king
    // or rook is not on its home square are dropped; an en-passant square
    // that no double pawn step can have produced is dropped. Everything else
    // that is malformed (fields missing or extra, bad placement, two kings
    // of one colour, pawns on the first or last rank, the side not to move
    // in check, counters that are no numbers) is rejected with a message.
    static FenParse from_fen(std::string_view fen);
    // Throws std::invalid_argument with the parse error; for code and tests
    // that hold a known-good FEN.
    static Board from_fen_or_throw(std::string_view fen);

    // Six fields; the en-passant field only when a legal en-passant capture
    // exists; castling rights only where king and rook stand at home.
    std::string fen() const;
    // Field 1 alone: the piece placement.
    std::string board_fen() const;

    // --- Pieces -----------------------------------------------------------
    std::optional<Piece> piece_at(Square s) const;
    PieceType piece_type_at(Square s) const;  // None when empty
    std::optional<Color> color_at(Square s) const;
    Bitboard pieces(PieceType t, Color c) const;
    Bitboard pieces(PieceType t) const;  // both colours
    Bitboard occupied() const;
    Bitboard occupied_co(Color c) const;
    std::optional<Square> king(Color c) const;

    // --- State ------------------------------------------------------------
    Color turn() const;
    // Changes only the side to move (castling rights and en-passant square
    // stay), without touching the history.
    void set_turn(Color c);
    std::uint8_t castling_rights() const;  // CastlingRight flags
    bool has_castling_right(CastlingRight r) const;
    // The square skipped by the last double pawn step, whether or not a
    // capture there is legal.
    std::optional<Square> ep_square() const;
    // The en-passant square only when the side to move can legally capture there.
    std::optional<Square> legal_ep_square() const;
    int halfmove_clock() const;
    int fullmove_number() const;
    int piece_count() const;  // occupied squares, kings and pawns included

    // --- Attacks ----------------------------------------------------------
    // Squares attacked by the piece on s (empty when s is empty); pinned
    // pieces still attack.
    Bitboard attacks(Square s) const;
    // Pieces of colour c attacking s, king and pinned pieces included.
    Bitboard attackers(Color c, Square s) const;
    bool is_attacked_by(Color c, Square s) const;
    Bitboard checkers() const;  // enemy pieces giving check to the side to move
    bool is_check() const;
    // Whether the piece of colour c on s is pinned to its own king.
    bool is_pinned(Color c, Square s) const;
    // The line (king to pinner) the pinned piece may move along; all squares
    // when it is not pinned.
    Bitboard pin_mask(Color c, Square s) const;

    // --- Moves ------------------------------------------------------------
    MoveList legal_moves() const;
    bool has_legal_moves() const;
    bool is_legal(Move m) const;
    // The position after `m`, or no value when `m` is not legal here.
    std::optional<Board> after(Move m) const;
    bool is_capture(Move m) const;  // en passant included
    bool is_en_passant(Move m) const;
    bool is_castling(Move m) const;
    bool is_kingside_castling(Move m) const;
    bool is_queenside_castling(Move m) const;
    bool is_zeroing(Move m) const;  // capture or pawn move
    bool gives_check(Move m) const;

    void push(Move m);  // the null move is push_null()
    void push_null();   // passes the turn; clears the en-passant square
    Move pop();         // takes back the last move; returns it
    const std::vector<Move>& move_stack() const;
    Board root() const;  // the position before the recorded moves, no history

    // --- Notation ---------------------------------------------------------
    // UCI text against this position; castling as e1g1.
    MoveParse parse_uci(std::string_view text) const;
    // SAN with disambiguation, "x", "=Q", "+" and "#"; "--" for the null
    // move. Throws std::invalid_argument for a move that is not legal.
    std::string san(Move m) const;
    // Accepts what real PGN files contain: O-O / 0-0, a missing or extra
    // +/#, promotions with or without "=", annotation marks (!, ?) after it,
    // long algebraic moves (e2e4, e2-e4, Ng1-f3; castling as e1g1) and "--"
    // for the null move.
    MoveParse parse_san(std::string_view text) const;
    // Convenience for code that holds known-good text: throw
    // std::invalid_argument when the move does not parse or is illegal.
    Move push_san(std::string_view text);
    Move push_uci(std::string_view text);

    // --- Game end and draws -----------------------------------------------
    bool is_checkmate() const;
    bool is_stalemate() const;
    bool is_insufficient_material() const;
    bool is_seventyfive_moves() const;
    bool is_fivefold_repetition() const;
    // Checkmate, stalemate, insufficient material, seventy-five-move rule or
    // fivefold repetition; no claims.
    bool is_game_over() const;
    // How many times the current position has occurred, counting back to
    // the last irreversible move (capture, pawn move, loss of castling
    // rights, or a move made while an en-passant capture was possible);
    // same placement, side to move, castling rights and en-passant
    // possibility. At least 1.
    int repetition_count() const;
    bool is_repetition(int count = 3) const { return repetition_count() >= count; }
    // Halfmove clock at 100, or at 99 with a legal move that is neither a
    // capture nor a pawn move; in both cases only while the game goes on
    // (no claim against a checkmate or stalemate).
    bool can_claim_fifty_moves() const;
    // The position occurred three times, or a legal move leads to a
    // position that has already occurred twice.
    bool can_claim_threefold_repetition() const;
    bool can_claim_draw() const;

    // --- Other ------------------------------------------------------------
    // Ranks flipped, colours swapped, castling rights and en-passant square
    // mirrored, side to move swapped. No history.
    Board mirror() const;
    // Internal Zobrist key of placement, side, castling rights and legal
    // en-passant square; equal positions have equal keys.
    std::uint64_t hash() const;

    friend bool operator==(const Board& a, const Board& b);  // same position, history ignored

    // --- Counting ---------------------------------------------------------
    // Number of legal moves, without building the list (perft leaves).
    int legal_move_count() const;

private:
    friend struct FenReader;

    struct Empty {};
    explicit Board(Empty) {}

    // What push() changed, for pop(); key is the position's key before the move.
    struct Undo {
        std::uint64_t key;
        int halfmove;
        int fullmove;
        Color turn;
        std::int8_t ep;
        std::uint8_t castling;
        std::uint8_t captured;  // piece code, 0 when none
        bool ep_hashed;
        bool irreversible;  // starts a new window for the occurrence count
    };

    static constexpr std::uint8_t piece_code(Color c, PieceType t) {
        return static_cast<std::uint8_t>((index_of(c) << 3) | index_of(t));
    }
    static constexpr PieceType code_type(std::uint8_t code) { return static_cast<PieceType>(code & 7); }
    static constexpr Color code_color(std::uint8_t code) { return static_cast<Color>(code >> 3); }

    // The en-passant square when it lies where the side to move can capture
    // onto it (a board whose side was set by hand may hold the other's); -1 otherwise.
    int ep_for_side_to_move() const {
        return ep_ >= 0 && rank_of(square_at(ep_)) == (turn_ == Color::White ? 5 : 2) ? ep_ : -1;
    }
    void clear();
    void put_piece(std::uint8_t code, Square s);
    void remove_piece(Square s);
    void move_piece(Square from, Square to);
    void recompute_key();
    // Whether the side to move can capture en passant on ep_ without
    // exposing its king.
    bool ep_capture_is_legal() const;
    void refresh_ep_hash();
    Bitboard attackers_with(Color c, Square s, Bitboard occupied) const;
    Bitboard pinned_pieces(Color c) const;
    Bitboard castling_targets(Bitboard occupied) const;
    // The position without its history, for look-ahead in const members.
    Board without_history() const;
    template <class Sink>
    void generate(Sink& sink) const;

    std::array<Bitboard, 7> by_type_{};  // index 0 unused
    std::array<Bitboard, 2> by_color_{};
    std::array<std::uint8_t, 64> mailbox_{};
    Color turn_ = Color::White;
    std::uint8_t castling_ = 0;
    std::int8_t ep_ = -1;
    bool ep_hashed_ = false;  // ep_ is in the key: a legal capture exists
    int halfmove_ = 0;
    int fullmove_ = 1;
    std::uint64_t key_ = 0;
    std::vector<Move> moves_;
    std::vector<Undo> undo_;
};

struct FenParse {
    std::optional<Board> board;
    std::string error;  // says what is wrong when board is empty

    explicit operator bool() const { return board.has_value(); }
};

}  // namespace ostrimel::chess
