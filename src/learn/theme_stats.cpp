/*
 * Turns the player's moves into running sums and counts, and into JSON only when a document is
 * asked for. One half compares the metrics after his move with their mean over the alternatives,
 * taking one position at a time. The other takes whole games: it gathers the themes of his moves
 * in order, then passes that list to the link counter and to the plan finder, which both look
 * ahead in it. Links become lifts only in the causality document, since the base rates need the
 * totals of the games added, while plans are finished rows as soon as their game is read.
 */
#include "learn/theme_stats.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "knowledge/plan_matcher.h"
#include "positional/causality_themes.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

namespace {

using chess::Color;
using chess::PieceType;
using knowledge::PlanMatcher;

// Indexed by chess::index_of of a piece type, so the order must follow that numbering; the empty
// name fills slot 0.
constexpr std::array<std::string_view, 7> PIECE_NAMES = {"", "pawn", "knight", "bishop", "rook", "queen", "king"};

// Plays the move on a copy, so the caller's board stays at the position before it and can serve
// the next alternative.
std::array<double, positional::RECORD_VALUES> metrics_after(const positional::HarmonicsEngine& engine,
                                                            const chess::Board& before, chess::Move move) {
    chess::Board after = before;
    after.push(move);
    return engine.analyze(after).values();
}

// The index is used on the array from values(), so both must share one order. A name that is not
// among the keys yields the end index, which callers don't check; the player metrics must
// therefore be a subset of the keys.
std::size_t metric_index(std::string_view name) {
    const auto it = std::find(positional::HARMONICS_KEYS.begin(), positional::HARMONICS_KEYS.end(), name);
    return static_cast<std::size_t>(it - positional::HARMONICS_KEYS.begin());
}

// Anything other than "win" or "loss" rates as a draw, an unknown outcome included.
double outcome_rating(std::string_view outcome) {
    if (outcome == "win") return 1.0;
    if (outcome == "loss") return 0.0;
    return 0.5;
}

}  // namespace

// --- harmonics tendencies ---------------------------------------------------------

void HarmonicsStats::add(const PlayerMove& pm) {
    // Without alternatives there is no mean to compare with, and the division by n below would be
    // by zero; the position is not counted either.
    if (pm.alternatives.empty()) return;
    const chess::Board& board = pm.ply.before;
    std::array<double, positional::RECORD_VALUES> offered{};
    for (const chess::Move alt : pm.alternatives) {
        const auto values = metrics_after(engine_, board, alt);
        for (std::size_t i = 0; i < values.size(); ++i) offered[i] += values[i];
    }
    const auto chosen = metrics_after(engine_, board, pm.ply.move);
    // The metrics favour White when positive; the player's side decides the sign.
    const double side = board.turn() == Color::White ? 1.0 : -1.0;
    const double n = static_cast<double>(pm.alternatives.size());
    for (const auto metric : positional::PLAYER_METRICS) {
        const std::size_t i = metric_index(metric);
        // The metrics before the move would cancel out of this difference, so they are never
        // computed. With 0.6 after his move and a sum of 1.2 over 4 alternatives, it is 0.6 - 0.3
        // = 0.3; for Black the player-side sum then takes -0.3.
        const double white_side = chosen[i] - offered[i] / n;
        player_side_sums_[std::string(metric)] += side * white_side;
        white_side_sums_[std::string(metric)] += white_side;
    }
    ++positions_;
}

// Gives an entry for every player metric, zero when nothing was added, so the callers' at()
// lookups cannot throw. Six decimals are kept here, more than the default four, because weights()
// still divides these values.
std::map<std::string, double> HarmonicsStats::means(const std::map<std::string, double>& sums) const {
    std::map<std::string, double> result;
    for (const auto metric : positional::PLAYER_METRICS) {
        const auto it = sums.find(std::string(metric));
        const double sum = it == sums.end() ? 0.0 : it->second;
        result[std::string(metric)] = positions_ == 0 ? 0.0 : rounded(sum / static_cast<double>(positions_), 6);
    }
    return result;
}

