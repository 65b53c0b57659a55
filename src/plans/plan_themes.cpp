/*
 * Gives each theme a test of whether its plan still fits the board and a generator of boosted
 * moves, handed out as two tables of function pointers, while the goal test branches on the theme
 * name itself. A generator goes through the given moves once and appends a proposal for each rule
 * that a move meets, so one move can appear several times; the plan memory merges them. Rules
 * about attacks play the move on a copy, the others compare its origin and destination with the
 * board before it. Validators and generators share helpers for blockaders, controlled files and
 * passed pawns, so a change there alters both when a plan ends and what it proposes. No state is
 * kept between calls.
 */
#include "plans/plan_themes.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "chess/geometry.h"
#include "plans/detail/plan_themes.h"
#include "plans/plan_memory.h"

namespace ostrimel::plans {

using chess::Bitboard;
using chess::Board;
using chess::Color;
using chess::Move;
using chess::PieceType;
using chess::Square;

namespace {

constexpr Bitboard sq(Square s) { return chess::square_bb(s); }

constexpr Bitboard WHITE_INVASION_BB = sq(Square::D2) | sq(Square::E2) | sq(Square::F2) | sq(Square::G2) |
                                       sq(Square::C3) | sq(Square::D3) | sq(Square::E3) | sq(Square::F3);
// White's set with the ranks mirrored, D2 to D7 and C3 to C6; a change to one set has to be
// repeated in the other.
constexpr Bitboard BLACK_INVASION_BB = sq(Square::D7) | sq(Square::E7) | sq(Square::F7) | sq(Square::G7) |
                                       sq(Square::C6) | sq(Square::D6) | sq(Square::E6) | sq(Square::F6);

// Stops at the first attacked square; an empty set gives false.
bool any_attacked_by(const Board& board, Color side, Bitboard squares) {
    for (Square s : chess::squares_of(squares)) {
        if (board.is_attacked_by(side, s)) return true;
    }
    return false;
}

std::optional<Square> blockade_square(Square enemy_pawn, Color side) {
    const int index = chess::index_of(enemy_pawn) + (side == Color::White ? 8 : -8);
    // Stepping off the board gives no square, so callers must test the result before using it.
    if (!chess::is_valid_square_index(index)) return std::nullopt;
    return chess::square_at(index);
}

// Used by both the validator and the generator of the passed pawn theme, so the two agree on which
// pawns count.
std::vector<Square> passed_pawns(const Board& board, Color side) {
    std::vector<Square> pawns;
    for (Square s : chess::squares_of(board.pieces(PieceType::Pawn, side))) {
        if (chess::is_passed_pawn(board, s, side)) pawns.push_back(s);
    }
    return pawns;
}

// Ranks count from 0 on White's side. White's rank 6, the seventh, stays 6 for White and becomes 1
// for Black.
int rank_for(Color side, int white_rank) { return side == Color::White ? white_rank : 7 - white_rank; }

}  // namespace

// --- Board tests ----------------------------------------------------------

namespace detail {

std::vector<Square> find_blockading_pieces(const Board& board, Color side) {
    std::vector<Square> blockaders;
    for (Square pawn : chess::squares_of(board.pieces(PieceType::Pawn, ~side))) {
        const auto square = blockade_square(pawn, side);
        // Only the colour is tested, so a pawn or the king of the side counts as well as a piece.
        if (square && board.color_at(*square) == side) blockaders.push_back(*square);
    }
    return blockaders;
}

Bitboard find_controlled_files(const Board& board, Color side) {
    const Bitboard heavy = board.pieces(PieceType::Rook, side) | board.pieces(PieceType::Queen, side);
    Bitboard files = 0;
    for (int f = 0; f < 8; ++f) {
        const Bitboard file = chess::file_bb(f);
        // Enemy pawns on the file do not matter. The whole file enters the result, so that callers
        // can test any destination against it.
        if ((heavy & file) != 0 && (board.pieces(PieceType::Pawn, side) & file) == 0) files |= file;
    }
    return files;
}

bool move_supports_square(const Board& board, Move move, Square square) {
    return move_attacks_squares(board, move, sq(square));
}

bool move_attacks_squares(const Board& board, Move move, Bitboard squares) {
    const auto trial = board.after(move);
    // The side is read from the original board, since on the copy the turn has passed to the
    // opponent. The attack may come from any piece of the mover's side, not just from the one that
    // moved. A move that yields no board gives false.
    return trial && any_attacked_by(*trial, board.turn(), squares);
}

bool move_attacks_target(const Board& board, Move move, Bitboard targets) {
    return move_attacks_squares(board, move, targets);
}

bool move_controls_invasion_squares(const Board& board, Move move) {
    // Only the destination counts, whatever piece makes the move.
    return chess::contains(board.turn() == Color::White ? WHITE_INVASION_BB : BLACK_INVASION_BB, move.to());
}

// --- Validators -----------------------------------------------------------

bool validate_blockade(const Board& board, Color side) { return !find_blockading_pieces(board, side).empty(); }

bool validate_file_control(const Board& board, Color side) { return find_controlled_files(board, side) != 0; }

bool validate_knight_maneuver(const Board& board, Color side) { return board.pieces(PieceType::Knight, side) != 0; }

bool validate_king_attack(const Board& board, Color side) {
    const auto king = board.king(~side);
    if (!king) return false;
    // The side's own king is left out of the count, but its pawns are in it.
    const Bitboard army = board.occupied_co(side) & ~board.pieces(PieceType::King, side);
    int near = 0;
    for (Square s : chess::squares_of(army)) {
        if (chess::square_distance(s, *king) <= 3) ++near;
    }
    // One piece near the enemy king is not enough: the plan holds while at least two stand within
    // distance 3.
    return near >= 2;
}

bool validate_passed_pawn(const Board& board, Color side) { return !passed_pawns(board, side).empty(); }

bool validate_doubled_rooks(const Board& board, Color side) {
    const Bitboard rooks = board.pieces(PieceType::Rook, side);
    for (Square a : chess::squares_of(rooks)) {
        // The rook itself is taken out, as it would always share a file and rank with itself; a
        // single rook therefore gives false. Pieces standing between the two rooks are not looked
        // at.
        for (Square b : chess::squares_of(rooks & ~sq(a))) {
            if (chess::file_of(a) == chess::file_of(b) || chess::rank_of(a) == chess::rank_of(b)) return true;
        }
    }
    return false;
}

bool validate_outpost(const Board& board, Color side) {
    const Bitboard minors = board.pieces(PieceType::Knight, side) | board.pieces(PieceType::Bishop, side);
    for (Square s : chess::squares_of(minors)) {
        if (chess::is_outpost_square(board, s, side)) return true;
    }
    return false;
}

// There is no condition on the board, so a prophylaxis plan ends through a change of material,
// through age or by being displaced.
bool validate_prophylaxis(const Board& /*board*/, Color /*side*/) { return true; }

bool validate_centralization(const Board& board, Color side) {
    // Only pawns are taken out, so the king in the wide centre also keeps the plan valid.
    const Bitboard pieces = board.occupied_co(side) & ~board.pieces(PieceType::Pawn, side);
    return (pieces & chess::WIDE_CENTRE_BB) != 0;
}

bool validate_pawn_break(const Board& board, Color side) {
    const Bitboard files_c_to_f = chess::file_bb(2) | chess::file_bb(3) | chess::file_bb(4) | chess::file_bb(5);
    for (Square s : chess::squares_of(board.pieces(PieceType::Pawn, side) & files_c_to_f)) {
        const int rank = chess::rank_of(s);
        // A pawn that has reached its seventh rank no longer counts: a white pawn on d7 has rank 6
        // and a black one on d2 has rank 1, and both fail.
        if (side == Color::White ? rank < 6 : rank > 1) return true;
    }
    return false;
}

}  // namespace detail

// Only two themes have a goal here; plans of the others run until they become invalid, too old or
// displaced. Expects the board after the engine's move.
bool check_plan_completed_for(const ActivePlan& plan, const Board& board, Color side) {
    // Checkmate concerns the side to move, which after the engine's move is the opponent, so the
    // plan side is not needed here.
    if (plan.primary_theme == "king_attack") return board.is_checkmate();
    if (plan.primary_theme == "doubled_rooks") {
        const Bitboard rooks = board.pieces(PieceType::Rook, side);
        const Bitboard seventh = chess::rank_bb(rank_for(side, 6));
        // Both rooks must stand on the side's seventh rank, which is rank 6 for White and rank 1
        // for Black; doubling elsewhere does not complete the plan.
        return chess::popcount(rooks) >= 2 && chess::popcount(rooks & seventh) >= 2;
    }
    return false;
}

// --- Tables ---------------------------------------------------------------

std::map<std::string, ThemeValidator> default_theme_validators() {
    // The keys are matched exactly against a plan's theme. A misspelt one would still compile, and
    // its plans would then be judged by material and age alone.
    return {
        {"blockade", detail::validate_blockade},
        {"file_control", detail::validate_file_control},
        {"knight_maneuver", detail::validate_knight_maneuver},
        {"king_attack", detail::validate_king_attack},
        {"passed_pawn_advance", detail::validate_passed_pawn},
        {"doubled_rooks", detail::validate_doubled_rooks},
        {"outpost_occupation", detail::validate_outpost},
        {"prophylaxis", detail::validate_prophylaxis},
        {"centralization", detail::validate_centralization},
        {"pawn_break", detail::validate_pawn_break},
    };
}

std::map<std::string, ContinuationGenerator> default_theme_continuations() {
    // Only the blockade generator reads the plan; the others accept it because the table holds a
    // single function type.
    return {
        {"blockade", detail::get_blockade_continuations},
        {"file_control", detail::get_file_control_continuations},
        {"knight_maneuver", detail::get_knight_continuations},
        {"king_attack", detail::get_king_attack_continuations},
        {"passed_pawn_advance", detail::get_passed_pawn_continuations},
        {"doubled_rooks", detail::get_doubled_rooks_continuations},
        {"outpost_occupation", detail::get_outpost_continuations},
        {"prophylaxis", detail::get_prophylaxis_continuations},
        {"centralization", detail::get_centralization_continuations},
        {"pawn_break", detail::get_pawn_break_continuations},
    };
}

// --- Continuation generators ----------------------------------------------

namespace {

void propose(Proposals& out, Move move, double boost, const char* reason) { out.push_back({move, boost, reason}); }

// Has to be asked on the board before the move, while the piece still stands on its origin; a
// promotion therefore counts as a pawn move.
PieceType moving_piece(const Board& board, Move move) { return board.piece_type_at(move.from()); }

}  // namespace

namespace detail {

Proposals get_blockade_continuations(const Board& board, Moves moves, const ActivePlan& plan, double b) {
    // Found once, on the board before any trial move, and then used for all moves.
    const std::vector<Square> blockaders = find_blockading_pieces(board, board.turn());
    Proposals out;
    for (Move move : moves) {
        for (Square s : blockaders) {
            if (move_supports_square(board, move, s)) {
                propose(out, move, b, "supports_blockade");
                // One proposal per move is enough, however many blockaders it supports.
                break;
            }
        }
        // Independent of the rule above, so a move can earn both: with a base of 0.35, proposals
        // of 0.35 and 0.28. Testing for empty targets first saves a trial board for each move.
        if (plan.target_squares != 0 && move_attacks_target(board, move, plan.target_squares)) {
            propose(out, move, 0.8 * b, "pressures_target");
        }
    }
    return out;
}

Proposals get_file_control_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    const Color side = board.turn();
    const Bitboard controlled = find_controlled_files(board, side);
    Proposals out;
    for (Move move : moves) {
        const PieceType piece = moving_piece(board, move);
        const Bitboard dest_file = chess::file_bb(chess::file_of(move.to()));
        // Control is judged before the move, so a file that the move itself brings under control
        // does not count.
        if ((piece == PieceType::Rook || piece == PieceType::Queen) && chess::contains(controlled, move.to())) {
            propose(out, move, b, "reinforces_file");
        }
        // The moving rook is left out, or a move along its own file would count as doubling with
        // itself.
        const Bitboard other_rooks = board.pieces(PieceType::Rook, side) & ~sq(move.from());
        // Unlike the rule above, this one does not ask whether the side's own pawns stand on the
        // file. A rook joining another on a controlled file meets both, for 0.35 and 0.42 with a
        // base of 0.35.
        if (piece == PieceType::Rook && (other_rooks & dest_file) != 0) propose(out, move, 1.2 * b, "doubles_rooks");
    }
    return out;
}

Proposals get_knight_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    const Color side = board.turn();
    const auto enemy_king = board.king(~side);
    Proposals out;
    for (Move move : moves) {
        if (moving_piece(board, move) != PieceType::Knight) continue;
        // The three rules are independent, so one knight move can yield three proposals. The
        // outpost is judged on the board before the move.
        if (chess::is_outpost_square(board, move.to(), side)) propose(out, move, 1.2 * b, "knight_to_outpost");
        if (chess::contains(chess::CENTRE_BB, move.to())) propose(out, move, b, "knight_centralizes");
        if (enemy_king) {
            const int to_distance = chess::square_distance(move.to(), *enemy_king);
            // The knight must both come closer and end within distance 3: from 5 to 3 counts, from
            // 5 to 4 or from 3 to 3 does not.
            if (to_distance < chess::square_distance(move.from(), *enemy_king) && to_distance <= 3) {
                propose(out, move, 0.9 * b, "knight_approaches_king");
            }
        }
    }
    return out;
}

