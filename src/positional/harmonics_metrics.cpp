// The sixteen metrics. Each colour's raw score is summed in whole units of
// its smallest step (tenths, twentieths, hundredths) and divided once at the
// end: the result then does not depend on the order pieces are visited in,
// so a position and its colour-mirrored twin give exactly opposite values.

#include <algorithm>

#include "chess/geometry.h"
#include "positional/harmonics.h"
#include "positional/material.h"

namespace ostrimel::positional {

using chess::Bitboard;
using chess::Board;
using chess::Color;
using chess::PieceType;
using chess::Square;

namespace {

// The squares whose control the square-control metric weighs.
constexpr Bitboard CONTROL_SQUARES = chess::EXTENDED_CENTRE_BB;
// The set is its own mirror image across the middle of the board, so one mask serves both colours:
// f3 and f6 earn a knight the same bonus whichever side owns it.
constexpr Bitboard ACTIVE_KNIGHT_SQUARES =
    chess::CENTRE_BB | chess::squares_bb({Square::C3, Square::F3, Square::C6, Square::F6});

// Indexed by idx(c), so the order of the two entries must follow chess::index_of. The second set
// is the first mirrored rank for rank; change one and the other must change with it, or the
// colours are scored differently.
constexpr std::array<Bitboard, 2> PRIME_OUTPOSTS = {
    chess::squares_bb({Square::D5, Square::E5, Square::C5, Square::F5}),
    chess::squares_bb({Square::D4, Square::E4, Square::C4, Square::F4})};
// Shares no square with the prime set of the same colour, so the order in which the two are tested
// does not change a knight's score.
constexpr std::array<Bitboard, 2> GOOD_OUTPOSTS = {
    chess::squares_bb({Square::D4, Square::E4, Square::C4, Square::F4, Square::D6, Square::E6}),
    chess::squares_bb({Square::D5, Square::E5, Square::C5, Square::F5, Square::D3, Square::E3})};
// Eight squares per colour on its own third and fourth ranks, again mirrored. count_weak_squares
// walks the set of the colour whose weaknesses it counts, not the opponent's.
constexpr std::array<Bitboard, 2> WEAKNESS_KEY_SQUARES = {
    chess::squares_bb({Square::C3, Square::D3, Square::E3, Square::F3, Square::C4, Square::D4, Square::E4, Square::F4}),
    chess::squares_bb(
        {Square::C6, Square::D6, Square::E6, Square::F6, Square::C5, Square::D5, Square::E5, Square::F5})};

std::size_t idx(Color c) { return static_cast<std::size_t>(chess::index_of(c)); }

Bitboard pawns_of(const Board& b, Color c) { return b.pieces(PieceType::Pawn, c); }

// Rank index as c sees it: 0 is c's first rank.
int relative_rank(Color c, Square s) { return c == Color::White ? chess::rank_of(s) : 7 - chess::rank_of(s); }

// Counts the squares attacked from s, not the attackers of s; for the latter use
// ctx.attacker_count.
int attack_count(const PositionContext& ctx, Square s) { return chess::popcount(ctx.attacks(s)); }

// Turns a per-colour raw score into a White-positive metric. The divisor only scales the
// difference; nothing is clamped here, so a lopsided position can go beyond 1 or -1.
double white_minus_black(const PositionContext& ctx, double (*raw)(const PositionContext&, Color), double divisor) {
    return (raw(ctx, Color::White) - raw(ctx, Color::Black)) / divisor;
}

}  // namespace

// --- The first eight ---------------------------------------------------------

double HarmonicsEngine::calculate_square_control(const PositionContext& ctx) {
    int white = 0;
    int black = 0;
    // Only who has more attackers matters, not by how many or of what value: 3 against 1 counts
    // like 2 against 1, and equal numbers give the square to nobody.
    for (Square s : chess::squares_of(CONTROL_SQUARES)) {
        const int w = ctx.attacker_count(Color::White, s);
        const int b = ctx.attacker_count(Color::Black, s);
        if (w > b) ++white;
        if (b > w) ++black;
    }
    return (white - black) / 12.0;
}

double HarmonicsEngine::piece_coordination_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    const Bitboard pieces = b.occupied_co(c) & ~b.pieces(PieceType::Pawn) & ~b.pieces(PieceType::King);
    const int n = chess::popcount(pieces);
    // A single piece has nothing to coordinate with, and the early return also keeps the division
    // by n away from zero.
    if (n < 2) return 0.0;
    int units = 0;  // of 0.05
    // A square attacked by c pieces adds c - 1 overlaps: summed over the
    // board, all attacks minus the squares attacked at all.
    int attacks = 0;
    Bitboard covered = 0;
    for (Square s : chess::squares_of(pieces)) {
        // Each own attacker of the piece's square is worth 2 units, 0.1.
        units += 2 * ctx.attacker_count(c, s);
        attacks += attack_count(ctx, s);
        covered |= ctx.attacks(s);
    }
    // Each overlap is worth 0.15. If three pieces attack one common square and nothing else,
    // attacks is 3 and covered holds 1 square, which leaves 2 overlaps, 6 units or 0.3.
    units += 3 * (attacks - chess::popcount(covered));
    // Dividing by n makes this an average per piece, so a side is not rewarded merely for having
    // more pieces left.
    return units / 20.0 / n;
}

