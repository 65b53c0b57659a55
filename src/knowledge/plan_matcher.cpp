/*
 * Finds stored strategic plans that fit a position and ranks them. find_applicable_plans gathers
 * rows by the opponent's structure, widening the key while too few are found, then measures the
 * position once and adds up a score per plan from small weighted terms. The static tests on the
 * board supply both the lookup values and the measurements, and their result texts are compared
 * with texts in the stored rows, so renaming one silently ends its matches. A malformed record
 * costs only that plan: it is skipped, with one warning per distinct row.
 */
#include "knowledge/plan_matcher.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "chess/geometry.h"
#include "knowledge/personality_layout.h"
#include "knowledge/plan_record.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "positional/classifiers.h"
#include "positional/material.h"

namespace ostrimel::knowledge {

using chess::Bitboard;
namespace key = layout::plan;
using chess::Board;
using chess::Color;
using chess::PieceType;
using chess::Square;

// --- position tests --------------------------------------------------------------

namespace {

// Decided by the lowest-numbered passed pawn alone.
std::optional<std::string> passed_pawn_theme(const Board& board, Color us) {
    for (const Square pawn : chess::squares_of(board.pieces(PieceType::Pawn, us))) {
        if (!chess::is_passed_pawn(board, pawn, us)) continue;
        // Counts ranks from the side's own back rank, starting at 0, so both colours share one
        // threshold. A white pawn on e6 and a black one on e3 both give 5 and count as advancing;
        // a white pawn on e5 gives 4 and does not.
        const int advance = us == Color::White ? chess::rank_of(pawn) : 7 - chess::rank_of(pawn);
        return advance >= 5 ? "passed_pawn_advance" : "passed_pawn_creation";
    }
    return std::nullopt;
}

// The theme is named for outposts, but the plan records were learned with
// any knight in the enemy half, whatever the enemy pawns can do.
bool has_knight_in_enemy_half(const Board& board, Color us) {
    return (board.pieces(PieceType::Knight, us) & chess::enemy_half(us)) != 0;
}

// Counts attacked squares around the enemy king, not attackers: a square hit by three pieces
// counts once. The threshold of four is fixed, however many squares the ring holds. Without an
// enemy king the answer is false.
bool attacks_king_zone(const Board& board, Color us) {
    const auto king = board.king(~us);
    if (!king) return false;
    int attacked = 0;
    for (const Square s : chess::squares_of(chess::king_ring(*king)))
        if (board.is_attacked_by(us, s)) ++attacked;
    return attacked >= 4;
}

// Needs at least one own pawn on the queenside files and fewer than the enemy has there: 2 against
// 3 qualifies, 0 against 3 and 3 against 3 do not.
bool has_minority_attack(const Board& board, Color us) {
    const int ours = chess::popcount(board.pieces(PieceType::Pawn, us) & chess::QUEENSIDE_FILES_BB);
    const int theirs = chess::popcount(board.pieces(PieceType::Pawn, ~us) & chess::QUEENSIDE_FILES_BB);
    return ours >= 1 && ours < theirs;
}

}  // namespace

// The tests are independent, so several themes can be active at once, but each adds at most one
// name and the list holds no duplicates. theme_overlap_term relies on its size as a divisor. The
// material lead must exceed 200; exactly 200 is not enough.
std::vector<std::string> PlanMatcher::get_active_themes(const Board& board, Color us) {
    std::vector<std::string> themes;
    if (auto passed = passed_pawn_theme(board, us)) themes.push_back(std::move(*passed));
    if (has_knight_in_enemy_half(board, us)) themes.emplace_back("outpost_occupation");
    if (attacks_king_zone(board, us)) themes.emplace_back("king_attack");
    if (has_minority_attack(board, us)) themes.emplace_back("minority_attack");
    if (positional::material_cp(board, us) - positional::material_cp(board, ~us) > 200)
        themes.emplace_back("trade_down");
    return themes;
}

std::string PlanMatcher::compute_structure_hash(const Board& board, Color color) {
    return structure_hash(board, color);
}

std::string PlanMatcher::compute_king_side(const Board& board, Color color) {
    const auto king = board.king(color);
    // A missing king counts as central, so the result is never empty. That matters in
    // opponent_shape_term, where a record without a stored side reads as an empty text and must
    // not match.
    if (!king) return "center";
    const int file = chess::file_of(*king);
    if (file <= 2) return "queenside";
    if (file >= 5) return "kingside";
    return "center";
}

std::string PlanMatcher::analyze_pawn_structure(const Board& board) {
    const Bitboard pawns = board.pieces(PieceType::Pawn);
    int open_files = 0;
    for (int file = 0; file < 8; ++file)
        if ((pawns & chess::file_bb(file)) == 0) ++open_files;
    const int centre = chess::popcount(pawns & chess::CENTRE_FILES_BB);

    // The order of these tests decides the name. Eight pawns or fewer are "open" even when the
    // centre is blocked. With twelve pawns, three of them on the centre files, one file without
    // pawns gives "closed_center" and two give "dynamic_center". The last two lines are reached
    // only with one or two centre pawns.
    if (chess::popcount(pawns) <= 8) return "open";
    if (centre == 0) return "open_center";
    if (centre >= 3) return open_files <= 1 ? "closed_center" : "dynamic_center";
    if (open_files >= 3) return (pawns & chess::file_bb(3)) ? "semi_open_d" : "semi_open";
    return "mixed";
}

TriggerFeatures PlanMatcher::compute_trigger_features(const Board& board) {
    // The opponent's count comes from a copy with the turn passed, so the
    // caller's board is never touched.
    Board passed = board;
    passed.push_null();
    const int ours = board.legal_move_count();
    // The floor of one keeps the division defined when the other side has no legal move: 30 moves
    // against 20 give 1.5, and 30 against none give 30.
    const int theirs = std::max(passed.legal_move_count(), 1);
    return TriggerFeatures{static_cast<double>(ours) / theirs, board.piece_count()};
}

bool PlanMatcher::detect_fianchetto(const Board& board, Color color) {
    const Bitboard squares = color == Color::White ? chess::square_bb(Square::G2) | chess::square_bb(Square::B2)
                                                   : chess::square_bb(Square::G7) | chess::square_bb(Square::B7);
    // A bishop on either of the two squares is enough; the pawns around it are not looked at.
    return (board.pieces(PieceType::Bishop, color) & squares) != 0;
}

std::set<std::string> PlanMatcher::detect_opponent_weaknesses(const Board& board, Color opponent) {
    std::set<std::string> weaknesses;
    const auto king = board.king(opponent);
    // The king counts as weak on the d or e file, on any rank, but only from move 11 on, so an
    // uncastled king in the opening is not reported.
    if (board.fullmove_number() > 10 && king && (chess::file_of(*king) == 3 || chess::file_of(*king) == 4))
        weaknesses.insert("weak_king");

    const Bitboard pawns = board.pieces(PieceType::Pawn, opponent);
    // A file counts when it holds pawns of this side and neither neighbouring file does. The set
    // keeps one entry however many such files there are.
    for (int file = 0; file < 8; ++file)
        if ((pawns & chess::file_bb(file)) && !(pawns & chess::adjacent_files_bb(file)))
            weaknesses.insert("isolated_pawn");

    const Bitboard bishops = board.pieces(PieceType::Bishop, opponent);
    // A lone bishop guards squares of its own colour only, so a light-squared one leaves the dark
    // squares weak. With none or with two or more, nothing is reported. Exactly one bit is set
    // here, so lsb gives that bishop's square.
    if (chess::popcount(bishops) == 1)
        weaknesses.insert(chess::is_light_square(chess::lsb(bishops)) ? "weak_dark_squares" : "weak_light_squares");
    return weaknesses;
}

// --- plan records ----------------------------------------------------------------

namespace {

double number_or(const Json& object, std::string_view name, double fallback) {
    const Json* value = typed_plan_member(object, name, &Json::is_number, "a number");
    return value ? value->get<double>() : fallback;
}

const Json& object_or_empty(const Json& object, std::string_view name) {
    // Static because a reference to it is returned and must outlive the call. When the member is
    // present, the reference points into the record instead and is valid only as long as the
    // record is. array_or_empty works the same way.
    static const Json EMPTY = Json::object();
    const Json* value = typed_plan_member(object, name, &Json::is_object, "an object");
    return value ? *value : EMPTY;
}

const Json& array_or_empty(const Json& object, std::string_view name) {
    static const Json EMPTY = Json::array();
    const Json* value = typed_plan_member(object, name, &Json::is_array, "an array");
    return value ? *value : EMPTY;
}

// The theme name of each element of `themes`, duplicates kept.
std::vector<std::string> theme_names(const Json& plan) {
    std::vector<std::string> names;
    for (const Json& element : array_or_empty(plan, key::THEMES)) {
        // An element may be the bare name or an object holding it, so ["king_attack", {"theme":
        // "trade_down"}] gives both names. Any other shape throws, which makes
        // find_applicable_plans skip the whole plan.
        const Json* name = element.is_object() ? plan_member(element, key::THEME) : &element;
        if (!name)
            throw MalformedDocument(fmt::format("plan record: theme object without theme: {}", json_excerpt(element)));
        if (!name->is_string())
            throw MalformedDocument(fmt::format("plan record: theme {} is not a text", json_excerpt(*name)));
        names.push_back(name->get<std::string>());
    }
    return names;
}

template <class Range>
bool any_in(const std::vector<std::string>& names, const Range& vocabulary) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return std::find(vocabulary.begin(), vocabulary.end(), n) != vocabulary.end();
    });
}