Proposals get_king_attack_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    const Color side = board.turn();
    const auto enemy_king = board.king(~side);
    Proposals out;
    if (!enemy_king) return out;
    // Computed once, since a move of this side leaves the enemy king where it is.
    const Bitboard zone = chess::king_wide_ring(*enemy_king);
    for (Move move : moves) {
        const auto trial = board.after(move);
        if (!trial) continue;
        // On the copy the opponent is to move, so this asks whether the move puts the enemy king
        // in check.
        if (trial->is_check()) {
            propose(out, move, 1.5 * b, "gives_check");
            // A check stands alone: without this, the zone rules could propose the same move again
            // and the merge would raise its boost further.
            continue;
        }
        if (chess::contains(zone, move.to())) propose(out, move, b, "enters_king_zone");
        // Attacks by the whole side count, so a quiet move elsewhere qualifies while another piece
        // bears on the zone.
        if (any_attacked_by(*trial, side, zone)) propose(out, move, 0.8 * b, "attacks_king_zone");
    }
    return out;
}

Proposals get_passed_pawn_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    const Color side = board.turn();
    const std::vector<Square> passed = passed_pawns(board, side);
    const int promotion_rank = side == Color::White ? 7 : 0;
    Proposals out;
    for (Move move : moves) {
        const PieceType piece = moving_piece(board, move);
        // The origin is looked up, so the pawn must have been passed before it moved.
        if (piece == PieceType::Pawn && std::find(passed.begin(), passed.end(), move.from()) != passed.end()) {
            // The distance left to promotion after the move. A white pawn arriving on rank 5 has d
            // = 2 and a factor of 1.5; on promotion d = 0 and the factor is 1.7, which turns a
            // base of 0.35 into 0.595.
            const int d = std::abs(promotion_rank - chess::rank_of(move.to()));
            propose(out, move, b * (1.0 + (7 - d) * 0.1), "advances_passed_pawn");
        }
        for (Square pawn : passed) {
            if (move_supports_square(board, move, pawn)) {
                propose(out, move, 0.7 * b, "supports_passed_pawn");
                // Supporting several passed pawns still gives one proposal.
                break;
            }
        }
        if (piece == PieceType::King) {
            for (Square pawn : passed) {
                // The distance is measured from the king's destination, and it need not have come
                // closer. The same king move can also earn the support proposal above.
                if (chess::square_distance(move.to(), pawn) <= 2) {
                    propose(out, move, 0.8 * b, "king_escorts_pawn");
                    break;
                }
            }
        }
    }
    return out;
}