Json HarmonicsStats::document(const std::string& player) const {
    // The engine weighs the profile against a move's change of the metrics
    // as they stand, favouring White, whichever side it plays; so that is
    // how the profile is learned, over his games with both colours.
    const auto values = means(white_side_sums_);
    // Filled in the order of the player metrics, which the ordered JSON keeps; the map itself
    // would give alphabetical order.
    Json signed_values = Json::object();
    for (const auto metric : positional::PLAYER_METRICS)
        signed_values[std::string(metric)] = values.at(std::string(metric));
    return Json{{layout::fixed_harmonics::PLAYER, player},
                {layout::fixed_harmonics::POSITIONS, positions_},
                {layout::fixed_harmonics::TENDENCIES, std::move(signed_values)}};
}

Json HarmonicsStats::weights() const {
    const auto values = means(player_side_sums_);
    double total = 0.0;
    for (const auto& [metric, value] : values) total += std::fabs(value);
    Json result = Json::object();
    // Means of 0.3 and -0.1 give weights 0.75 and 0.25: the direction is dropped and only the
    // share remains. If every mean is zero, the weights are all zero instead of a division by
    // zero.
    for (const auto metric : positional::PLAYER_METRICS)
        result[std::string(metric)] = total > 0.0 ? rounded(std::fabs(values.at(std::string(metric))) / total) : 0.0;
    return result;
}

// --- themes: links and plans ------------------------------------------------------------

void ThemeStats::add_game(const GameRecord& game, const std::vector<MoveEvals>& evals) {
    std::vector<MoveThemes> moves;
    for (const Ply& ply : game.plies) {
        if (!game.is_player_move(ply)) continue;
        // The number of player moves collected so far is this move's place in `evals`, which skips
        // the opponent's plies. When `evals` is empty or too short, the move gets empty
        // evaluations.
        const std::size_t n = moves.size();
        MoveThemes themes{
            &ply, positional::detect_position_themes(ply.before), {}, n < evals.size() ? evals[n] : MoveEvals{}};
        for (const auto& match : positional::detect_move_themes(ply.before, ply.move))
            themes.carried.insert(match.theme);
        // The set holds a theme once however many matches named it, so this counts moves carrying
        // the theme, not matches.
        for (const auto& theme : themes.carried) ++theme_counts_[theme];
        moves.push_back(std::move(themes));
    }
    count_links(moves);
    find_plans(game, moves);
}

void ThemeStats::count_links(const std::vector<MoveThemes>& moves) {
    for (std::size_t i = 0; i < moves.size(); ++i) {
        std::set<std::string> followers;
        // The window starts at the move itself and is cut at the end of the game, so no link
        // crosses into another game. With a window of 3 and 5 moves, i = 3 looks at moves 3 and 4
        // only.
        const std::size_t end = std::min(moves.size(), i + static_cast<std::size_t>(options_.window));
        for (std::size_t j = i; j < end; ++j) followers.insert(moves[j].carried.begin(), moves[j].carried.end());
        ++positions_;
        for (const auto& theme : moves[i].position) ++prerequisite_counts_[theme];
        // Counts windows that contain the theme, not moves that carry it: one carried only at move
        // 4 counts for the windows starting at 2, 3 and 4. The joint counts use the same unit,
        // which makes the two rates in the lift comparable.
        for (const auto& theme : followers) ++follower_counts_[theme];
        for (const auto& prerequisite : moves[i].position)
            for (const auto& follower : followers)
                if (prerequisite != follower) ++joint_counts_[{prerequisite, follower}];
    }
}