double HarmonicsEngine::calculate_coordination(const PositionContext& ctx) {
    return piece_coordination_for_color(ctx, Color::White) - piece_coordination_for_color(ctx, Color::Black);
}

double HarmonicsEngine::calculate_mobility(const PositionContext& ctx) {
    // Both colours are counted on the same position, whoever is to move. With 30 legal moves
    // against 20 the metric is 10 / 40 = 0.25.
    return (ctx.legal_move_count(Color::White) - ctx.legal_move_count(Color::Black)) / 40.0;
}

double HarmonicsEngine::pawn_structure_for_color(const PositionContext& ctx, Color c) {
    const Bitboard pawns = pawns_of(ctx.board(), c);
    if (pawns == 0) return 0.0;
    int units = 0;  // of 0.1
    // The neighbour bonus looks back only at files met earlier in the walk
    // from a1 upward, so a pair of neighbours earns it once.
    std::array<bool, 8> seen{};
    for (Square s : chess::squares_of(pawns)) {
        const int file = chess::file_of(s);
        seen[static_cast<std::size_t>(file)] = true;
        if (file > 0 && seen[static_cast<std::size_t>(file - 1)]) units += 3;
        if (file < 7 && seen[static_cast<std::size_t>(file + 1)]) units += 3;
    }
    // These penalties go by file, not by pawn. k pawns on a file cost 5 units for each one beyond
    // the first, and a file without own pawns beside it costs 4 once. Two doubled pawns on an
    // isolated file therefore lose 5 + 4 = 9 units, 0.9.
    for (int file = 0; file < 8; ++file) {
        const int k = chess::popcount(pawns & chess::file_bb(file));
        if (k >= 2) units -= 5 * (k - 1);
        if (k >= 1 && (pawns & chess::adjacent_files_bb(file)) == 0) units -= 4;
    }
    return units / 10.0;
}

double HarmonicsEngine::calculate_pawn_structure(const PositionContext& ctx) {
    return white_minus_black(ctx, &pawn_structure_for_color, 5.0);
}

// Knights score for their square and reach, bishops for reach alone, rooks for their file alone;
// queens add nothing. A knight on f3 attacking eight squares earns 50 + 5 * 8 = 90 units, 0.9.
double HarmonicsEngine::activity_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    int units = 0;  // of 0.01
    for (Square s : chess::squares_of(b.pieces(PieceType::Knight, c))) {
        if (chess::contains(ACTIVE_KNIGHT_SQUARES, s)) units += 50;
        units += 5 * attack_count(ctx, s);
    }
    for (Square s : chess::squares_of(b.pieces(PieceType::Bishop, c))) units += 4 * attack_count(ctx, s);
    for (Square s : chess::squares_of(b.pieces(PieceType::Rook, c))) {
        const Bitboard file = chess::file_bb(chess::file_of(s));
        // The fully open file must be tested first: a file with no pawns at all also has none of
        // c's, so the second test alone would give it the half-open bonus.
        if ((b.pieces(PieceType::Pawn) & file) == 0)
            units += 40;
        else if ((pawns_of(b, c) & file) == 0)
            units += 20;
    }
    return units / 100.0;
}

