/*
 * Plays a personality's fitted choice, from reading its document to naming the move. Construction
 * loads the network the document asks for, and playing() then settles which set of weights counts,
 * depending on whether that worked. choose() gathers the lines, the player's earlier moves and the
 * network's view into feature rows, and takes either the best line or, at limited strength, a
 * drawn one. Views computed ahead by prepare() are kept in a map that policy_of() looks into
 * before running the network.
 */
#include "fitted/fitted_decider.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "decision/strength.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "platform/hash.h"
#include "platform/log.h"

namespace ostrimel::fitted {

namespace {

void relay(const decision::InfoCallback& info_callback, const std::string& line) {
    if (info_callback) info_callback(line);
}

// The fitted model's line drawn at the rating's temperature among those its
// widened loss limit allows (never narrower than the model's own).
std::size_t limited_choice(const FittedModel& model, const std::vector<FeatureRow>& rows,
                           const std::vector<decision::MoveCandidate>& candidates, double style_weight,
                           const decision::StrengthProfile& strength, std::uint64_t seed) {
    // Scores and utilities are filled side by side, so an index drawn from them is also the index
    // of the candidate.
    std::vector<uci_client::Score> scores;
    std::vector<double> utilities;
    for (std::size_t i = 0; i < candidates.size() && i < rows.size(); ++i) {
        scores.push_back(candidates[i].score);
        utilities.push_back(model.utility(rows[i], style_weight));
    }
    // With 30 in the model, a strength limit of 80 widens it to 80, while one of 10 leaves it at
    // 30.
    const int limit = std::max(model.max_loss_cp, strength.max_loss_cp);
    const auto eligible = decision::eligible_lines(scores, limit);
    // When nothing can be drawn, the first line is played.
    const std::size_t chosen = decision::draw_line(utilities, eligible, strength.temperature, seed).value_or(0);
    log::info("LIMITED {}: line {} of {} allowed (temperature {:.2f}, loss limit {}cp)", strength.rating, chosen + 1,
              eligible.size(), strength.temperature, limit);
    return chosen;
}

}  // namespace

std::optional<FittedModel> read_fitted_model(const Database& db) {
    using knowledge::layout::doc::FITTED_DECISION;
    const auto text = knowledge::read_config_text(db, FITTED_DECISION);
    if (!text) return std::nullopt;
    try {
        // A document that does not parse is reported and then treated like an absent one. The read
        // above stands outside the try, so an error of the database itself reaches the caller.
        return FittedModel::from_json(*text);
    } catch (const std::exception& e) {
        knowledge::refuse_document(FITTED_DECISION, e.what());
        return std::nullopt;
    }
}

namespace {

// No value means either that the document names no network or that its file did not load;
// playing() tells the two apart by the name in the model.
std::optional<move_model::MoveModel> load_move_model(const FittedModel& model, const MoveModelFiles& files) {
    if (model.move_model.empty()) return std::nullopt;
    const auto& path = model.move_model == MOVE_MODEL_PERSONAL ? files.personal : files.masters;
    try {
        auto loaded = move_model::MoveModel::load(path);
        log::info("Move model loaded: {} ({})", path.string(), loaded.shape().describe());
        return loaded;
    } catch (const std::exception& e) {
        log::warning("Move model not used: {}; the personality plays its choice fitted without it", e.what());
        return std::nullopt;
    }
}

}  // namespace

// Members are initialised in the order of their declaration, so model_ must stay declared before
// move_model_: the loader reads the member, as the parameter has been moved from by then.
FittedDecider::FittedDecider(FittedModel model, const Database& db, const MoveModelFiles& files)
    : model_(std::move(model)), player_moves_(db), move_model_(load_move_model(model_, files)) {
    log::info("Fitted decision: style weight {:.2f}, search {}x{:.2f} then {} lines, max loss {}cp, book to move {}",
              model_.style_weight, model_.search.deep_multipv, model_.search.deep_share, model_.search.wide_multipv,
              model_.max_loss_cp, model_.book_last_fullmove);
}

// The replacement is played only when a network is named, did not load and a choice without it
// exists. Lacking that choice, model_ itself is played and its move model features stay 0.
const FittedModel& FittedDecider::playing() const {
    if (model_.move_model.empty() || move_model_ || !model_.without_move_model) return model_;
    return *model_.without_move_model;
}

std::vector<RepertoireEntry> FittedDecider::repertoire_of(const chess::Board& board) const {
    std::vector<RepertoireEntry> repertoire;
    for (const auto& choice : player_moves_.choices(board)) {
        // The moves are stored as text and only mean something on this board; one that gives no
        // move here is skipped.
        if (const auto parsed = board.parse_san(choice.move_san); parsed.move)
            repertoire.push_back({*parsed.move, static_cast<int>(choice.frequency)});
    }
    return repertoire;
}

std::optional<chess::Move> FittedDecider::book_move(const decision::DecisionRequest& request) const {
    // The limit is inclusive: at 8, move 8 may still come from the book and move 9 not. Testing it
    // first spares the database read. Unlike in choose(), an error in that read is passed on to
    // the caller.
    if (request.board.fullmove_number() > playing().book_last_fullmove) return std::nullopt;
    return most_frequent(repertoire_of(request.board));
}

decision::Choice FittedDecider::choose(const decision::DecisionRequest& request,
                                       const std::vector<decision::MoveCandidate>& candidates,
                                       const decision::InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    std::vector<CandidateLine> lines;
    lines.reserve(candidates.size());
    for (const auto& c : candidates) lines.push_back({c.move, c.eval_cp(), c.iterations});
    // The last move on the stack is the opponent's, as it is now our turn; a board without history
    // has none.
    const auto previous =
        board.move_stack().empty() ? std::nullopt : std::optional<chess::Move>(board.move_stack().back());
    std::vector<RepertoireEntry> repertoire;
    try {
        repertoire = repertoire_of(board);
    } catch (const std::exception& e) {
        // Without his moves from other games the model still weighs the rest.
        log::warning("Player moves unreadable here: {}", e.what());
    }
    const FittedModel& model = playing();
    std::optional<move_model::Policy> policy;
    // Weights fitted without the move model do not read its features, so the network is not run
    // for them.
    if (!model.move_model.empty()) policy = policy_of(board);
    const auto rows = candidate_features(board, lines, previous, repertoire, policy ? &*policy : nullptr);
    // A weight set in the request wins; otherwise the default belongs to the model actually
    // played, which may be the replacement.
    const double style_weight = request.settings.style_weight.value_or(model.style_weight);
    const decision::StrengthProfile strength = decision::strength_profile(request.settings.elo);
    const std::size_t chosen = strength.limited
                                   ? limited_choice(model, rows, candidates, style_weight, strength,
                                                    decision::decision_seed(board.hash(), request.game_number))
                                   : model.choose(rows, lines, style_weight).value_or(0);
    const decision::MoveCandidate& move = candidates[chosen];
    log::info("FITTED: {} (line {}, eval={}cp, best {}cp)", move.san, chosen + 1, move.eval_cp(),
              candidates.front().eval_cp());
    relay(info_callback,
          fmt::format("info string FITTED: {} (line {}, {:+d}cp)", move.san, chosen + 1, move.eval_cp()));
    return {move.move, "fitted"};
}

std::optional<chess::Move> FittedDecider::move_without_lines(const decision::DecisionRequest& request) {
    const auto policy = policy_of(request.board);
    if (!policy) return std::nullopt;
    return policy->top();
}

namespace {

// The key of a position with its history, as the move model sees it.
std::uint64_t input_key(const move_model::ModelInput& input) {
    // Hashes the raw bytes, so ModelInput must stay a flat value: a pointer or unset padding in it
    // would give equal positions different keys.
    return fnv1a(std::string_view(reinterpret_cast<const char*>(&input), sizeof input));
}

}  // namespace

std::optional<move_model::Policy> FittedDecider::policy_of(const chess::Board& board) {
    if (!move_model_) return std::nullopt;
    // The input is built and hashed only when something was prepared; a position not found there
    // goes through the network as usual.
    if (!prepared_.empty()) {
        const auto found = prepared_.find(input_key(move_model::ModelInput::of(board)));
        if (found != prepared_.end()) return found->second;
    }
    return move_model_->policy(board);
}

// Does nothing when the choice played reads no network. Results come back in the order of the
// inputs, which pairs each view with its key; views of earlier calls are kept, and a repeated
// position overwrites its own.
void FittedDecider::prepare(std::span<const chess::Board> boards) {
    if (!move_model_ || playing().move_model.empty()) return;
    std::vector<move_model::ModelInput> inputs;
    inputs.reserve(boards.size());
    for (const auto& board : boards) inputs.push_back(move_model::ModelInput::of(board));
    auto policies = move_model_->policies(inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) prepared_[input_key(inputs[i])] = std::move(policies[i]);
}

}  // namespace ostrimel::fitted