Proposals get_doubled_rooks_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    const Bitboard rooks = board.pieces(PieceType::Rook, board.turn());
    Proposals out;
    // Guards the search for the other rook below: with fewer than two, taking out the moving one
    // could leave an empty set, which has no lowest square.
    if (chess::popcount(rooks) < 2) return out;
    for (Move move : moves) {
        if (moving_piece(board, move) != PieceType::Rook) continue;
        // With three rooks only the first other one, in square order, counts.
        const Square other = chess::lsb(rooks & ~sq(move.from()));
        // The file is tested first and pays more, 0.42 against 0.35 with a base of 0.35; a move
        // gets at most one of the two.
        if (chess::file_of(move.to()) == chess::file_of(other)) {
            propose(out, move, 1.2 * b, "doubles_on_file");
        } else if (chess::rank_of(move.to()) == chess::rank_of(other)) {
            propose(out, move, b, "doubles_on_rank");
        }
    }
    return out;
}

Proposals get_outpost_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    Proposals out;
    for (Move move : moves) {
        const PieceType piece = moving_piece(board, move);
        // The same outpost test as the validator's, but applied to the destination on the board
        // before the move. A piece going from one outpost to another is proposed too.
        if ((piece == PieceType::Knight || piece == PieceType::Bishop) &&
            chess::is_outpost_square(board, move.to(), board.turn())) {
            propose(out, move, 1.2 * b, "occupies_outpost");
        }
    }
    return out;
}