double HarmonicsEngine::calculate_piece_activity(const PositionContext& ctx) {
    return white_minus_black(ctx, &activity_for_color, 3.0);
}

double HarmonicsEngine::king_safety_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    const std::optional<Square> king = b.king(c);
    if (!king) return 0.0;
    const int file = chess::file_of(*king);
    const int rank = chess::rank_of(*king);
    const int forward = c == Color::White ? 1 : -1;
    const Bitboard files = chess::file_bb(file) | chess::adjacent_files_bb(file);
    int units = 0;  // of 0.1

    Bitboard shield_ranks = 0;
    // The shield is the two ranks in front of the king as its side sees them. The range check
    // matters for a king that has walked to the far edge, where those ranks would lie off the
    // board.
    for (int step = 1; step <= 2; ++step) {
        const int r = rank + forward * step;
        if (r >= 0 && r <= 7) shield_ranks |= chess::rank_bb(r);
    }
    // Pawns are counted, not files: one step or two ahead earns the same 0.4. A White king on g1
    // behind pawns on f2, g2 and h3 gets 12 units, 1.2.
    units += 4 * chess::popcount(pawns_of(b, c) & files & shield_ranks);

    // Clamping to the board means a king on the a or h file is judged on two files instead of
    // three. A file without any pawns costs 0.5, one with only enemy pawns 0.3.
    for (int f = std::max(0, file - 1); f <= std::min(7, file + 1); ++f) {
        if ((b.pieces(PieceType::Pawn) & chess::file_bb(f)) == 0)
            units -= 5;
        else if ((pawns_of(b, c) & chess::file_bb(f)) == 0)
            units -= 3;
    }

    const Bitboard zone = chess::king_ring(*king);
    for (Square s : chess::squares_of(b.occupied_co(~c))) {
        // Indexed by piece type, so the entries must keep the order of chess::index_of. The weight
        // applies to each ring square hit: a piece of weight 2 attacking three of them costs 6
        // units, 0.6.
        static constexpr std::array<int, 7> ATTACK_WEIGHT = {0, 0, 1, 1, 2, 3, 0};
        const int weight = ATTACK_WEIGHT[static_cast<std::size_t>(chess::index_of(b.piece_type_at(s)))];
        units -= weight * chess::popcount(ctx.attacks(s) & zone);
    }

    // On its first rank a king earns 1.0 on the g or c file and loses 0.3 on the e file. Only the
    // square is looked at, not whether the king castled or still may.
    if (relative_rank(c, *king) == 0) {
        if (file == 6 || file == 2) units += 10;
        if (file == 4) units -= 3;
    }
    return units / 10.0;
}

double HarmonicsEngine::calculate_king_safety(const PositionContext& ctx) {
    return white_minus_black(ctx, &king_safety_for_color, 5.0);
}

double HarmonicsEngine::passed_pawns_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    const Bitboard own = pawns_of(b, c);
    const Bitboard enemy = pawns_of(b, ~c);
    int units = 0;  // of 0.05
    for (Square s : chess::squares_of(own)) {
        const int file = chess::file_of(s);
        const int rank = chess::rank_of(s);
        if ((enemy & chess::passed_pawn_span(c, s)) != 0) continue;
        // A passed pawn starts at 0.3 on its side's second rank and gains 0.2 per rank. On White's
        // fifth rank relative_rank is 4, which gives 6 + 4 * 3 = 18 units, 0.9.
        units += 6 + 4 * (relative_rank(c, s) - 1);
        // One own attacker of the pawn's square is enough, and more add nothing.
        if (ctx.attacker_count(c, s) > 0) units += 4;
        // A neighbour may stand level, one rank behind or one ahead; the checks keep rank_bb
        // within the board.
        Bitboard near_ranks = chess::rank_bb(rank);
        if (rank > 0) near_ranks |= chess::rank_bb(rank - 1);
        if (rank < 7) near_ranks |= chess::rank_bb(rank + 1);
        // Each side file pays 3 units at most once, however many pawns qualify on it, and the
        // neighbour need not be passed itself.
        for (int f : {file - 1, file + 1})
            if (f >= 0 && f <= 7 && (own & chess::file_bb(f) & near_ranks) != 0) units += 3;
    }
    return units / 20.0;
}

