/*
 * Turns each candidate line of a position into one row of numbers for the fitted choice to weigh.
 * candidate_features starts from zeroed rows, measures every loss against the first candidate,
 * then fills in the kind of move, the player's repertoire and the search history line by line. The
 * move model's entries come in a last pass over the finished rows, because one of them compares
 * the candidates with each other. Rows are indexed by the enum, and the name table and the two
 * range tests at the middle of the code rest on that same order.
 */
#include "fitted/candidate_features.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ostrimel::fitted {

using chess::Color;
using chess::PieceType;

namespace {

// The position in this table is the enum value, so both must change together: "rank1" stands at
// index 3, as Rank1 does in the enum. A name too many does not compile, but a missing one would
// leave an empty entry at the end and shift those after the gap.
constexpr std::array<std::string_view, CANDIDATE_FEATURES> NAMES = {"loss",
                                                                    "sqrt_loss",
                                                                    "zero_loss",
                                                                    "rank1",
                                                                    "rank2",
                                                                    "rank3",
                                                                    "rank4",
                                                                    "rank5",
                                                                    "rank6_plus",
                                                                    "capture",
                                                                    "captured_value",
                                                                    "check",
                                                                    "castle",
                                                                    "promotion",
                                                                    "recapture",
                                                                    "distance",
                                                                    "destination_attacked",
                                                                    "destination_defended",
                                                                    "escape",
                                                                    "pawn_double_push",
                                                                    "develop",
                                                                    "forward",
                                                                    "backward",
                                                                    "pawn",
                                                                    "knight",
                                                                    "bishop",
                                                                    "rook",
                                                                    "queen",
                                                                    "king",
                                                                    "repertoire_log",
                                                                    "repertoire_top",
                                                                    "earlier_best",
                                                                    "earlier_best_share",
                                                                    "best_before_last",
                                                                    "move_model_log_prob",
                                                                    "move_model_first",
                                                                    "move_model_top"};

// Scores beyond this are mates or lost positions; they would swamp the rest.
constexpr int EVAL_CAP = 1000;
// Below this a move is as unlikely as any to the move model: a network's
// tail of near-zero probabilities carries no signal worth a weight.
constexpr double MIN_LOG_PROB = -12.0;

// Yes-or-no features are passed as bool and arrive here as 1.0 or 0.0.
double set(FeatureRow& row, CandidateFeature f, double value) { return row[static_cast<std::size_t>(f)] = value; }

int piece_value(PieceType type) {
    switch (type) {
        case PieceType::Pawn:
            return 1;
        case PieceType::Knight:
        case PieceType::Bishop:
            return 3;
        case PieceType::Rook:
            return 5;
        case PieceType::Queen:
            return 9;
        default:
            return 0;
    }
}

// Exactly one of the six piece features is set for a move. The king is the default, so an empty
// square would count as a king too; a legal move has a piece on its from square.
CandidateFeature piece_feature(PieceType type) {
    switch (type) {
        case PieceType::Pawn:
            return CandidateFeature::Pawn;
        case PieceType::Knight:
            return CandidateFeature::Knight;
        case PieceType::Bishop:
            return CandidateFeature::Bishop;
        case PieceType::Rook:
            return CandidateFeature::Rook;
        case PieceType::Queen:
            return CandidateFeature::Queen;
        default:
            return CandidateFeature::King;
    }
}

// The index counts from zero: 0 gives Rank1, 4 gives Rank5, and 5 or more share Rank6Plus.
CandidateFeature rank_feature(std::size_t index) {
    switch (index) {
        case 0:
            return CandidateFeature::Rank1;
        case 1:
            return CandidateFeature::Rank2;
        case 2:
            return CandidateFeature::Rank3;
        case 3:
            return CandidateFeature::Rank4;
        case 4:
            return CandidateFeature::Rank5;
        default:
            return CandidateFeature::Rank6Plus;
    }
}

// Describes the move by itself, mostly from the board before it is made; only the two destination
// features need the board after it. The move must be legal on the board.
void add_move_kind(FeatureRow& row, const chess::Board& board, chess::Move move, std::optional<chess::Move> previous) {
    const Color us = board.turn();
    const PieceType moved = board.piece_type_at(move.from());
    const bool capture = board.is_capture(move);
    set(row, CandidateFeature::Capture, capture);
    if (capture) {
        // An en passant capture lands on an empty square, so no piece is found there and the pawn
        // taken counts 1.
        const PieceType taken = board.piece_type_at(move.to());
        set(row, CandidateFeature::CapturedValue, taken == PieceType::None ? 1 : piece_value(taken));
    }
    set(row, CandidateFeature::Check, board.gives_check(move));
    set(row, CandidateFeature::Castle, board.is_castling(move));
    set(row, CandidateFeature::Promotion, move.promotion() != PieceType::None);
    set(row, CandidateFeature::Recapture, capture && previous && previous->to() == move.to());
    const int from_rank = chess::rank_of(move.from()), to_rank = chess::rank_of(move.to());
    // Positive is towards the opponent for either colour: a black pawn going from rank index 6 to
    // 4 gives 2. A sideways move gives 0 and sets neither Forward nor Backward.
    const int ahead = us == Color::White ? to_rank - from_rank : from_rank - to_rank;
    set(row, CandidateFeature::Forward, ahead > 0);
    set(row, CandidateFeature::Backward, ahead < 0);
    set(row, CandidateFeature::Distance,
        std::max(std::abs(to_rank - from_rank), std::abs(chess::file_of(move.to()) - chess::file_of(move.from()))));
    set(row, CandidateFeature::Escape, board.is_attacked_by(~us, move.from()));
    set(row, CandidateFeature::PawnDoublePush, moved == PieceType::Pawn && std::abs(to_rank - from_rank) == 2);
    // Only the rank the piece leaves is looked at, so a knight that went back home counts as
    // developing again when it leaves once more.
    const int back_rank = us == Color::White ? 0 : 7;
    set(row, CandidateFeature::Develop,
        (moved == PieceType::Knight || moved == PieceType::Bishop) && from_rank == back_rank);
    set(row, piece_feature(moved), 1.0);
    // The move is made on a copy, as the caller's board serves every candidate. Attacks on the
    // destination must be read after it: lines the piece blocked are then open, and a captured
    // piece no longer attacks anything.
    chess::Board after = board;
    after.push(move);
    set(row, CandidateFeature::DestinationAttacked, after.is_attacked_by(~us, move.to()));
    set(row, CandidateFeature::DestinationDefended, after.is_attacked_by(us, move.to()));
}

}  // namespace

