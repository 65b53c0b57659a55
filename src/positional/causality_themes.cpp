/*
 * Detects strategic themes with bitboard tests, once for a standing position and once for a single
 * move. The position detector runs its rules on one board and collects names in a set, so rule
 * order and repeated inserts have no effect there. The move detector first makes the move on a
 * trial board, then hands both boards to the rule functions through a shared context, and each
 * appends matches to one list in call order. Rules about what the moved piece attacks read the
 * trial board, while most others read the board before the move. The pattern tests in the detail
 * namespace hold the numeric thresholds and serve several rules on both paths.
 */
#include "positional/causality_themes.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "chess/geometry.h"
#include "positional/detail/causality_themes.h"

namespace ostrimel::positional {

using chess::Bitboard;
using chess::Board;
using chess::Color;
using chess::Move;
using chess::PieceType;
using chess::Square;

namespace {

Bitboard minor_pieces(const Board& board, Color color) {
    return board.pieces(PieceType::Knight, color) | board.pieces(PieceType::Bishop, color);
}

// Pawns and the king are left out, so space and king-zone counts built on this set need to add
// pawns themselves if they want them.
Bitboard pieces_nbrq(const Board& board, Color color) {
    return minor_pieces(board, color) | board.pieces(PieceType::Rook, color) | board.pieces(PieceType::Queen, color);
}

// Equal file and rank distances mean one diagonal: c1 and g5 are four files and four ranks apart.
// Pieces in between are not considered.
bool on_common_diagonal(Square a, Square b) {
    return std::abs(chess::file_of(a) - chess::file_of(b)) == std::abs(chess::rank_of(a) - chess::rank_of(b));
}

bool shares_line(Square a, Square b) {
    return chess::file_of(a) == chess::file_of(b) || chess::rank_of(a) == chess::rank_of(b);
}

// The first queen of the colour lines up with an own rook (file or rank) or
// bishop (diagonal); whether the line is free does not matter.
bool has_battery(const Board& board, Color color) {
    const Bitboard queens = board.pieces(PieceType::Queen, color);
    // The test must come before lsb, which has no square to give for an empty set.
    if (queens == 0) return false;
    const Square queen = chess::lsb(queens);
    for (Square rook : chess::squares_of(board.pieces(PieceType::Rook, color))) {
        if (shares_line(rook, queen)) return true;
    }
    for (Square bishop : chess::squares_of(board.pieces(PieceType::Bishop, color))) {
        if (on_common_diagonal(bishop, queen)) return true;
    }
    return false;
}

// The square behind an opponent pawn as it moves: one rank up for a Black
// pawn, one rank down for a White pawn. The learned links were gathered with
// this definition, so it stays as it is even though a chess player would
// look at the square in front.
std::optional<Square> blockade_square(Square pawn, Color pawn_color) {
    // Squares are numbered a1 = 0, b1 = 1 and so on, so one rank is a step of 8. A Black pawn on
    // d5 (35) gives d6 (43), a White pawn there gives d4 (27).
    const int index = chess::index_of(pawn) + (pawn_color == Color::Black ? 8 : -8);
    // A step off the board leaves the range 0 to 63, and the callers read the empty result as no
    // blockade square.
    if (!chess::is_valid_square_index(index)) return std::nullopt;
    return chess::square_at(index);
}

// Union of the squares the pawns attack diagonally, whether or not anything stands there to be
// taken. A square covered by two pawns appears once.
Bitboard pawn_attack_span(const Board& board, Color color) {
    Bitboard b = 0;
    for (Square s : chess::squares_of(board.pieces(PieceType::Pawn, color))) b |= chess::pawn_attacks(color, s);
    return b;
}

// The moved piece attacks, from its destination in the trial position, an
// own piece that the opponent attacks there.
bool protects_attacked_piece(const Board& trial, Square destination, Color color) {
    // The attack set has to include squares held by own pieces for this mask to find anything,
    // since guarding a piece means attacking its square.
    const Bitboard guarded = trial.attacks(destination) & trial.occupied_co(color);
    for (Square s : chess::squares_of(guarded)) {
        if (trial.is_attacked_by(~color, s)) return true;
    }
    return false;
}

}  // namespace

// --- Pattern tests -------------------------------------------------------

namespace detail {

// Counts pawns that have crossed into the enemy half and stand at most two files from the enemy
// king. Against a king on g8 these are the files e to h. Two such pawns are enough, and without an
// enemy king the answer is false.
bool detect_pawn_storm(const Board& board, Color color) {
    const auto king = board.king(~color);
    if (!king) return false;
    int count = 0;
    for (Square s : chess::squares_of(board.pieces(PieceType::Pawn, color) & chess::enemy_half(color))) {
        if (std::abs(chess::file_of(s) - chess::file_of(*king)) <= 2) ++count;
    }
    return count >= 2;
}

// Fewer queenside pawns than the opponent, but at least one: 2 against 3 qualifies, 0 against 3
// does not, as there would be no pawn to attack with.
bool detect_minority_attack(const Board& board, Color color) {
    const int own = chess::popcount(board.pieces(PieceType::Pawn, color) & chess::QUEENSIDE_FILES_BB);
    const int opponent = chess::popcount(board.pieces(PieceType::Pawn, ~color) & chess::QUEENSIDE_FILES_BB);
    return own < opponent && own >= 1;
}

// Share of ordered piece pairs in which the first piece guards the second. Three pieces form 6
// ordered pairs, so 4 guarded links give 4 / 6, about 0.67. Pawns and the king take no part.
double calculate_piece_harmony(const Board& board, Color color) {
    std::vector<Square> pieces;
    for (PieceType t : {PieceType::Knight, PieceType::Bishop, PieceType::Rook, PieceType::Queen}) {
        for (Square s : chess::squares_of(board.pieces(t, color))) pieces.push_back(s);
    }
    const auto n = static_cast<int>(pieces.size());
    // With fewer than two pieces the divisor below would be zero. The neutral 0.5 also stays under
    // the 0.6 that the position rule asks for.
    if (n < 2) return 0.5;
    int mutual = 0;
    for (Square from : pieces) {
        for (Square to : pieces) {
            if (from != to && chess::contains(board.attacks(from), to)) ++mutual;
        }
    }
    return static_cast<double>(mutual) / (n * (n - 1));
}

// Sums attacked enemy-half squares piece by piece, so a square hit by two pieces counts twice. The
// king adds nothing.
int calculate_space(const Board& board, Color color) {
    const Bitboard pieces = board.pieces(PieceType::Pawn, color) | pieces_nbrq(board, color);
    int space = 0;
    for (Square s : chess::squares_of(pieces)) space += chess::popcount(board.attacks(s) & chess::enemy_half(color));
    return space;
}

// Squares of one shade that the colour's pawns do not attack. A bishop of the colour on that shade
// is taken to cover the whole complex, so the result is then empty. Whether a square is occupied
// does not matter.
Bitboard get_weak_color_squares(const Board& board, Color color, bool light) {
    const Bitboard shade = light ? chess::LIGHT_SQUARES_BB : chess::DARK_SQUARES_BB;
    if ((board.pieces(PieceType::Bishop, color) & shade) != 0) return 0;
    return shade & ~pawn_attack_span(board, color);
}

// Scores a square by closeness to the centre, plus 0.4 for an outpost and minus 0.2 on the edge.
// The distance d runs from 1 on d4 to 7 in a corner, so without an outpost d4 scores about 0.257,
// f3 about 0.171 and g1 about -0.157. Scores can be negative, so compare them rather than reading
// them as a share.
double knight_square_quality(const Board& board, Square square, Color color) {
    const double d = std::abs(chess::file_of(square) - 3.5) + std::abs(chess::rank_of(square) - 3.5);
    double quality = 0.3 * (7.0 - d) / 7.0;
    if (chess::is_outpost_square(board, square, color)) quality += 0.4;
    if (chess::contains(chess::EDGE_BB, square)) quality -= 0.2;
    return quality;
}

// Only the position after the move is examined. A move that cannot be made yields no trial board,
// and the short-circuit then returns false without reading it.
bool creates_battery(const Board& board, Move move, Color color) {
    const auto trial = board.after(move);
    return trial && has_battery(*trial, color);
}

// An empty origin is turned away first, and a move without a trial board also gives false.
// Captures and checks are not filtered here; the move rule does that itself before calling the
// same helper.
bool is_prophylactic(const Board& board, Move move, Color color) {
    if (!board.piece_at(move.from())) return false;
    const auto trial = board.after(move);
    return trial && protects_attacked_piece(*trial, move.to(), color);
}

// --- Position themes -----------------------------------------------------

}  // namespace detail

namespace {

// Walks the rooks in square order and stops at the first one on a file without own pawns. Only
// that rook decides both themes: the second one is added when the file has no opponent pawn
// either.
void add_rook_file_themes(const Board& board, Color us, ThemeSet& themes) {
    for (Square rook : chess::squares_of(board.pieces(PieceType::Rook, us))) {
        const Bitboard file = chess::file_bb(chess::file_of(rook));
        if ((board.pieces(PieceType::Pawn, us) & file) != 0) continue;
        themes.insert("file_control");
        if ((board.pieces(PieceType::Pawn, ~us) & file) == 0) themes.insert("rook_lift");
        return;
    }
}

// Two rooks on one file are enough, whatever stands between them.
bool rooks_share_file(const Board& board, Color us) {
    const Bitboard rooks = board.pieces(PieceType::Rook, us);
    for (int file = 0; file < 8; ++file) {
        if (chess::popcount(rooks & chess::file_bb(file)) >= 2) return true;
    }
    return false;
}

// The first passed pawn in square order decides alone. With White passers on a4 and h6, the a4
// pawn is judged and the second theme is not added.
void add_passed_pawn_themes(const Board& board, Color us, ThemeSet& themes) {
    for (Square pawn : chess::squares_of(board.pieces(PieceType::Pawn, us))) {
        if (!chess::is_passed_pawn(board, pawn, us)) continue;
        themes.insert("passed_pawn_advance");
        const int rank = chess::rank_of(pawn);
        // Ranks are 0-based, so this means the sixth rank or further for White (index 5 up) and
        // the third rank or further for Black (index 2 down).
        if (us == Color::White ? rank >= 5 : rank <= 2) themes.insert("passed_pawn_creation");
        return;
    }
}

// With wanted false this looks for a piece that is not on an outpost, which differs from no piece
// being on one. An empty set gives false either way.
bool any_outpost(const Board& board, Bitboard pieces, Color us, bool wanted) {
    for (Square s : chess::squares_of(pieces)) {
        if (chess::is_outpost_square(board, s, us) == wanted) return true;
    }
    return false;
}

// Counts pieces, not squares: a queen hitting four squares of the ring is still one attacker, and
// two attackers are needed.
bool attacks_king_zone(const Board& board, Color us) {
    const auto king = board.king(~us);
    if (!king) return false;
    const Bitboard zone = chess::king_ring(*king);
    int attackers = 0;
    for (Square s : chess::squares_of(pieces_nbrq(board, us))) {
        if ((board.attacks(s) & zone) != 0) ++attackers;
    }
    return attackers >= 2;
}

// The lowest-square bishop picks the shade, and the opponent must have at least three weak squares
// of it. If the opponent has a bishop of that shade the weak set is empty, so the test fails.
bool first_bishop_targets_weak_complex(const Board& board, Color us) {
    const Bitboard bishops = board.pieces(PieceType::Bishop, us);
    if (bishops == 0) return false;
    const bool light = chess::is_light_square(chess::lsb(bishops));
    return chess::popcount(detail::get_weak_color_squares(board, ~us, light)) >= 3;
}

bool blockades_passed_pawn(const Board& board, Color us) {
    for (Square pawn : chess::squares_of(board.pieces(PieceType::Pawn, ~us))) {
        if (!chess::is_passed_pawn(board, pawn, ~us)) continue;
        const auto square = blockade_square(pawn, ~us);
        // Any piece of ours on the square counts, a pawn or the king included. The optional is
        // tested first because the square may fall off the board.
        if (square && board.color_at(*square) == us) return true;
    }
    return false;
}

}  // namespace

// The rules are independent of each other, so a new one can go anywhere in the list. Themes
// describe the side to move only; the opponent's appear once the turn passes.
ThemeSet detect_position_themes(const Board& board) {
    const Color us = board.turn();
    ThemeSet themes;
    add_rook_file_themes(board, us, themes);
    if (rooks_share_file(board, us)) themes.insert("doubled_rooks");
    add_passed_pawn_themes(board, us, themes);
    if (detail::detect_pawn_storm(board, us)) themes.insert("pawn_storm");
    if (any_outpost(board, minor_pieces(board, us), us, true)) themes.insert("outpost_occupation");
    if (attacks_king_zone(board, us)) themes.insert("king_attack");
    if (has_battery(board, us)) themes.insert("battery_formation");
    if (detail::detect_minority_attack(board, us)) themes.insert("minority_attack");
    // The piece count keeps thinned-out boards away, where a few links among few pieces would
    // already give a high share.
    if (board.piece_count() >= 20 && detail::calculate_piece_harmony(board, us) > 0.6) themes.insert("piece_harmony");
    if (chess::popcount(minor_pieces(board, us) & chess::EXTENDED_CENTRE_BB) >= 2) themes.insert("centralization");
    if (board.is_check()) themes.insert("prophylaxis");
    if (any_outpost(board, board.pieces(PieceType::Knight, us), us, false)) {
        themes.insert("knight_maneuver");
        themes.insert("piece_regrouping");
    }
    if (first_bishop_targets_weak_complex(board, us)) themes.insert("color_complex_attack");
    const int own_space = detail::calculate_space(board, us);
    // The lead must exceed 30 percent: against 10, a count of 14 passes and 13 does not. If the
    // opponent has no space, any own space is enough.
    if (own_space > 1.3 * detail::calculate_space(board, ~us)) themes.insert("space_advantage");
    if (blockades_passed_pawn(board, us)) themes.insert("blockade");
    return themes;
}

// --- Move themes ---------------------------------------------------------

namespace {

// What every move rule reads: the board before the move, the trial position
// after it, and the moving piece.
struct MoveContext {
    // Both boards are held by reference, so they must outlive the context. The detector keeps the
    // trial board in a local for the whole run of the rules.
    const Board& before;
    const Board& after;
    Move move;
    PieceType piece;
    Color us;