Json ThemeStats::causality_document() const {
    struct Link {
        std::string prerequisite, enables;
        double lift;
        long occurrences;
    };
    std::vector<Link> links;
    for (const auto& [pair, joint] : joint_counts_) {
        if (joint < options_.min_occurrences) continue;
        // Lift is the follower's rate after the prerequisite over its rate anywhere. With 100
        // positions, a prerequisite in 20, a follower in 30 and both in 12, it is 0.6 / 0.3 = 2.0,
        // a strong link. A joint count implies that both single counts are at least 1, so neither
        // division meets a zero.
        const double given = static_cast<double>(joint) / static_cast<double>(prerequisite_counts_.at(pair.first));
        const double base = static_cast<double>(follower_counts_.at(pair.second)) / static_cast<double>(positions_);
        // Rounded before the comparisons, so the stored number agrees with the filter and the
        // strength: 1.20004 becomes 1.2 and fails a minimum of 1.2.
        const double lift = rounded(given / base);
        if (lift > options_.min_lift) links.push_back({pair.first, pair.second, lift, joint});
    }
    // Strongest first; names break ties so the order never depends on the map.
    std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.lift > b.lift; });
    Json causal_links = Json::array();
    for (const Link& link : links) {
        const std::string strength = link.lift >= 2.0 ? "strong" : link.lift >= 1.5 ? "moderate" : "weak";
        causal_links.push_back(Json{{layout::causality::PREREQUISITE, link.prerequisite},
                                    {layout::causality::ENABLES, link.enables},
                                    {layout::causality::LIFT, link.lift},
                                    {layout::causality::STRENGTH, strength},
                                    {layout::causality::OCCURRENCES, link.occurrences}});
    }
    Json counts = Json::object();
    for (const auto& [theme, count] : theme_counts_) counts[theme] = count;
    return Json{{layout::causality::CAUSAL_LINKS, std::move(causal_links)},
                {layout::causality::THEME_COUNTS, std::move(counts)}};
}

// Scans the game once per theme, so stretches of different themes may overlap and one move can
// belong to several plans.
void ThemeStats::find_plans(const GameRecord& game, const std::vector<MoveThemes>& moves) {
    std::set<std::string> themes;
    for (const auto& m : moves) themes.insert(m.carried.begin(), m.carried.end());
    for (const auto& theme : themes) {
        std::vector<const MoveThemes*> stretch;
        int gap = 0;
        const auto close_stretch = [&] {
            // make_plan reads the first and last move of the stretch, so `min_stretch` must be at
            // least 1: the closing call after the loop may come with an empty stretch.
            if (static_cast<int>(stretch.size()) >= options_.min_stretch) ++plans_[make_plan(game, theme, stretch)];
            stretch.clear();
            gap = 0;
        };
        for (const auto& m : moves) {
            if (m.carried.contains(theme)) {
                stretch.push_back(&m);
                // Only gaps in a row add up. With `max_gap` 2, two moves without the theme are
                // bridged and the third closes the stretch; the moves in a gap are not stored, so
                // they don't count towards `min_stretch`.
                gap = 0;
            } else if (!stretch.empty() && ++gap > options_.max_gap) {
                close_stretch();
            }
        }
        // A stretch still open at the last move has no gap to end it.
        close_stretch();
    }
}

