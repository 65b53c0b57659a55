/*
 * Reduces positions and moves to coarse text labels. Position measures such as material, phase,
 * pawn structure and king safety are first cut into enums by thresholds, and make_situation_key
 * joins them into one string from the view of the side to move. Moves are labelled in two ways
 * from the same mover-relative geometry: one function gathers every attribute that fits, the other
 * walks a priority ladder and returns the first type that matches. Both accept an empty origin
 * square without complaint but throw for an illegal move. SAN text is compared only for a few
 * listed moves and is built on demand.
 */
#include "positional/classifiers.h"

#include <stdexcept>

#include <fmt/format.h>

#include "chess/geometry.h"
#include "positional/material.h"

namespace ostrimel::positional {

using chess::Bitboard;
using chess::Board;
using chess::Color;
using chess::Move;
using chess::PieceType;
using chess::Square;

namespace {

// Both full diagonals, a1 to h8 and a8 to h1. The four fianchetto squares lie on them as well, so
// a bishop landing on g2 gets both attributes.
constexpr Bitboard LONG_DIAGONALS =
    chess::squares_bb({Square::A1, Square::B2, Square::C3, Square::D4, Square::E5, Square::F6, Square::G7, Square::H8,
                       Square::A8, Square::B7, Square::C6, Square::D5, Square::E4, Square::F3, Square::G2, Square::H1});
constexpr Bitboard FIANCHETTO = chess::squares_bb({Square::G2, Square::B2, Square::G7, Square::B7});

// Entries are matched against the whole SAN text, so a capture such as axb3 or a checking a3+ does
// not match. SAN does not name the side, so one list serves both colours.
constexpr std::array<std::string_view, 8> PROPHYLACTIC_PAWN_SAN = {"a3", "h3", "a6", "h6", "b3", "g3", "b6", "g6"};
// An exact match again: a knight move that needs a disambiguating letter, such as Nbd2, is not
// found here.
constexpr std::array<std::string_view, 8> KNIGHT_MANEUVER_SAN = {"Nd2", "Nf1", "Ne1", "Nb1",
                                                                 "Nd7", "Nf8", "Ne8", "Nb8"};
constexpr std::array<std::string_view, 8> KING_SAFETY_SAN = {"Kh1", "Kh8", "Kg2", "Kg7", "Kh2", "Kh7", "Kf1", "Kf8"};
// The primary type leaves out Kf1/Kf8: a king on f1 has not left the centre files.
constexpr std::array<std::string_view, 6> PROPHYLACTIC_KING_SAN = {"Kh1", "Kh8", "Kh2", "Kh7", "Kg2", "Kg7"};

// Exact comparison by linear search, which is enough for lists of six or eight entries.
template <std::size_t N>
bool contains_text(const std::array<std::string_view, N>& list, std::string_view text) {
    for (std::string_view entry : list)
        if (entry == text) return true;
    return false;
}

int count_attackers(const Board& board, Color by, Square s) { return chess::popcount(board.attackers(by, s)); }

// Rank index as the mover sees it: 0 is its own first rank.
int relative_rank(Color c, Square s) { return c == Color::White ? chess::rank_of(s) : 7 - chess::rank_of(s); }

// The geometry both move classifiers share, from the mover's side.
struct MoveGeometry {
    // Ranks are counted from the mover's own side. A Black move to e3 has rank index 2, which
    // becomes 7 - 2 = 5 and is therefore deep.
    Color color;
    PieceType piece;
    int from_rank;  // relative ranks
    int to_rank;