// The flag matches when stored as a boolean, or as the number 1 or 0.
bool flag_matches(const Json& stored, bool now) {
    if (stored.is_boolean()) return stored.get<bool>() == now;
    return stored.is_number() && stored.get<double>() == (now ? 1.0 : 0.0);
}

Json parse_plan(const std::string& text) {
    auto read = read_json<Json>(text);
    if (!read.document)
        throw MalformedDocument(fmt::format("strategic plan record refused: {}: {}", read.problem, text_excerpt(text)));
    if (!read.document->is_object())
        throw MalformedDocument(fmt::format("strategic plan record is not a JSON object: {}", text_excerpt(text)));
    return std::move(*read.document);
}

Json plan_name(const Json& plan) {
    const auto it = plan.find(key::NAME);
    // A plan without a name is treated as named by the empty text, so name_taken sees two nameless
    // plans as the same one.
    return it == plan.end() ? Json("") : *it;
}

struct GatheredPlan {
    Json record;
    // Tells how exact the key was that found the row: 1.0 for the structure, 0.6 for the pawns
    // alone, 0.0 for the pawn structure class.
    double hash_quality;
};

// What find_applicable_plans compares every plan with, computed once.
struct PositionContext {
    std::vector<std::string> active_themes;
    int piece_count;
    std::set<std::string> opponent_weaknesses;
    std::string opponent_king_side;
    TriggerFeatures trigger_features;
    bool opponent_fianchetto;
    bool opponent_bishop_pair;
    double current_eval;
};