    Square from() const { return move.from(); }
    Square to() const { return move.to(); }
    int to_file() const { return chess::file_of(move.to()); }
    bool is(PieceType t) const { return piece == t; }
    bool is_minor() const { return is(PieceType::Knight) || is(PieceType::Bishop); }
    std::string file_letter() const { return std::string(1, chess::file_char(to_file())); }
};

void add_rook_move_themes(const MoveContext& m, std::vector<ThemeMatch>& out) {
    if (!m.is(PieceType::Rook)) return;
    const Bitboard dest_file = chess::file_bb(m.to_file());
    // A rook move leaves own pawns where they are, so the board before the move gives the right
    // answer.
    if ((m.before.pieces(PieceType::Pawn, m.us) & dest_file) == 0) {
        out.push_back({"file_control", 0.8, fmt::format("Rook to {}-file", m.file_letter())});
    }
    const int from_rank = chess::rank_of(m.from());
    const int to_rank = chess::rank_of(m.to());
    // The lift starts on the side's own first two ranks and ends on ranks 3 to 5 for White or 4 to
    // 6 for Black. Ra1-a3 has to_rank 2 and is reported as rank 3, hence the + 1 in the text.
    const bool lift = m.us == Color::White ? from_rank <= 1 && to_rank >= 2 && to_rank <= 4
                                           : from_rank >= 6 && to_rank >= 3 && to_rank <= 5;
    if (lift) out.push_back({"rook_lift", 0.9, fmt::format("Rook lift to rank {}", to_rank + 1)});
    // The moving rook is taken out; otherwise a move along its own file would count the rook as
    // its own partner.
    const Bitboard other_rooks = m.before.pieces(PieceType::Rook, m.us) & ~chess::square_bb(m.from());
    if ((other_rooks & dest_file) != 0) {
        out.push_back({"doubled_rooks", 0.95, fmt::format("Doubled rooks on {}-file", m.file_letter())});
    }
}

// Compares the same square on both boards. For the moved pawn this asks the old board about a
// square it had not yet reached. Callers use only whether a pawn was found, not which one.
std::optional<Square> first_new_passed_pawn(const MoveContext& m) {
    for (Square pawn : chess::squares_of(m.after.pieces(PieceType::Pawn, m.us))) {
        if (chess::is_passed_pawn(m.after, pawn, m.us) && !chess::is_passed_pawn(m.before, pawn, m.us)) return pawn;
    }
    return std::nullopt;
}

void add_pawn_structure_themes(const MoveContext& m, std::vector<ThemeMatch>& out) {
    if (!m.is(PieceType::Pawn)) return;
    if (chess::is_passed_pawn(m.before, m.from(), m.us))
        out.push_back({"passed_pawn_advance", 0.9, "Passed pawn advance"});
    // The capture test comes first, so the walk over all pawns on two boards is spent only on pawn
    // captures.
    if (m.before.is_capture(m.move) && first_new_passed_pawn(m)) {
        out.push_back({"passed_pawn_creation", 0.85, "Creates passed pawn"});
    }
}

void add_minor_piece_themes(const MoveContext& m, std::vector<ThemeMatch>& out) {
    if (m.is_minor() && chess::is_outpost_square(m.before, m.to(), m.us)) {
        out.push_back({"outpost_occupation", 0.9, fmt::format("Outpost on {}", chess::square_name(m.to()))});
    }
    // Both squares are scored on the board before the move, so only the change of square counts.
    // Without outposts, g1 to f3 gains about 0.33 and passes, while f3 to d4 gains about 0.09 and
    // does not.
    if (m.is(PieceType::Knight) && detail::knight_square_quality(m.before, m.to(), m.us) -
                                           detail::knight_square_quality(m.before, m.from(), m.us) >
                                       0.1) {
        out.push_back({"knight_maneuver", 0.7, "Knight improving position"});
        out.push_back({"piece_regrouping", 0.6, "Piece repositioning"});
    }
    // A quiet knight move that also passed the test above puts this theme in the list twice, at
    // 0.6 and then 0.5, so readers of the list must expect repeats.
    if (m.is_minor() && !m.before.is_capture(m.move)) out.push_back({"piece_regrouping", 0.5, "Piece repositioning"});
}

void add_attacking_themes(const MoveContext& m, std::vector<ThemeMatch>& out) {
    const bool line_piece = m.is(PieceType::Queen) || m.is(PieceType::Rook) || m.is(PieceType::Bishop);
    if (line_piece && has_battery(m.after, m.us)) out.push_back({"battery_formation", 0.85, "Battery formation"});
    // The opponent's king does not move during our move, so its square can come from the old
    // board, while the attacks must come from the new one.
    const auto king = m.before.king(~m.us);
    if ((line_piece || m.is(PieceType::Knight)) && king && (m.after.attacks(m.to()) & chess::king_ring(*king)) != 0) {
        out.push_back({"king_attack", 0.75, "Attacks king zone"});
    }
}

// Uses the destination file alone, whatever the rank. The ranges overlap: a move on the c-file
// (index 2) gives both the queenside and the central theme, and the king rule can add a third.
void add_pawn_advance_themes(const MoveContext& m, std::vector<ThemeMatch>& out) {
    if (!m.is(PieceType::Pawn)) return;
    const int file = m.to_file();
    if (file <= 2) out.push_back({"minority_attack", 0.6, "Queenside pawn advance"});
    const auto king = m.before.king(~m.us);
    if (king && std::abs(file - chess::file_of(*king)) <= 2) {
        out.push_back({"pawn_storm", 0.65, "Pawn advance toward king"});
    }
    if (file >= 2 && file <= 5) out.push_back({"space_advantage", 0.5, "Central space gain"});
}

bool is_blockade_square_of_passed_pawn(const Board& board, Square square, Color us) {
    for (Square pawn : chess::squares_of(board.pieces(PieceType::Pawn, ~us))) {
        // The cheap square comparison runs before the passed-pawn test. An empty optional never
        // equals a square, so it needs no check of its own.
        if (blockade_square(pawn, ~us) == square && chess::is_passed_pawn(board, pawn, ~us)) return true;
    }
    return false;
}

void add_square_control_themes(const MoveContext& m, std::vector<ThemeMatch>& out) {
    if (m.is(PieceType::Bishop)) {
        const Bitboard weak = detail::get_weak_color_squares(m.before, ~m.us, chess::is_light_square(m.to()));
        // The bishop may stand on a weak square or attack one. The weak set comes from the old
        // board and the attacks from the new one, where the bishop has arrived.
        if (chess::contains(weak, m.to()) || (m.after.attacks(m.to()) & weak) != 0) {
            out.push_back({"color_complex_attack", 0.7, "Targets weak color complex"});
        }
    }
    if (m.is_minor() && is_blockade_square_of_passed_pawn(m.before, m.to(), m.us)) {
        out.push_back({"blockade", 0.9, "Blockades passed pawn"});
    }
    if (m.is_minor() && chess::contains(chess::CENTRE_BB, m.to())) {
        out.push_back({"centralization", 0.75, "Piece centralization"});
    }
    // Captures and checks are excluded first, so only a quiet move can earn this theme and the
    // attack tests run only for those.
    if (!m.before.is_capture(m.move) && !m.before.gives_check(m.move) &&
        protects_attacked_piece(m.after, m.to(), m.us)) {
        out.push_back({"prophylaxis", 0.6, "Prophylactic move"});
    }
}

}  // namespace

// Returns early on an empty origin or a move without a trial board, so the rules can rely on a
// real piece and a valid second board. The piece type is taken before the move, so a promoting
// pawn is still treated as a pawn. The calls below fix the order of the matches.
std::vector<ThemeMatch> detect_move_themes(const Board& board, Move move) {
    const auto piece = board.piece_at(move.from());
    if (!piece) return {};
    const auto after = board.after(move);
    if (!after) return {};
    const MoveContext m{board, *after, move, piece->type, board.turn()};
    std::vector<ThemeMatch> out;
    add_rook_move_themes(m, out);
    add_pawn_structure_themes(m, out);
    add_minor_piece_themes(m, out);
    add_attacking_themes(m, out);
    add_pawn_advance_themes(m, out);
    add_square_control_themes(m, out);
    return out;
}

}  // namespace ostrimel::positional