    // Strictly lower, so a sideways move is neither backward nor forward.
    bool backward() const { return to_rank < from_rank; }
    bool deep() const { return to_rank >= 5; }
};

// The SAN tests only ever match one of a few plain destinations, so SAN is
// rendered only for a move that can still match; that keeps the common path
// free of the mate test SAN would run for a checking move.
class LazySan {
public:
    // Keeps a reference to the board, which must outlive this object and stay unchanged, because
    // the text is rendered once and then reused.
    LazySan(const Board& board, Move move) : board_(board), move_(move) {}
    const std::string& get() {
        if (!text_) text_ = board_.san(move_);
        return *text_;
    }
    // First checks whether any entry ends with the destination square. A move to f1 could be Nf1,
    // so SAN is built and compared; a move to e4 fits no entry of the lists here and returns false
    // without it.
    template <std::size_t N>
    bool in(const std::array<std::string_view, N>& list) {
        const std::string destination = chess::square_name(move_.to());
        bool possible = false;
        for (std::string_view entry : list) possible = possible || entry.ends_with(destination);
        return possible && contains_text(list, get());
    }

private:
    const Board& board_;
    Move move_;
    std::optional<std::string> text_;
};

// Called before SAN, capture or check queries are made, so a bad move ends in an exception that
// names both move and position instead of a misleading label.
void require_legal(const Board& board, Move move) {
    if (!board.is_legal(move))
        throw std::invalid_argument(fmt::format("move {} is not legal in {}", move.uci(), board.fen()));
}

// Pieces of colour `by` that attack the destination once the move is made.
// Valid for moves that take nothing off another square and move nothing
// else: every move but en passant and castling.
Bitboard attackers_of_destination_after(const Board& board, Move move, Color by) {
    const Square to = move.to();
    // The origin is emptied so that lines through it open: when a piece goes from a3 to a5, an
    // enemy rook on a1 now reaches a5. The destination is filled even if it was empty.
    const Bitboard occupied = (board.occupied() & ~chess::square_bb(move.from())) | chess::square_bb(to);
    // A piece of this colour on the destination is captured by the move and can no longer attack.
    const Bitboard theirs = board.occupied_co(by) & ~chess::square_bb(to);
    const Bitboard diagonal = board.pieces(PieceType::Bishop, by) | board.pieces(PieceType::Queen, by);
    const Bitboard straight = board.pieces(PieceType::Rook, by) | board.pieces(PieceType::Queen, by);
    // Looks outward from the destination: a piece type attacks it if the same type placed there
    // would reach that piece. Pawns need the opposite colour, since White pawns attack e4 from d3
    // and f3, the squares a Black pawn on e4 attacks. Pins are not considered.
    const Bitboard attackers = (chess::pawn_attacks(~by, to) & board.pieces(PieceType::Pawn, by)) |
                               (chess::knight_attacks(to) & board.pieces(PieceType::Knight, by)) |
                               (chess::king_attacks(to) & board.pieces(PieceType::King, by)) |
                               (chess::bishop_attacks(to, occupied) & diagonal) |
                               (chess::rook_attacks(to, occupied) & straight);
    return attackers & theirs;
}

bool is_piece(PieceType t) {
    return t == PieceType::Knight || t == PieceType::Bishop || t == PieceType::Rook || t == PieceType::Queen;
}

// The rank attributes exclude each other: index 5 or more is deep, and exactly 4 is the mover's
// fifth rank, e5 for White or e4 for Black. The latter applies on every file.
void add_pawn_attributes(std::vector<std::string_view>& out, const MoveGeometry& g, Move move, LazySan& san) {
    out.push_back("pawn_move");
    if (san.in(PROPHYLACTIC_PAWN_SAN)) out.push_back("prophylactic_pawn");
    const int file = chess::file_of(move.to());
    if (file == 0 || file == 7) out.push_back("flank_pawn");
    if (g.deep())
        out.push_back("pawn_advance_deep");
    else if (g.to_rank == 4)
        out.push_back("pawn_advance_center");
}

void add_knight_attributes(std::vector<std::string_view>& out, const MoveGeometry& g, Move move, LazySan& san) {
    out.push_back("knight_move");
    if (chess::contains(chess::WIDE_CENTRE_BB, move.to())) out.push_back("knight_centralize");
    // Rests on the rank alone, the mover's fifth or beyond, with no look at supporting or
    // attacking pawns.
    if (g.to_rank >= 4) out.push_back("knight_outpost");
    if (g.backward()) out.push_back("knight_retreat");
    if (san.in(KNIGHT_MANEUVER_SAN)) out.push_back("knight_maneuver");
}

void add_bishop_attributes(std::vector<std::string_view>& out, const MoveGeometry& g, Move move) {
    out.push_back("bishop_move");
    if (chess::contains(LONG_DIAGONALS, move.to())) out.push_back("bishop_long_diagonal");
    if (chess::contains(FIANCHETTO, move.to())) out.push_back("bishop_fianchetto");
    if (g.backward()) out.push_back("bishop_retreat");
}

void add_rook_attributes(std::vector<std::string_view>& out, const MoveGeometry& g) {
    out.push_back("rook_move");
    // Relative ranks make one test serve both sides: a Black rook on the second rank has 7 - 1 =
    // 6. These tests look only at where the rook lands, not where it came from.
    if (g.to_rank == 6) out.push_back("rook_seventh");
    if (g.to_rank == 0) out.push_back("rook_back_rank");
    if (g.to_rank == 2 || g.to_rank == 3) out.push_back("rook_lift");
}

void add_queen_attributes(std::vector<std::string_view>& out, const MoveGeometry& g, Move move) {
    out.push_back("queen_move");
    if (chess::contains(chess::CENTRE_BB, move.to())) out.push_back("queen_centralize");
    // Depends on the destination only, the mover's first two ranks, unlike the knight and bishop
    // retreats, which compare both ranks.
    if (g.to_rank <= 1) out.push_back("queen_retreat");
}

// Castling is written O-O or O-O-O in SAN, so it gets its own attribute and never matches the king
// list.
void add_king_attributes(std::vector<std::string_view>& out, const Board& board, Move move, LazySan& san) {
    out.push_back("king_move");
    if (board.is_castling(move)) out.push_back("castling");
    if (san.in(KING_SAFETY_SAN)) out.push_back("king_safety_move");
}

}  // namespace

// There is no default label, so a compiler that checks enum switches can report a newly added
// phase. The last return is reached only for a value outside the enumerators.
std::string_view to_string(GamePhase phase) {
    switch (phase) {
        case GamePhase::OPENING:
            return "opening";
        case GamePhase::EARLY_MIDDLEGAME:
            return "early_middlegame";
        case GamePhase::MIDDLEGAME:
            return "middlegame";
        case GamePhase::LATE_MIDDLEGAME:
            return "late_middlegame";
        case GamePhase::ENDGAME:
            return "endgame";
    }
    return "";
}

// These words become part of the situation key, so changing one changes every key that contains
// it.
std::string_view to_string(PawnStructure structure) {
    switch (structure) {
        case PawnStructure::OPEN:
            return "open";
        case PawnStructure::SEMI_OPEN:
            return "semi_open";
        case PawnStructure::CLOSED:
            return "closed";
        case PawnStructure::DYNAMIC:
            return "dynamic";
    }
    return "";
}

std::string_view to_string(KingSafety safety) {
    switch (safety) {
        case KingSafety::SAFE:
            return "safe";
        case KingSafety::SLIGHTLY_EXPOSED:
            return "slightly_exposed";
        case KingSafety::EXPOSED:
            return "exposed";
        case KingSafety::UNDER_ATTACK:
            return "under_attack";
    }
    return "";
}

std::string_view to_string(MaterialBalance balance) {
    switch (balance) {
        case MaterialBalance::WINNING:
            return "winning";
        case MaterialBalance::BETTER:
            return "better";
        case MaterialBalance::SLIGHT_PLUS:
            return "slight_plus";
        case MaterialBalance::EQUAL:
            return "equal";
        case MaterialBalance::SLIGHT_MINUS:
            return "slight_minus";
        case MaterialBalance::WORSE:
            return "worse";
        case MaterialBalance::LOSING:
            return "losing";
    }
    return "";
}

MaterialBalance get_material_balance(const Board& board, Color for_color) {
    int diff = material_balance_cp(board);
    // The raw figure is positive when White is ahead, so it is negated to make positive mean good
    // for the given colour.
    if (for_color == Color::Black) diff = -diff;
    // Tested from the top, each bound belonging to the better class. The two sides are therefore
    // not exact mirrors at the limits: a lead of exactly 30 is SLIGHT_PLUS for one colour and
    // EQUAL for the other, and -300 is still WORSE.
    if (diff >= 300) return MaterialBalance::WINNING;
    if (diff >= 100) return MaterialBalance::BETTER;
    if (diff >= 30) return MaterialBalance::SLIGHT_PLUS;
    if (diff >= -30) return MaterialBalance::EQUAL;
    if (diff >= -100) return MaterialBalance::SLIGHT_MINUS;
    if (diff >= -300) return MaterialBalance::WORSE;
    return MaterialBalance::LOSING;
}

// Both colours together, without pawns and kings, so the normal starting position gives 14.
int count_pieces(const Board& board) {
    return chess::popcount(board.pieces(PieceType::Knight) | board.pieces(PieceType::Bishop) |
                           board.pieces(PieceType::Rook) | board.pieces(PieceType::Queen));
}

// The move number takes precedence over material: a position with few pieces left on move 9 is
// still OPENING. From move 16 on the piece count decides, so 6 pieces give ENDGAME, 8
// LATE_MIDDLEGAME and 11 MIDDLEGAME.
GamePhase get_game_phase(const Board& board) {
    const int move_number = board.fullmove_number();
    if (move_number <= 10) return GamePhase::OPENING;
    if (move_number <= 15) return GamePhase::EARLY_MIDDLEGAME;
    const int pieces = count_pieces(board);
    if (pieces <= 6) return GamePhase::ENDGAME;
    if (pieces <= 10) return GamePhase::LATE_MIDDLEGAME;
    return GamePhase::MIDDLEGAME;
}

// Folds the five phases into the three words used in the situation key.
std::string_view get_game_phase_simple(const Board& board) {
    switch (get_game_phase(board)) {
        case GamePhase::OPENING:
        case GamePhase::EARLY_MIDDLEGAME:
            return "early";
        case GamePhase::LATE_MIDDLEGAME:
        case GamePhase::ENDGAME:
            return "late";
        case GamePhase::MIDDLEGAME:
            return "middle";
    }
    return "middle";
}

// A file is open only when neither side has a pawn on it.
int count_open_files(const Board& board) {
    const Bitboard pawns = board.pieces(PieceType::Pawn);
    int open = 0;
    for (int file = 0; file < 8; ++file)
        if ((pawns & chess::file_bb(file)) == 0) ++open;
    return open;
}

// Counts pairs of opposing pawns that can take each other. Pawn attacks are mutual, so walking
// White's pawns alone finds each pair once: a White pawn on e4 facing d5 and f5 gives 2.
int count_pawn_tension(const Board& board) {
    const Bitboard black_pawns = board.pieces(PieceType::Pawn, Color::Black);
    int tension = 0;
    for (Square s : chess::squares_of(board.pieces(PieceType::Pawn, Color::White)))
        tension += chess::popcount(chess::pawn_attacks(Color::White, s) & black_pawns);
    return tension;
}

// The order matters. Eight or fewer pawns in total mean OPEN even if few files are open, and
// tension is asked before the file count: with three open files, two tensions give DYNAMIC and one
// gives SEMI_OPEN.
PawnStructure get_pawn_structure(const Board& board) {
    const int open_files = count_open_files(board);
    if (open_files >= 4 || chess::popcount(board.pieces(PieceType::Pawn)) <= 8) return PawnStructure::OPEN;
    if (count_pawn_tension(board) >= 2) return PawnStructure::DYNAMIC;
    if (open_files >= 2) return PawnStructure::SEMI_OPEN;
    return PawnStructure::CLOSED;
}

KingSafety evaluate_king_safety(const Board& board, Color color) {
    const std::optional<Square> king = board.king(color);
    if (!king) return KingSafety::SAFE;

    // Counts squares of the ring that the opponent attacks, not attacking pieces, so one queen can
    // raise the count by several.
    int attacked = 0;
    for (Square s : chess::squares_of(chess::king_ring(*king)))
        if (board.is_attacked_by(~color, s)) ++attacked;

    int shield = 0;
    // The shield is the rank directly in front of the king. For a White king on g1 the squares are
    // f2, g2 and h2; a pawn advanced to h3 no longer counts.
    const int shield_rank = chess::rank_of(*king) + (color == Color::White ? 1 : -1);
    // A king on the far rank has no rank in front of it. The shield then stays 0, which makes the
    // king at least EXPOSED.
    if (shield_rank >= 0 && shield_rank <= 7) {
        const int file = chess::file_of(*king);
        // The file range is clipped at the board edge, so a king in the corner can have at most
        // two shield pawns.
        for (int f = std::max(0, file - 1); f <= std::min(7, file + 1); ++f)
            if (board.piece_at(chess::make_square(f, shield_rank)) == chess::Piece{PieceType::Pawn, color}) ++shield;
    }

    // Worst class first, and either sign of danger is enough for the two middle ones. With three
    // shield pawns but two attacked squares, the king is SLIGHTLY_EXPOSED.
    if (attacked >= 5) return KingSafety::UNDER_ATTACK;
    if (attacked >= 3 || shield == 0) return KingSafety::EXPOSED;
    if (attacked >= 2 || shield <= 1) return KingSafety::SLIGHTLY_EXPOSED;
    return KingSafety::SAFE;
}

// True when some knight, bishop, rook or queen of either side has more attackers than defenders.
// One attacker against no defender is enough, two against two is not. Piece values and the side to
// move play no part.
bool has_tactical_motifs(const Board& board) {
    for (Color own : {Color::White, Color::Black}) {
        const Bitboard pieces =
            board.occupied_co(own) & ~board.pieces(PieceType::Pawn) & ~board.pieces(PieceType::King);
        for (Square s : chess::squares_of(pieces))
            if (count_attackers(board, ~own, s) > count_attackers(board, own, s)) return true;
    }
    return false;
}

// Builds phase, material, pawn structure, king safety and tactics in that order, for example
// middle_ahead_semi_open_stable_quiet. Some parts contain underscores themselves, so a key cannot
// be split back on that character.
std::string make_situation_key(const Board& board) {
    const Color own = board.turn();
    std::string_view material = "equal";
    switch (get_material_balance(board, own)) {
        case MaterialBalance::WINNING:
        case MaterialBalance::BETTER:
            material = "ahead";
            break;
        case MaterialBalance::LOSING:
        case MaterialBalance::WORSE:
            material = "behind";
            break;
        // Slight advantages and disadvantages both stay with the initial equal, so only a lead of
        // 100 or a deficit beyond 100 changes the word.
        default:
            break;
    }
    const auto exposed = [&](Color c) {
        const KingSafety k = evaluate_king_safety(board, c);
        return k == KingSafety::EXPOSED || k == KingSafety::UNDER_ATTACK;
    };
    // The opponent's king is asked first, so when both kings are exposed the key says
    // attack_possible. The own king is evaluated only if the first test fails.
    const std::string_view safety = exposed(~own) ? "attack_possible" : exposed(own) ? "under_pressure" : "stable";
    const std::string_view tactics = has_tactical_motifs(board) ? "tactical" : "quiet";
    return fmt::format("{}_{}_{}_{}_{}", get_game_phase_simple(board), material, to_string(get_pawn_structure(board)),
                       safety, tactics);
}

// The order of the result is fixed: capture, check or quiet, then the piece's own attributes, then
// direction. The views point to string literals, so they stay valid after the call.
std::vector<std::string_view> classify_move_attributes(const Board& board, Move move) {
    std::vector<std::string_view> out;
    const std::optional<chess::Piece> mover = board.piece_at(move.from());
    // Comes before the legality test, so an empty origin gives an empty list rather than an
    // exception.
    if (!mover) return out;
    require_legal(board, move);

    const MoveGeometry g{mover->color, mover->type, relative_rank(mover->color, move.from()),
                         relative_rank(mover->color, move.to())};
    LazySan san(board, move);
    const bool capture = board.is_capture(move);
    const bool check = board.gives_check(move);

    if (capture) {
        out.push_back("capture");
        // Read from the destination before the move. In an en passant capture that square is
        // empty, so the move gets the plain capture label, like any other capture of a pawn.
        const PieceType victim = board.piece_type_at(move.to());
        if (victim == PieceType::Queen)
            out.push_back("wins_queen");
        else if (victim == PieceType::Rook || victim == PieceType::Bishop || victim == PieceType::Knight)
            out.push_back("wins_piece");
    }
    if (check) out.push_back("check");
    if (!capture && !check) out.push_back("quiet");

    switch (g.piece) {
        case PieceType::Pawn:
            add_pawn_attributes(out, g, move, san);
            break;
        case PieceType::Knight:
            add_knight_attributes(out, g, move, san);
            break;
        case PieceType::Bishop:
            add_bishop_attributes(out, g, move);
            break;
        case PieceType::Rook:
            add_rook_attributes(out, g);
            break;
        case PieceType::Queen:
            add_queen_attributes(out, g, move);
            break;
        case PieceType::King:
            add_king_attributes(out, board, move, san);
            break;
        case PieceType::None:
            break;
    }

    // Deep wins over backward: a rook dropping from the mover's eighth rank to its sixth is
    // labelled aggressive, not defensive.
    if (g.deep())
        out.push_back("aggressive");
    else if (g.backward())
        out.push_back("defensive");
    return out;
}

// Returns the first rung that matches, so the order of the tests is the definition of the types.
// Moving one changes the label of every move that fits two of them.
std::string_view classify_move_primary_type(const Board& board, Move move) {
    const std::optional<chess::Piece> mover = board.piece_at(move.from());
    if (!mover) return "quiet";
    require_legal(board, move);

    const MoveGeometry g{mover->color, mover->type, relative_rank(mover->color, move.from()),
                         relative_rank(mover->color, move.to())};
    const bool capture = board.is_capture(move);
    // Evaluated only where a rung needs it. Its two uses cover quiet moves of a knight, bishop,
    // rook or queen and captures by a queen or rook, so castling and en passant, which the helper
    // cannot handle, do not reach it.
    const auto destination_attacked = [&] { return attackers_of_destination_after(board, move, ~g.color) != 0; };

    // Stands before the check test, so a quiet check on an attacked square is still sacrificing.
    // Whether the square is also defended by the mover is not asked.
    if (!capture && is_piece(g.piece) && destination_attacked()) return "sacrificing";
    // A rook taking a bishop or knight counts as giving up the exchange, whether or not it can be
    // retaken.
    if (capture && g.piece == PieceType::Rook) {
        const PieceType victim = board.piece_type_at(move.to());
        if (victim == PieceType::Bishop || victim == PieceType::Knight) return "sacrificing";
    }
    if (board.gives_check(move)) return "checking";
    if (capture) {
        const bool heavy = g.piece == PieceType::Queen || g.piece == PieceType::Rook;
        return heavy && destination_attacked() ? "simplifying" : "capturing";
    }
    // Captures and checks have already returned, so the SAN of the remaining moves carries no x or
    // + that would spoil the exact comparison.
    LazySan san(board, move);
    // The pawn list must be asked before the advancing rung below, which accepts every pawn move
    // that gets that far.
    if (g.piece == PieceType::Pawn && san.in(PROPHYLACTIC_PAWN_SAN)) return "prophylactic";
    if (g.piece == PieceType::King && san.in(PROPHYLACTIC_KING_SAN)) return "prophylactic";
    const bool regrouper = g.piece == PieceType::Knight || g.piece == PieceType::Bishop || g.piece == PieceType::Queen;
    if (regrouper && g.backward()) return "regrouping";
    // Rooks are left out of regrouping; instead, landing on the mover's first rank is what counts,
    // even when the rook only slides along it.
    if (g.piece == PieceType::Rook && g.to_rank == 0) return "consolidating";
    if (g.deep() || g.piece == PieceType::Pawn) return "advancing";
    // Backward knight moves have already returned as regrouping, so this sees only knights that
    // reach the centre forward or sideways. Castling without check fits no rung and ends as quiet.
    if (g.piece == PieceType::Knight && chess::contains(chess::CENTRE_BB, move.to())) return "improving";
    return "quiet";
}

}  // namespace ostrimel::positional