double HarmonicsEngine::calculate_passed_pawns(const PositionContext& ctx) {
    return white_minus_black(ctx, &passed_pawns_for_color, 3.0);
}

double HarmonicsEngine::initiative_for_color(const PositionContext& ctx, Color c) {
    // A threatened piece counts its value in pawns.
    const auto& threat_value = PAWN_UNIT_VALUES;
    const Board& b = ctx.board();
    int units = 0;  // of 0.05
    // A piece counts once however many attackers it has, and whether it is defended is not
    // considered. An attacked knight is worth 2 * 3 = 6 units, 0.3.
    for (Square s : chess::squares_of(b.occupied_co(~c)))
        if (ctx.attacker_count(c, s) > 0)
            units += 2 * threat_value[static_cast<std::size_t>(chess::index_of(b.piece_type_at(s)))];
    // The evaluated side's own king in check: a side under check is forced
    // to act, and that counts as its initiative.
    if (ctx.in_check_when_to_move(c)) units += 10;
    // Each checking move is worth 0.15; moves are counted, not the pieces that make them.
    units += 3 * ctx.checking_move_count(c);
    // This comes on top of the threat value above: a pawn attacking a knight adds 4 units to the
    // knight's 6, 0.5 in all. Two pawns attacking the same piece both count here.
    for (Square s : chess::squares_of(pawns_of(b, c)))
        for (Square t : chess::squares_of(ctx.attacks(s) & b.occupied_co(~c)))
            units += b.piece_type_at(t) == PieceType::Pawn ? 2 : 4;
    return units / 20.0;
}

double HarmonicsEngine::calculate_initiative(const PositionContext& ctx) {
    return white_minus_black(ctx, &initiative_for_color, 4.0);
}

// --- The remaining eight -----------------------------------------------------

double HarmonicsEngine::calculate_bishop_pair(const PositionContext& ctx) {
    const Board& b = ctx.board();
    const bool white = chess::popcount(b.pieces(PieceType::Bishop, Color::White)) >= 2;
    const bool black = chess::popcount(b.pieces(PieceType::Bishop, Color::Black)) >= 2;
    // When both sides have the pair, or neither does, the metric is exactly 0 whatever the pawn
    // count.
    if (white == black) return 0.0;
    // The factor runs from 1.0 with all sixteen pawns to 1.8 with none, so the pair is worth 0.5
    // to 0.9. With ten pawns left it is 0.5 * 1.3 = 0.65.
    const double openness = 1.0 + 0.05 * (16 - chess::popcount(b.pieces(PieceType::Pawn)));
    return white ? 0.5 * openness : -0.5 * openness;
}

double HarmonicsEngine::bishop_quality_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    int units = 0;  // of 0.01
    for (Square s : chess::squares_of(b.pieces(PieceType::Bishop, c))) {
        const Bitboard same_colour = chess::is_light_square(s) ? chess::LIGHT_SQUARES_BB : chess::DARK_SQUARES_BB;
        const int blocked = chess::popcount(pawns_of(b, c) & same_colour);
        // Each own pawn on the bishop's shade costs 0.3, wherever it stands. The floor is reached
        // at five such pawns, and mobility is added outside it. Four pawns and seven attacked
        // squares give -20 + 21 = 1 unit, 0.01.
        units += std::max(-50, 100 - 30 * blocked) + 3 * attack_count(ctx, s);
    }
    return units / 100.0;
}