ThemeStats::PlanRow ThemeStats::make_plan(const GameRecord& game, const std::string& theme,
                                          const std::vector<const MoveThemes*>& stretch) const {
    const chess::Board& start = stretch.front()->ply->before;
    const Color us = start.turn();
    const Color them = ~us;

    std::map<std::string, int> square_visits;
    std::map<int, int> piece_moves;  // piece type -> moves carrying the theme
    for (const MoveThemes* m : stretch) {
        const Ply* ply = m->ply;
        ++square_visits[chess::square_name(ply->move.to())];
        // Read from the board before the move, where the piece still stands on its origin square;
        // a promotion therefore counts as a pawn move. Two knights share one entry, since the key
        // is the type.
        ++piece_moves[chess::index_of(ply->before.piece_type_at(ply->move.from()))];
    }
    // The most active piece leads; the lower type wins a tie.
    const int primary = std::max_element(piece_moves.begin(), piece_moves.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;

    Json squares = Json::array();
    Json convergence = Json::array();
    for (const auto& [square, visits] : square_visits) {
        squares.push_back(square);
        // Moves to e5, d4 and e5 give the squares d4 and e5, with e5 alone as a convergence
        // square.
        if (visits > 1) convergence.push_back(square);
    }
    Json pieces = Json::array();
    for (const auto& [type, count] : piece_moves)
        pieces.push_back(
            Json::array({PIECE_NAMES[static_cast<std::size_t>(type)], type == primary ? "lead" : "support"}));
    Json collaborations = Json::array();
    // Collaboration needs two piece types; otherwise the array is stored empty.
    if (piece_moves.size() > 1)
        collaborations.push_back(
            Json{{layout::plan::CONVERGENCE_SQUARES, convergence}, {layout::plan::PIECES, pieces}});

    const auto features = PlanMatcher::compute_trigger_features(start);
    Json weaknesses = Json::array();
    for (const auto& w : PlanMatcher::detect_opponent_weaknesses(start, them)) weaknesses.push_back(w);
    const Ply& last = *stretch.back()->ply;

    Json plan;
    plan[layout::plan::NAME] = fmt::format("{}: {} move {}", theme, game.label, start.fullmove_number());
    plan[layout::plan::THEMES] = Json::array(
        {Json{{layout::plan::THEME, theme}, {layout::plan::SQUARES, squares}, {layout::plan::PRIMARY_PIECE, primary}}});
    plan[layout::plan::TRIGGER_CONDITIONS] = Json{{layout::plan::MOBILITY_RATIO, rounded(features.mobility_ratio)},
                                                  {layout::plan::PIECE_COUNT, features.piece_count}};
    plan[layout::plan::SUCCESS_RATING] = outcome_rating(game.outcome);
    plan[layout::plan::PLAN_OUTCOME] = game.outcome;
    plan[layout::plan::PIECE_COUNT_AT_START] = start.piece_count();
    plan[layout::plan::OPPONENT_CONTEXT] =
        Json{{layout::plan::WEAKNESSES, std::move(weaknesses)},
             {layout::plan::KING_SIDE, PlanMatcher::compute_king_side(start, them)},
             {layout::plan::HAS_BISHOP_PAIR, chess::popcount(start.pieces(PieceType::Bishop, them)) >= 2},
             {layout::plan::HAS_FIANCHETTO, PlanMatcher::detect_fianchetto(start, them)}};
    plan[layout::plan::ACHIEVEMENT_MOVE] = last.san;
    // The size counts the moves that carried the theme, so the stretch may span more of the game
    // than this number says.
    plan[layout::plan::ACHIEVEMENT] = fmt::format("{} carried out in {} moves", theme, stretch.size());
    plan[layout::plan::COLLABORATIONS] = std::move(collaborations);
    // From the engine's view of the first position to its view of the
    // last move played: what the stretch won or lost.
    const auto& first_eval = stretch.front()->evals.best;
    const auto& last_eval = stretch.back()->evals.played;
    // Both values are from the player's side: 30 before the first move and 85 for the last give a
    // gain of 55. The key is left out when either is missing, so that an unknown gain is not
    // stored as zero.
    if (first_eval && last_eval) plan[layout::plan::EVAL_GAIN] = *last_eval - *first_eval;

    // The hashes and the pawn structure describe the position where the stretch began, as the
    // trigger features do. The dumped text is part of the row's key in `plans_`, so equal plans
    // add up only if their fields are written in the same order.
    return PlanRow{knowledge::structure_hash(start, them), knowledge::pawn_hash(start, them),
                   PlanMatcher::analyze_pawn_structure(start), plan.dump()};
}

}  // namespace ostrimel::learn