std::string_view feature_name(CandidateFeature feature) { return NAMES[static_cast<std::size_t>(feature)]; }

// The reverse of feature_name: the offset of the name in the table is the enum value. An unknown
// name gives no value.
std::optional<CandidateFeature> feature_from_name(std::string_view name) {
    const auto it = std::find(NAMES.begin(), NAMES.end(), name);
    if (it == NAMES.end()) return std::nullopt;
    return static_cast<CandidateFeature>(it - NAMES.begin());
}

// One comparison is enough because the engine's features come first in the enum; a new one must go
// before Rank6Plus's end of that block. The EarlierBest group, though it comes from the search,
// counts as style here.
bool is_engine_feature(CandidateFeature feature) { return feature <= CandidateFeature::Rank6Plus; }

// Holds as long as the move model's features stay the last ones before Count.
bool is_move_model_feature(CandidateFeature feature) { return feature >= CandidateFeature::MoveModelLogProb; }

std::optional<chess::Move> most_frequent(std::span<const RepertoireEntry> repertoire) {
    const RepertoireEntry* best = nullptr;
    for (const auto& entry : repertoire) {
        // The tie rule makes the result independent of the order of the entries: with counts 3, 5
        // and 5 it is the lower of the two moves played 5 times.
        if (!best || entry.count > best->count || (entry.count == best->count && entry.move < best->move))
            best = &entry;
    }
    if (!best) return std::nullopt;
    return best->move;
}