double theme_overlap_term(const std::vector<std::string>& names, const PositionContext& ctx) {
    const std::set<std::string> distinct(names.begin(), names.end());
    const auto shared = std::count_if(distinct.begin(), distinct.end(), [&](const std::string& n) {
        return std::find(ctx.active_themes.begin(), ctx.active_themes.end(), n) != ctx.active_themes.end();
    });
    // The divisor counts duplicate names, while the shared count does not. Names {king_attack,
    // king_attack, trade_down} with only king_attack active give 0.15 * 1 / 3 = 0.05. The floor of
    // one avoids dividing by zero when both lists are empty.
    const std::size_t divisor = std::max({names.size(), ctx.active_themes.size(), std::size_t{1}});
    return 0.15 * static_cast<double>(shared) / static_cast<double>(divisor);
}

double outcome_term(const Json& plan) {
    // Read as Json rather than as a string, so an outcome that is not a text simply equals neither
    // word instead of throwing.
    const Json outcome = plan.value(key::PLAN_OUTCOME, Json(""));
    if (outcome == "win") return 0.1;
    if (outcome == "loss") return -0.06;
    return 0;
}

double piece_count_term(const Json& plan, const PositionContext& ctx) {
    const double at_start = number_or(plan, key::PIECE_COUNT_AT_START, 0);
    // Zero stands for a missing count and earns nothing. Otherwise closeness earns points in
    // steps: 24 stored against 20 now differ by 4 and give 0.04.
    if (at_start <= 0) return 0;
    const double d = std::abs(at_start - ctx.piece_count);
    if (d <= 2) return 0.08;
    if (d <= 5) return 0.04;
    if (d <= 8) return 0.02;
    return 0;
}

double weakness_term(const Json& opponent_context, const PositionContext& ctx) {
    const Json& stored = array_or_empty(opponent_context, key::WEAKNESSES);
    if (ctx.opponent_weaknesses.empty() || stored.empty()) return 0;
    std::vector<Json> distinct;
    for (const Json& w : stored)
        if (std::find(distinct.begin(), distinct.end(), w) == distinct.end()) distinct.push_back(w);
    const auto present = std::count_if(distinct.begin(), distinct.end(), [&](const Json& w) {
        return w.is_string() && ctx.opponent_weaknesses.count(w.get<std::string>()) > 0;
    });
    // The share is taken of the stored weaknesses, so extra ones in the position cost nothing.
    // Stored [isolated_pawn, isolated_pawn, weak_king] against isolated_pawn now gives 0.07 * 1 /
    // 2 = 0.035. Entries that are not texts still count in the divisor.
    return 0.07 * static_cast<double>(present) / static_cast<double>(distinct.size());
}

