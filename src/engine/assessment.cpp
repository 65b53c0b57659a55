/*
 * Weighs both sides' material in a fixed order of tests where the first match decides, with the
 * evaluation able to veto all but the largest lead. The board overload only gathers the counts for
 * the side to move and its opponent, then hands them to the overload that holds the tests.
 */
#include "engine/assessment.h"

#include <algorithm>

#include "platform/log.h"

namespace ostrimel::engine {

using positional::side_material;
using positional::SideMaterial;

bool has_overwhelming_advantage(const SideMaterial& us, const SideMaterial& them, int piece_count, int best_eval) {
    const int diff = us.points() - them.points();
    const bool no_enemy_pieces = them.pieces() == 0;
    const bool no_enemy_majors = them.majors() == 0;
    // Tested ahead of the evaluation, so a 15-point lead counts even when best_eval is negative.
    if (diff >= 15) {
        log::debug("Overwhelming: {} point advantage", diff);
        return true;
    }
    // Every test below relies on this gate: 149 ends here whatever the material, 150 goes on.
    if (best_eval < 150) {
        log::debug("Material advantage but eval={}cp doesn't confirm - NOT overwhelming", best_eval);
        return false;
    }
    if (us.majors() >= 2 && no_enemy_pieces) {
        log::debug("Overwhelming: {} major pieces vs no enemy pieces", us.majors());
        return true;
    }
    if (us.queens >= 1 && us.minors() >= 2 && no_enemy_pieces) {
        log::debug("Overwhelming: Q+2 minors vs lone king");
        return true;
    }
    if (us.rooks >= 1 && no_enemy_pieces && us.pawns >= 1) {
        log::debug("Overwhelming: R+{}P vs pawns only", us.pawns);
        return true;
    }
    if (us.rooks >= 1 && no_enemy_pieces && them.pawns == 0) {
        log::debug("Overwhelming: R vs lone king");
        return true;
    }
    if (us.rooks >= 2 && no_enemy_majors) {
        log::debug("Overwhelming: 2 rooks vs no rooks/queens");
        return true;
    }
    if (us.queens >= 1 && no_enemy_majors) {
        log::debug("Overwhelming: Q vs minors/pawns only");
        return true;
    }
    if (diff >= 10 && no_enemy_majors) {
        log::debug("Overwhelming: {} pts, no enemy majors", diff);
        return true;
    }
    // Below the gate, the one test that ignores what the enemy still has: a lead of 8 passes with
    // 16 pieces, not with 17.
    if (piece_count <= 16 && diff >= 8) {
        log::debug("Overwhelming: {} pts advantage in endgame ({} pieces)", diff, piece_count);
        return true;
    }
    if (us.minors() >= 1 && no_enemy_pieces && us.pawns >= 1) {
        log::debug("Overwhelming: minor + pawns vs lone king");
        return true;
    }
    return false;
}

bool has_overwhelming_advantage(const chess::Board& board, int best_eval) {
    // best_eval must be seen from this side, or a winning Black would fail the gate.
    const chess::Color us = board.turn();
    return has_overwhelming_advantage(side_material(board, us), side_material(board, ~us), board.piece_count(),
                                      best_eval);
}

}  // namespace ostrimel::engine
