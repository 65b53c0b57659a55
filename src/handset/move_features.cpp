// Judging a candidate by its own features: where the piece lands by the
// player's patterns, the kind of move, how forcing it is, what it does for
// the piece's activity, and whether it breaks opening principles.
#include <cmath>

#include <fmt/format.h>

#include "chess/bitboard.h"
#include "handset/candidate_scoring.h"
#include "platform/log.h"

namespace ostrimel::handset {

namespace {

using chess::Board;
using chess::Color;
using chess::Move;
using chess::PieceType;
using chess::Square;

// The player's tactical sharpness, fixed: the forcing bonus of a balanced
// middlegame grows with how far it exceeds 0.3.
constexpr double TACTICAL_SHARPNESS = 0.55;

// Rank as the piece's own side counts it: 0 is its back rank and 7 the far one, so e7 gives 1 for
// Black and 6 for White.
int relative_rank(Color c, Square s) { return c == Color::White ? chess::rank_of(s) : 7 - chess::rank_of(s); }

// d is the file distance plus the rank distance from the board's midpoint, so it is 1 on the four
// centre squares. White's knight to f3 has d = 1.5 + 1.5 = 3 and earns 0.04; to d5 it has d = 1
// and earns 0.08 + 0.06 = 0.14.
double knight_or_bishop_placement(PieceType type, Color mover, Square to) {
    const int f = chess::file_of(to);
    const int r = chess::rank_of(to);
    const double d = std::abs(3.5 - f) + std::abs(3.5 - r);
    double c = d <= 2 ? 0.08 : d <= 3 ? 0.04 : 0.0;
    // White's ranks 4 to 6, Black's ranks 5 to 3.
    const int advanced = relative_rank(mover, to);
    if (type == PieceType::Knight && advanced >= 3 && advanced <= 5) c += 0.06;
    return c;
}

double rook_placement(const Board& board, Color mover, Square to) {
    double c = relative_rank(mover, to) == 6 ? 0.08 : 0.0;
    // Pawns of both colours count, so a half-open file earns nothing. The board is the one before
    // the move: a pawn captured on `to` still closes the file.
    if ((board.pieces(PieceType::Pawn) & chess::file_bb(chess::file_of(to))) == 0) c += 0.06;
    return c;
}

Square relative_square(Color c, int file, int rank) {
    return chess::make_square(file, c == Color::White ? rank : 7 - rank);
}

// Counts the b, c, f and g home squares, 0 to 4, that hold a knight or bishop of the mover. Which
// of the two stands there is not checked.
int undeveloped_minors(const Board& board, Color mover) {
    const chess::Bitboard minors = board.pieces(PieceType::Knight, mover) | board.pieces(PieceType::Bishop, mover);
    int count = 0;
    for (const int file : {1, 2, 5, 6})
        if (minors & chess::square_bb(relative_square(mover, file, 0))) ++count;
    return count;
}

// Looks at the square alone, on the same four files as undeveloped_minors; the caller has already
// made sure that a minor piece is moving.
bool on_minor_home_square(Color mover, Square s) {
    const int f = chess::file_of(s);
    return relative_rank(mover, s) == 0 && (f == 1 || f == 2 || f == 5 || f == 6);
}

bool centre_pawns_at_home(const Board& board, Color mover) {
    const chess::Bitboard pawns = board.pieces(PieceType::Pawn, mover);
    return (pawns & chess::square_bb(relative_square(mover, 3, 1))) != 0 &&
           (pawns & chess::square_bb(relative_square(mover, 4, 1))) != 0;
}

bool has_any_castling_right(const Board& board, Color c) {
    return c == Color::White
               ? board.has_castling_right(chess::WHITE_KINGSIDE) || board.has_castling_right(chess::WHITE_QUEENSIDE)
               : board.has_castling_right(chess::BLACK_KINGSIDE) || board.has_castling_right(chess::BLACK_QUEENSIDE);
}

// The parts add up: a3 on move 8 with three minors and both centre pawns at home costs 0.3 + 0.2 +
// 0.35 = 0.85, which check_opening_principles then cuts to 0.6.
double pawn_move_penalty(const Board& board, Move move, Color mover, int undeveloped) {
    const int fullmove = board.fullmove_number();
    const int file = chess::file_of(move.from());
    double penalty = 0.0;
    if (fullmove <= 12 && (file <= 1 || file >= 6) && undeveloped > 1) {
        penalty += 0.3;
        if (centre_pawns_at_home(board, mover)) penalty += 0.2;
    }
    const bool rook_pawn = file == 0 || file == 7;
    // A capture also advances one rank, so a rook pawn that captures counts here, while a double
    // step does not.
    const bool one_rank = std::abs(chess::rank_of(move.to()) - chess::rank_of(move.from())) == 1;
    if (fullmove <= 10 && rook_pawn && one_rank && undeveloped >= 2) penalty += 0.35;
    return penalty;
}

}  // namespace

double CandidateScoring::score_piece_placement(const Board& board, Move move, Color /*player*/) const {
    return placement_boost(board, move, matchers_.pattern_matcher.score_move(board, move).first);
}

// The boost is 0.15 for each unit of ratio above 1: a ratio of 2.0 gives 0.15, and the cap is
// reached near 2.67. Because the cut-off is at 1.1, the boost starts at about 0.015 rather than at
// zero.
double CandidateScoring::placement_boost(const Board& board, Move move, double ratio) {
    if (ratio <= 1.1) return 0.0;
    const double boost = std::min(0.25, (ratio - 1.0) * 0.15);
    if (boost > 0.02) log::debug("Piece placement boost: {} +{:.2f} (ratio={:.2f})", board.san(move), boost, ratio);
    return boost;
}

double CandidateScoring::score_forcing_bonus(const Board& board, Move move, int best_eval, int eval_gap) {
    const bool check = board.gives_check(move);
    const bool capture = board.is_capture(move);
    // Check is tested first, so a capture that gives check earns the check rate and not the sum of
    // both.
    auto by_kind = [&](double on_check, double on_capture) { return check ? on_check : capture ? on_capture : 0.0; };
    // The evaluation tests run from the highest down and the first to hold decides, so their order
    // matters. The gap part goes to quiet moves too: at 520 with a gap of 10 a quiet move earns
    // 0.2 and a capture 0.35 + 0.2 = 0.55.
    if (best_eval >= 500) return by_kind(0.5, 0.35) + (eval_gap < 20 ? 0.2 : 0.0);
    if (best_eval >= 300) return by_kind(0.35, 0.2) + (eval_gap < 30 ? 0.1 : 0.0);
    if (best_eval <= -300) return by_kind(0.25, 0.15);
    // Reached only with best_eval between -299 and 299. With the sharpness at 0.55 a check earns
    // 0.05 and a capture 0.0125.
    if (board.fullmove_number() > 12)
        return by_kind(0.2 * (TACTICAL_SHARPNESS - 0.3), 0.05 * (TACTICAL_SHARPNESS - 0.3));
    return 0.0;
}

double CandidateScoring::score_positional_improvement(const Board& board, Move move, Color /*player*/) {
    const auto piece = board.piece_at(move.from());
    if (!piece) return 0.0;
    const Color mover = piece->color;
    const Square to = move.to();

    double bonus = 0.0;
    if (piece->type == PieceType::Knight || piece->type == PieceType::Bishop)
        bonus = knight_or_bishop_placement(piece->type, mover, to);
    else if (piece->type == PieceType::Rook)
        bonus = rook_placement(board, mover, to);

    // Mobility has to be counted from the origin square before the move and from `to` after it,
    // hence the copy below; `board` itself stays as it was.
    const int before = chess::popcount(board.attacks(move.from()));
    Board after = board;
    after.push(move);
    const chess::Bitboard reach = after.attacks(to);
    const int gain = chess::popcount(reach) - before;
    if (gain > 2)
        bonus += 0.06;
    else if (gain > 0)
        bonus += 0.03;

    // Counts enemy men on the squares the piece attacks from `to`, whether or not they are
    // defended.
    const int threats = chess::popcount(reach & after.occupied_co(~mover));
    if (threats >= 3)
        bonus += 0.08;
    else if (threats >= 1)
        bonus += 0.04;
    // As the parts stand the sum is at most 0.14 + 0.06 + 0.08 = 0.28, so the cap matters only if
    // one of them is raised.
    return std::min(0.35, bonus);
}

// Returns the penalty as a positive amount, 0 to 0.6. Development is counted before the move, so a
// minor leaving its home square is still in `undeveloped`.
double CandidateScoring::check_opening_principles(const Board& board, Move move, Color /*player*/) {
    const auto piece = board.piece_at(move.from());
    if (!piece) return 0.0;
    const Color mover = piece->color;
    const int fullmove = board.fullmove_number();
    const int undeveloped = undeveloped_minors(board, mover);

    double penalty = 0.0;
    if (piece->type == PieceType::Queen && fullmove < 8) penalty += 0.3;
    const auto king = board.king(mover);
    // One remaining castling right is enough. The charge falls on each move of another piece while
    // the king waits on the e-file, from move 7 on.
    if (has_any_castling_right(board, mover) && fullmove > 6 && king && chess::file_of(*king) == 4 &&
        piece->type != PieceType::King)
        penalty += 0.1;
    // Charges moving a minor that is already out while others wait at home: a knight going from f3
    // to e5 with the bishop still on c1 costs 0.2.
    if ((piece->type == PieceType::Knight || piece->type == PieceType::Bishop) && undeveloped > 0 &&
        !on_minor_home_square(mover, move.from()))
        penalty += 0.2;
    if (piece->type == PieceType::Pawn) penalty += pawn_move_penalty(board, move, mover, undeveloped);
    return std::min(0.6, penalty);
}

}  // namespace ostrimel::handset