double eval_gain_term(const Json& plan) {
    const double gain = number_or(plan, key::EVAL_GAIN, 0);
    // The tests run from the highest step down and are strict: 100 gives 0.05, 75 gives 0.03, and
    // anything from -100 to 25 gives nothing.
    if (gain > 150) return 0.07;
    if (gain > 75) return 0.05;
    if (gain > 25) return 0.03;
    if (gain < -100) return -0.05;
    return 0;
}

double opponent_shape_term(const Json& opponent_context, const PositionContext& ctx) {
    double score = 0;
    if (opponent_context.value(key::KING_SIDE, Json("")) == ctx.opponent_king_side) score += 0.05;
    // A stored false earns the points too when the opponent lacks the feature now; an absent flag
    // earns none.
    if (const Json* pair = plan_member(opponent_context, key::HAS_BISHOP_PAIR);
        pair && flag_matches(*pair, ctx.opponent_bishop_pair))
        score += 0.025;
    if (const Json* fianchetto = plan_member(opponent_context, key::HAS_FIANCHETTO);
        fianchetto && flag_matches(*fianchetto, ctx.opponent_fianchetto))
        score += 0.025;
    return score;
}

// Ahead, simplifying plans suit; behind, sharp ones.
double eval_fit_term(const std::vector<std::string>& names, const PositionContext& ctx) {
    // From -100 to 150 inclusive no side is favoured. One fitting theme earns the full 0.03, and
    // more add nothing.
    if (ctx.current_eval > 150) return any_in(names, SOLID_THEMES) ? 0.03 : 0;
    if (ctx.current_eval < -100) return any_in(names, AGGRESSIVE_THEMES) ? 0.03 : 0;
    return 0;
}

double score_plan(const GatheredPlan& gathered, const PositionContext& ctx) {
    const Json& plan = gathered.record;
    const std::vector<std::string> names = theme_names(plan);
    const Json& opponent_context = object_or_empty(plan, key::OPPONENT_CONTEXT);
    // With a success rating of 1, the largest values of all the terms add up to 1.0. The rating is
    // not limited to that range here, which is why the caller caps the score. A change to one
    // weight shifts the balance and the meaning of the caller's threshold.
    double score = gathered.hash_quality * 0.2;
    score += theme_overlap_term(names, ctx);
    score +=
        0.1 * PlanMatcher::score_trigger_match(object_or_empty(plan, key::TRIGGER_CONDITIONS), ctx.trigger_features);
    score += 0.1 * number_or(plan, key::SUCCESS_RATING, 0.5);
    score += outcome_term(plan);
    score += piece_count_term(plan, ctx);
    score += weakness_term(opponent_context, ctx);
    score += eval_gain_term(plan);
    score += opponent_shape_term(opponent_context, ctx);
    score += eval_fit_term(names, ctx);
    return score;
}

}  // namespace

double PlanMatcher::score_trigger_match(const Json& conditions, const TriggerFeatures& features) {
    // With nothing to compare, the result is a neutral 0.3, here and at the end, rather than a
    // full match or a miss.
    if (!conditions.is_object() || conditions.empty()) return 0.3;
    int compared = 0;
    int matches = 0;
    for (const auto& [name, stored] : conditions.items()) {
        double current = 0;
        if (name == key::MOBILITY_RATIO)
            current = features.mobility_ratio;
        else if (name == key::PIECE_COUNT)
            current = features.piece_count;
        else
            continue;
        // Counted before the type is looked at, so a text stored under a known name lowers the
        // share. Unknown names were passed over above and do not affect it.
        ++compared;
        if (stored.is_number() || stored.is_boolean()) {
            const double value = stored.is_boolean() ? (stored.get<bool>() ? 1.0 : 0.0) : stored.get<double>();
            // The difference is relative to the stored value and must stay below 0.3: 20 pieces
            // stored against 25 now is 0.25 and matches, against 26 is 0.3 and does not. The floor
            // of one keeps small values from being too strict and zero from being a divisor: 0.5
            // against 0.7 gives 0.2.
            if (std::abs(current - value) / std::max(std::abs(value), 1.0) < 0.3) ++matches;
        }
        // Any other stored value can never equal a measured number.
    }
    return compared == 0 ? 0.3 : static_cast<double>(matches) / compared;
}