namespace {

// Needs one row per candidate, in the same order. MoveModelTop looks at all legal moves and
// MoveModelFirst at the candidates only, so when the likeliest legal move is not among the lines,
// no row gets the former but one still gets the latter.
void add_move_model(std::vector<FeatureRow>& rows, std::span<const CandidateLine> candidates,
                    const move_model::Policy& policy) {
    const auto top = policy.top();
    std::optional<std::size_t> first;
    double first_log_prob = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // A move the policy has no value for gets the same floor as a very unlikely one: both -15
        // and no value become -12.
        const double log_prob =
            std::max<double>(MIN_LOG_PROB, policy.log_prob(candidates[i].move).value_or(MIN_LOG_PROB));
        set(rows[i], CandidateFeature::MoveModelLogProb, log_prob);
        set(rows[i], CandidateFeature::MoveModelTop, top && *top == candidates[i].move);
        // The test for an empty `first` is needed because the starting 0.0 is not below any
        // log-probability. Of equals the earlier line stays, also when all of them sit at the
        // floor.
        if (!first || log_prob > first_log_prob) {
            first = i;
            first_log_prob = log_prob;
        }
    }
    if (first) set(rows[*first], CandidateFeature::MoveModelFirst, 1.0);
}

}  // namespace

std::vector<FeatureRow> candidate_features(const chess::Board& board, std::span<const CandidateLine> candidates,
                                           std::optional<chess::Move> previous,
                                           std::span<const RepertoireEntry> repertoire,
                                           const move_model::Policy* policy) {
    // Zeroed rows matter: features that do not apply are simply not written, such as CapturedValue
    // for a quiet move or the move model's three without a policy.
    std::vector<FeatureRow> rows(candidates.size(), FeatureRow{});
    if (candidates.empty()) return rows;
    // Both sides of the loss are capped, so lines at 3000 and 1500 both count as 1000 and the
    // second loses nothing against the first.
    const auto capped = [](int cp) { return std::clamp(cp, -EVAL_CAP, EVAL_CAP); };
    const int first = capped(candidates.front().eval_cp);
    const std::optional<chess::Move> top_move = most_frequent(repertoire);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        FeatureRow& row = rows[i];
        const CandidateLine& c = candidates[i];
        // Pawns, not centipawns: 35 for the first line and 10 for this one give 0.25, with a
        // square root of 0.5. A later line that scores better than the first gets 0, which also
        // keeps the square root defined.
        const double loss = std::max(0, first - capped(c.eval_cp)) / 100.0;
        set(row, CandidateFeature::Loss, loss);
        set(row, CandidateFeature::SqrtLoss, std::sqrt(loss));
        set(row, CandidateFeature::ZeroLoss, loss == 0.0);
        set(row, rank_feature(i), 1.0);
        add_move_kind(row, board, c.move, previous);
        for (const auto& entry : repertoire) {
            // A move he chose 3 times gives log 4, about 1.39; one he never chose keeps its 0.
            if (entry.move == c.move) set(row, CandidateFeature::RepertoireLog, std::log1p(entry.count));
        }
        set(row, CandidateFeature::RepertoireTop, top_move && *top_move == c.move);
        set(row, CandidateFeature::EarlierBest, c.iterations.earlier_share > 0.0);
        set(row, CandidateFeature::EarlierBestShare, c.iterations.earlier_share);
        set(row, CandidateFeature::BestBeforeLast, c.iterations.before_last);
    }
    if (policy) add_move_model(rows, candidates, *policy);
    return rows;
}

}  // namespace ostrimel::fitted