double HarmonicsEngine::calculate_minor_piece_quality(const PositionContext& ctx) {
    return white_minus_black(ctx, &bishop_quality_for_color, 2.0);
}

double HarmonicsEngine::outposts_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    const Bitboard own_pawns = pawns_of(b, c);
    int units = 0;  // of 0.1
    for (Square s : chess::squares_of(b.pieces(PieceType::Knight, c))) {
        // The metric's own outpost: no enemy pawn on a file beside the knight
        // and behind it as its side sees it. This is not chess::is_outpost_square
        // (which looks ahead, in the enemy half only); the player's harmonics
        // were learned with this reading, so it stays.
        if ((pawns_of(b, ~c) & chess::adjacent_files_behind(c, s)) != 0) continue;
        // A knight that passed the test above but stands on neither list still earns 0.2.
        if (chess::contains(PRIME_OUTPOSTS[idx(c)], s))
            units += 10;
        else if (chess::contains(GOOD_OUTPOSTS[idx(c)], s))
            units += 5;
        else
            units += 2;
        // The colour is reversed on purpose: the squares an enemy pawn on s would attack are those
        // from which an own pawn guards s. For a White knight on e5 they are d4 and f4. A second
        // guard adds nothing.
        if ((chess::pawn_attacks(~c, s) & own_pawns) != 0) units += 3;
    }
    return units / 10.0;
}

double HarmonicsEngine::calculate_outposts(const PositionContext& ctx) {
    return white_minus_black(ctx, &outposts_for_color, 2.0);
}

double HarmonicsEngine::count_weak_squares(const PositionContext& ctx, Color c) {
    const Bitboard own_pawns = pawns_of(ctx.board(), c);
    int units = 0;  // of 0.5
    for (Square s : chess::squares_of(WEAKNESS_KEY_SQUARES[idx(c)])) {
        // A pawn of its own behind it on a file beside it can still come to guard it.
        if ((own_pawns & chess::adjacent_files_behind(c, s)) != 0) continue;
        // Central squares weigh double. With no own pawns all eight squares are weak: six at 1
        // unit and two at 2 make 10 units, the maximum of 5.0.
        units += chess::contains(chess::CENTRE_BB, s) ? 2 : 1;
    }
    return units / 2.0;
}

double HarmonicsEngine::calculate_weak_squares(const PositionContext& ctx) {
    // Black comes first because weaknesses count against their owner, so white_minus_black would
    // give the wrong sign here.
    return (count_weak_squares(ctx, Color::Black) - count_weak_squares(ctx, Color::White)) / 4.0;
}

double HarmonicsEngine::calculate_space(const PositionContext& ctx) {
    const Board& b = ctx.board();
    int pawn_space = 0;
    // A White pawn earns 1 step on the fourth rank and one more for each rank beyond; the Black
    // loop mirrors this from the fifth rank down.
    for (Square s : chess::squares_of(pawns_of(b, Color::White)))
        if (chess::rank_of(s) >= 3) pawn_space += chess::rank_of(s) - 2;
    for (Square s : chess::squares_of(pawns_of(b, Color::Black)))
        if (chess::rank_of(s) <= 4) pawn_space -= 5 - chess::rank_of(s);
    // A square counts once for a side however many of its pieces attack it. With pawn_space 3 and
    // control 10 the result is (15 + 10) / 50 = 0.5.
    const int control = chess::popcount(ctx.attacked_by(Color::White) & chess::enemy_half(Color::White)) -
                        chess::popcount(ctx.attacked_by(Color::Black) & chess::enemy_half(Color::Black));
    // 0.1 per pawn-space step and 0.02 per controlled square, in fiftieths.
    return std::clamp((5 * pawn_space + control) / 50.0, -1.0, 1.0);
}