// --- lookup ----------------------------------------------------------------------

PlanMatcher::PlanMatcher(const Database& db) : db_(&db) {
    // The matcher keeps a pointer to the database and queries it at each search, so the database
    // must outlive it.
    log::info("Plan matcher: {} plans in DB (zero memory footprint)", count_rows(db, Table::StrategicPlans));
}

namespace {

bool name_taken(const std::vector<GatheredPlan>& plans, std::size_t count, const Json& name) {
    for (std::size_t i = 0; i < count; ++i)
        if (plan_name(plans[i].record) == name) return true;
    return false;
}

// Adds the rows of one key whose names are new to the plans gathered before
// it; rows of the same key are not compared with each other.
void gather(const Database& db, PlanKey key, const std::string& value, double hash_quality,
            std::vector<GatheredPlan>& plans, std::set<std::size_t>& refused_rows) {
    // Taken before the loop because `plans` grows inside it.
    const std::size_t earlier = plans.size();
    for (const std::string& text : lookup_strategic_plans(db, key, value)) {
        Json plan;
        try {
            plan = parse_plan(text);
        } catch (const MalformedDocument& e) {
            // The insert succeeds only the first time a text's hash is seen, so a bad row met
            // again in later searches does not repeat its warning.
            if (refused_rows.insert(std::hash<std::string>{}(text)).second)
                log::warning("Strategic plan row skipped: {}", e.what());
            continue;
        }
        if (earlier > 0 && name_taken(plans, earlier, plan_name(plan))) continue;
        plans.push_back(GatheredPlan{std::move(plan), hash_quality});
    }
}

}  // namespace

std::vector<ScoredPlan> PlanMatcher::find_applicable_plans(const Board& board, Color our_color, int max_results,
                                                           double current_eval) const {
    const Color opponent = ~our_color;
    // Plans are looked up by the opponent's pawns and king, not by our own.
    const std::string structure_key = compute_structure_hash(board, opponent);
    std::vector<GatheredPlan> plans;
    gather(*db_, PlanKey::StructureHash, structure_key, 1.0, plans, refused_rows_);
    // The wider keys are asked only while fewer than three plans are in hand. A plan already found
    // keeps its better quality, since gather drops later rows of the same name. The pawn key is
    // the structure key up to its "_".
    if (plans.size() < 3)
        gather(*db_, PlanKey::PawnHash, structure_key.substr(0, structure_key.find('_')), 0.6, plans, refused_rows_);
    if (plans.size() < 3)
        gather(*db_, PlanKey::PawnStructure, analyze_pawn_structure(board), 0.0, plans, refused_rows_);
    if (plans.empty()) return {};

    // The values are given by position, so their order must follow the fields of PositionContext.
    const PositionContext ctx{
        get_active_themes(board, our_color),
        board.piece_count(),
        detect_opponent_weaknesses(board, opponent),
        compute_king_side(board, opponent),
        compute_trigger_features(board),
        detect_fianchetto(board, opponent),
        chess::popcount(board.pieces(PieceType::Bishop, opponent)) >= 2,
        current_eval,
    };

    std::vector<ScoredPlan> kept;
    for (GatheredPlan& plan : plans) {
        double score = 0.0;
        try {
            score = score_plan(plan, ctx);
        } catch (const MalformedDocument& e) {
            // The stored text is no longer at hand, so the record is written out again to get a
            // hash. This works because the record is moved away only after its scoring has
            // succeeded.
            if (refused_rows_.insert(std::hash<std::string>{}(plan.record.dump())).second)
                log::warning("Strategic plan row skipped: {}", e.what());
            continue;
        }
        // A plan found by structure class with no other data scores 0.03 for the neutral trigger
        // and 0.05 for the default rating, so its 0.08 passes; a recorded loss takes it to 0.02
        // and drops it.
        if (score > 0.05) kept.emplace_back(std::move(plan.record), std::min(score, 1.0));
    }
    // Stability matters for ties: plans with equal scores stay in gathering order, so the one
    // found by the more exact key comes first.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ScoredPlan& a, const ScoredPlan& b) { return a.second > b.second; });
    // Without the floor at zero, a negative limit would turn into a huge unsigned number and keep
    // every plan; with it the list comes back empty.
    kept.resize(std::min(kept.size(), static_cast<std::size_t>(std::max(max_results, 0))));
    return kept;
}

}  // namespace ostrimel::knowledge