Proposals get_prophylaxis_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    Proposals out;
    for (Move move : moves) {
        const int file = chess::file_of(move.to());
        const int rank = chess::rank_of(move.to());
        // Files 0 and 7 are the a- and h-files, ranks 2 and 5 the third and sixth: h2-h3 and a7-a6
        // both match. The invasion squares lie on the c- to g-files, so no move meets both rules
        // here.
        if (moving_piece(board, move) == PieceType::Pawn && (file == 0 || file == 7) && (rank == 2 || rank == 5)) {
            propose(out, move, 0.7 * b, "prophylactic_pawn");
        }
        if (move_controls_invasion_squares(board, move)) propose(out, move, 0.8 * b, "controls_invasion");
    }
    return out;
}

Proposals get_centralization_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    Proposals out;
    for (Move move : moves) {
        const PieceType piece = moving_piece(board, move);
        // Pawns and the king are passed over, as is a move whose origin is empty.
        if (piece == PieceType::None || piece == PieceType::Pawn || piece == PieceType::King) continue;
        if (chess::contains(chess::CENTRE_BB, move.to())) {
            // The centre is tested first and excludes the weaker rule, so a move gets one proposal
            // at most.
            propose(out, move, b, "centralizes");
        } else if (chess::contains(chess::NEAR_CENTRE_BB, move.to())) {
            propose(out, move, 0.7 * b, "near_center");
        }
    }
    return out;
}

Proposals get_pawn_break_continuations(const Board& board, Moves moves, const ActivePlan& /*plan*/, double b) {
    const Color side = board.turn();
    Proposals out;
    for (Move move : moves) {
        if (moving_piece(board, move) != PieceType::Pawn) continue;
        const int rank = chess::rank_of(move.to());
        // The pawn has to arrive in the enemy half: rank 4 or higher for White, rank 3 or lower
        // for Black. So e4-e5 counts and e2-e4 does not.
        if (side == Color::White ? rank < 4 : rank > 3) continue;
        // The destination's file decides, so a capture from b4 to c5 counts as a break on the
        // c-file. Arrivals on the a-, b-, g- and h-files propose nothing.
        const int file = chess::file_of(move.to());
        if (file == 3 || file == 4) {
            propose(out, move, b, "central_break");
        } else if (file == 2 || file == 5) {
            propose(out, move, 0.8 * b, "flank_break");
        }
    }
    return out;
}

}  // namespace detail

}  // namespace ostrimel::plans
