// The player's strategic plans that fit the position on the board, each
// with a fitness score, and the strategic themes a position shows.
//
// Contracts:
// - Holds only the connection; nothing is cached. Each call of
//   find_applicable_plans makes one to three queries (at most 100, 100 and
//   50 rows) and recomputes every feature. It keeps the Database's address:
//   the Database must outlive it and not be moved meanwhile.
// - A plan_json that is not a valid JSON object, or a record field of the
//   wrong form (a theme object without "theme", a text where a number
//   belongs), fails the call with MalformedDocument; a database fault with
//   DatabaseError. Both end the move decision. A null field counts as absent.
// - The board is only read.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/board.h"
#include "knowledge/errors.h"
#include "knowledge/personality_db.h"
#include "platform/sqlite.h"

namespace ostrimel::knowledge {

inline constexpr std::array<std::string_view, 5> AGGRESSIVE_THEMES = {"pawn_storm", "king_attack", "minority_attack",
                                                                      "piece_sacrifice", "exchange_sacrifice"};
inline constexpr std::array<std::string_view, 5> SOLID_THEMES = {"blockade", "trade_down", "prophylaxis",
                                                                 "centralization", "endgame_transition"};

// The features compared with a plan's trigger conditions.
struct TriggerFeatures {
    double mobility_ratio = 1.0;  // our legal moves over theirs (at least 1)
    int piece_count = 0;          // occupied squares, kings and pawns included
};

// A plan record with its fitness score in (0.05, 1].
using ScoredPlan = std::pair<Json, double>;

class PlanMatcher {
public:
    // Counts the table and logs it.
    explicit PlanMatcher(const Database& db);

    // The plans fitting the position for `our_color` (the side to move), best
    // first, at most `max_results`; `current_eval` in centipawns from our side.
    // A row that is no plan record is skipped (with a warning the first
    // time); it does not cost the other rows.
    std::vector<ScoredPlan> find_applicable_plans(const chess::Board& board, chess::Color our_color,
                                                  int max_results = 5, double current_eval = 0) const;

    // Themes present for `our_color`: "passed_pawn_advance" or
    // "passed_pawn_creation", "outpost_occupation", "king_attack",
    // "minority_attack", "trade_down", in that order.
    static std::vector<std::string> get_active_themes(const chess::Board& board, chess::Color our_color);

    static std::string compute_structure_hash(const chess::Board& board, chess::Color color);
    // "kingside", "queenside" or "center" (also without a king).
    static std::string compute_king_side(const chess::Board& board, chess::Color color);
    // One of "open", "open_center", "closed_center", "dynamic_center",
    // "semi_open_d", "semi_open", "mixed", from both sides' pawns.
    static std::string analyze_pawn_structure(const chess::Board& board);
    static TriggerFeatures compute_trigger_features(const chess::Board& board);
    static bool detect_fianchetto(const chess::Board& board, chess::Color color);
    // Weaknesses of `opponent`: "weak_king", "isolated_pawn",
    // "weak_light_squares", "weak_dark_squares".
    static std::set<std::string> detect_opponent_weaknesses(const chess::Board& board, chess::Color opponent);
    // In [0, 1]; 0.3 when no condition can be compared.
    static double score_trigger_match(const Json& conditions, const TriggerFeatures& features);

private:
    const Database* db_;
    // Rows skipped for bad JSON, by the hash of their text, so that each is
    // logged once and not at every move (one decision at a time reads them).
    mutable std::set<std::size_t> refused_rows_;
};

}  // namespace ostrimel::knowledge