double HarmonicsEngine::rook_placement_for_color(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    const Bitboard rooks = b.pieces(PieceType::Rook, c);
    const std::optional<Square> enemy_king = b.king(~c);
    // Tests for a king first, so a board without an enemy king simply gets the smaller
    // seventh-rank bonus.
    const bool king_on_back_rank = enemy_king && relative_rank(~c, *enemy_king) == 0;
    int units = 0;  // of 0.1
    for (Square s : chess::squares_of(rooks)) {
        if (relative_rank(c, s) == 6) units += king_on_back_rank ? 11 : 8;
        const Bitboard file = chess::file_bb(chess::file_of(s));
        if ((b.pieces(PieceType::Pawn) & file) == 0)
            units += 5;
        else if ((pawns_of(b, c) & file) == 0)
            units += 3;
    }
    // The pair bonuses need exactly two rooks, so that lsb and msb name both of them; a side with
    // three gets none.
    if (chess::popcount(rooks) == 2) {
        const Square first = chess::lsb(rooks);
        const Square second = chess::msb(rooks);
        // Rooks see each other in both directions or not at all, so one test suffices. The line
        // bonus below is separate and ignores blockers: rooks joined on a file earn 3 + 4 = 7
        // units, blocked ones only 4.
        if (chess::contains(ctx.attacks(first), second)) units += 3;
        if (chess::file_of(first) == chess::file_of(second))
            units += 4;
        else if (chess::rank_of(first) == chess::rank_of(second))
            units += 2;
    }
    return units / 10.0;
}

double HarmonicsEngine::calculate_rook_placement(const PositionContext& ctx) {
    return white_minus_black(ctx, &rook_placement_for_color, 3.0);
}

double HarmonicsEngine::count_pawn_breaks(const PositionContext& ctx, Color c) {
    const Board& b = ctx.board();
    const int forward = c == Color::White ? 8 : -8;
    int units = 0;  // of 0.1
    for (Square s : chess::squares_of(pawns_of(b, c))) {
        const int ahead = chess::index_of(s) + forward;
        // The index check must come first, because square_at may only be asked for a square on the
        // board. A pawn with any piece directly ahead is skipped, captures included.
        if (!chess::is_valid_square_index(ahead) || b.piece_at(chess::square_at(ahead))) continue;
        for (Square t : chess::squares_of(chess::pawn_attacks(c, s) & b.occupied_co(~c)))
            units += b.piece_type_at(t) == PieceType::Pawn ? 5 : 2;
    }
    return units / 10.0;
}

double HarmonicsEngine::calculate_pawn_breaks(const PositionContext& ctx) {
    return white_minus_black(ctx, &count_pawn_breaks, 3.0);
}

int HarmonicsEngine::count_material(const PositionContext& ctx, Color c) { return material_in_pawns(ctx.board(), c); }

double HarmonicsEngine::calculate_exchange_value(const PositionContext& ctx) {
    const Board& b = ctx.board();
    // The lead must exceed one pawn: being 1 up still scores 0, being 2 up scores 0.3 for the side
    // ahead, which gains from trading.
    const int diff = count_material(ctx, Color::White) - count_material(ctx, Color::Black);
    const int pieces = chess::popcount(b.occupied() & ~b.pieces(PieceType::Pawn) & ~b.pieces(PieceType::King));
    double score = diff > 1 ? 0.3 : diff < -1 ? -0.3 : 0.0;
    const int white_bishops = chess::popcount(b.pieces(PieceType::Bishop, Color::White));
    const int black_bishops = chess::popcount(b.pieces(PieceType::Bishop, Color::Black));
    // A side that alone has two bishops has less reason to trade, so the 0.2 goes to its opponent.
    if (black_bishops >= 2 && white_bishops < 2)
        score += 0.2;
    else if (white_bishops >= 2 && black_bishops < 2)
        score -= 0.2;
    // Scaling comes after the bishop term, so it strengthens both parts. White 3 pawns up with the
    // only bishop pair and few pieces left gets (0.3 - 0.2) * 1.5 = 0.15.
    if (pieces < 6) score *= 1.5;
    return std::clamp(score, -1.0, 1.0);
}

}  // namespace ostrimel::positional
