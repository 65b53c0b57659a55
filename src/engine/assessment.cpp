#include "engine/assessment.h"

#include <algorithm>

#include "platform/log.h"

namespace ostrimel::engine {

using chess::PieceType;

SideMaterial side_material(const chess::Board& board, chess::Color side) {
    const auto count = [&](PieceType type) { return chess::popcount(board.pieces(type, side)); };
    return SideMaterial{count(PieceType::Pawn), count(PieceType::Knight), count(PieceType::Bishop),
                        count(PieceType::Rook), count(PieceType::Queen)};
}

EndgameInfo detect_endgame(const SideMaterial& white, const SideMaterial& black) {
    const int queens = white.queens + black.queens;
    const int rooks = white.rooks + black.rooks;
    const int minors = white.minors() + black.minors();
    const int material = 9 * queens + 5 * rooks + 3 * minors;
    if (queens == 0 && rooks == 0 && minors == 0) return {true, true, "pawn"};
    if (queens == 0 && minors == 0) return {true, false, "rook"};
    if (queens == 0 && rooks == 0) return {true, false, "minor"};
    if (rooks == 0 && minors == 0) return {true, false, "queen"};
    if (queens == 0 || material <= 20) return {true, false, "mixed"};
    return {};
}

EndgameInfo detect_endgame(const chess::Board& board) {
    return detect_endgame(side_material(board, chess::Color::White), side_material(board, chess::Color::Black));
}

bool has_overwhelming_advantage(const SideMaterial& us, const SideMaterial& them, int piece_count, int best_eval) {
    const int diff = us.points() - them.points();
    const bool no_enemy_pieces = them.pieces() == 0;
    const bool no_enemy_majors = them.majors() == 0;
    if (diff >= 15) {
        log::debug("Overwhelming: {} point advantage", diff);
        return true;
    }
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
    const chess::Color us = board.turn();
    return has_overwhelming_advantage(side_material(board, us), side_material(board, ~us), board.piece_count(),
                                      best_eval);
}

double endgame_style_weight(double style_weight, std::string_view endgame_type, bool is_pawn_endgame,
                            int /*best_eval*/) {
    double factor = 0.2;
    if (is_pawn_endgame) {
        factor = 0.05;
    } else if (endgame_type == "rook") {
        factor = 0.1;
    } else if (endgame_type == "minor" || endgame_type == "queen") {
        factor = 0.15;
    }
    return style_weight * factor;
}

EvalThresholds personality_eval_threshold(const style::PositionAdaptiveSacrifice& adaptive, bool /*is_opening*/,
                                          bool is_endgame, bool /*is_attacking*/, int best_eval) {
    double base = adaptive.when_equal;
    if (best_eval >= 300) {
        base = adaptive.when_winning_big;
    } else if (best_eval >= 100) {
        base = adaptive.when_winning;
    } else if (best_eval <= -300) {
        base = adaptive.when_losing_big;
    } else if (best_eval <= -100) {
        base = adaptive.when_losing;
    }
    // Truncation toward zero, as the learned tolerances were applied.
    const auto cut = [](double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); };
    int acceptable = cut(base);
    int hard_penalty = cut(base * 2.5);
    int blunder = cut(base * 5);
    if (is_endgame) {
        acceptable = cut(acceptable * 0.6);
        hard_penalty = cut(hard_penalty * 0.6);
        blunder = cut(blunder * 0.6);
    }
    acceptable = std::max(5, acceptable);
    hard_penalty = std::max(acceptable + 5, hard_penalty);
    blunder = std::max(hard_penalty + 10, blunder);
    return {acceptable, hard_penalty, blunder};
}

}  // namespace ostrimel::engine
