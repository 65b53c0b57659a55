// The move decision: shortcuts where style should not matter, then style
// scoring, selection and verification. Each stage reports itself in the log
// and to the interface as an "info string" line.
#include <algorithm>
#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "engine/move_line.h"
#include "engine/strength.h"
#include "engine/style_engine.h"
#include "platform/log.h"
#include "platform/random.h"

namespace ostrimel::engine {

namespace {

constexpr int BOOK_LAST_FULLMOVE = 25;
constexpr int MATE_EVAL = 9000;
constexpr int WON_EVAL = 900;
constexpr int WON_MAX_PIECES = 10;
constexpr int WON_ENDGAME_EVAL = 300;
constexpr int PREDICTION_MAX_LOSS = 50;
constexpr double PREDICTION_MIN_FREQUENCY = 3;
constexpr long long TIME_PRESSURE_MS = 1500;
constexpr double STYLE_TABLE_MIN = 0.01;
constexpr std::size_t SHOWN_CANDIDATES = 5;

void relay(const InfoCallback& info_callback, const std::string& line) {
    if (info_callback) info_callback(line);
}

// Marks the decision as running for close(), which may come from the main
// thread meanwhile.
class DecisionMark {
public:
    explicit DecisionMark(std::atomic<bool>& mark) : mark_(mark), outer_(mark.exchange(true)) {}
    ~DecisionMark() { mark_ = outer_; }
    DecisionMark(const DecisionMark&) = delete;
    DecisionMark& operator=(const DecisionMark&) = delete;

private:
    std::atomic<bool>& mark_;
    bool outer_;
};

std::string candidate_list(const std::vector<MoveCandidate>& candidates) {
    std::string text;
    for (std::size_t i = 0; i < std::min(candidates.size(), SHOWN_CANDIDATES); ++i) {
        if (i > 0) text += " | ";
        text += fmt::format("{} {:+d}", candidates[i].san, candidates[i].eval_cp);
    }
    return text;
}

void relay_style_table(const std::vector<MoveCandidate>& scored, const InfoCallback& info_callback) {
    std::vector<const MoveCandidate*> shown;
    for (const auto& candidate : scored) {
        if (candidate.style_score > STYLE_TABLE_MIN) shown.push_back(&candidate);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const MoveCandidate* a, const MoveCandidate* b) { return a->style_score > b->style_score; });
    if (shown.size() > SHOWN_CANDIDATES) shown.resize(SHOWN_CANDIDATES);
    for (const MoveCandidate* c : shown) {
        relay(info_callback, fmt::format("info string   {:6} eval={:+d} style={:.2f} [{}]", c->san, c->eval_cp,
                                         c->style_score, c->style_reason));
    }
}

std::string plan_text(const plans::PlanStatusRecord& status) {
    if (!status.active || status.themes.empty()) return "";
    std::string text = " plan=" + status.themes[0];
    if (status.themes.size() > 1) text += "," + status.themes[1];
    return text;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}'{}'", i ? ", " : "", names[i]);
    return text + "]";
}

// The index of the book's most frequent entry as a weighted draw would
// reach it: its running total.
template <class Entries>
long long most_frequent_draw(const Entries& entries) {
    long long running = 0, best_weight = -1, draw = 1;
    for (const auto& entry : entries) {
        running += entry.weight;
        if (entry.weight > best_weight) {
            best_weight = entry.weight;
            draw = running;
        }
    }
    return draw;
}

// How the unfitted personality's blend of style (0..1) and evaluation
// given away (pawns) becomes a utility to draw from at limited strength.
constexpr double LIMITED_STYLE_SCALE = 2.0;
constexpr double LIMITED_LOSS_SCALE = 6.0;

// The fitted model's line drawn at the rating's temperature among those its
// widened loss limit allows (never narrower than the model's own).
std::size_t limited_fitted_choice(const style::FittedModel& model, const std::vector<style::FeatureRow>& rows,
                                  const std::vector<MoveCandidate>& candidates, double style_weight,
                                  const StrengthProfile& strength, std::uint64_t seed) {
    std::vector<int> evals;
    std::vector<double> utilities;
    for (std::size_t i = 0; i < candidates.size() && i < rows.size(); ++i) {
        evals.push_back(candidates[i].eval_cp);
        utilities.push_back(model.utility(rows[i], style_weight));
    }
    const auto eligible = eligible_lines(evals, std::max(model.max_loss_cp, strength.max_loss_cp));
    const std::size_t chosen = draw_line(utilities, eligible, strength.temperature, seed).value_or(0);
    log::info("LIMITED {}: line {} of {} allowed (temperature {:.2f}, loss limit {}cp)", strength.rating, chosen + 1,
              eligible.size(), strength.temperature, std::max(model.max_loss_cp, strength.max_loss_cp));
    return chosen;
}

const MoveCandidate* find_candidate(const std::vector<MoveCandidate>& candidates, chess::Move move) {
    const auto it =
        std::find_if(candidates.begin(), candidates.end(), [&](const MoveCandidate& c) { return c.move == move; });
    return it == candidates.end() ? nullptr : &*it;
}

}  // namespace

std::optional<chess::Move> StyleEngine::decide(const DecisionRequest& request, const InfoCallback& info_callback) {
    // Every search of this decision, the line of the move played included,
    // keeps to one budget; an analysis engine that hangs ends them all.
    const uci_client::Connection::BudgetScope budget(client_, decision_budget_seconds(request));
    const CandidateSource live = [this](const DecisionRequest& r, const uci_client::SearchPlan& plan,
                                        const InfoCallback& callback, std::vector<SearchLine>* lines) {
        // Its hash cleared between games, the analysis engine searches a
        // position of a node-limited game the same way every time.
        if (new_game_.exchange(false) && client_.ready()) {
            client_.send("stop");
            client_.send("ucinewgame");
        }
        return engine::get_candidates(client_, r.board, r.clock_ms, callback, r.go, r.settings.skill_level,
                                      r.depth_override(), lines, plan);
    };
    const Decision decision = decide_with(request, live, info_callback);
    if (decision.move) report_line_of(request.board, *decision.move);
    return decision.move;
}

// The interface is owed a score and a variation of the move played; a
// move chosen without a line of its own gets one from a short search.
void StyleEngine::report_line_of(const chess::Board& board, chess::Move move) {
    played_move_ = move;
    // Never for a search the interface stopped, nor for an engine that is
    // gone: a send would start a new one, maybe after we were told to end.
    if (played_line() || !client_.ready() || !client_.has_process() || client_.stop_requested()) return;
    try {
        if (auto line = search_move_line(client_, board, move)) search_lines_.push_back(std::move(*line));
    } catch (const std::exception& e) {
        log::warning("No line for the move played {}: {}", board.san(move), e.what());
    }
}

Decision StyleEngine::decide_with(const DecisionRequest& request, const CandidateSource& source,
                                  const InfoCallback& info_callback) {
    const DecisionMark running(deciding_);
    const chess::Board& board = request.board;
    played_move_.reset();
    search_lines_.clear();
    const chess::MoveList legal = board.legal_moves();
    if (legal.empty()) return {std::nullopt, "no legal move"};

    const style::FittedModel* fitted = personality().fitted();
    const int book_last_fullmove = fitted ? fitted->book_last_fullmove : BOOK_LAST_FULLMOVE;
    // A node-limited search is asked to repeat itself; so is the book.
    const auto draw = request.go.nodes ? knowledge::BookDraw::MostFrequent : knowledge::BookDraw::Weighted;
    if (board.fullmove_number() <= book_last_fullmove) {
        std::optional<chess::Move> book;
        try {
            book = get_book_move(board, draw);
        } catch (const std::exception& e) {
            // A damaged book row costs the book move, not the decision.
            log::warning("Opening book lookup failed, searching instead: {}", e.what());
        }
        if (book && board.is_legal(*book)) {
            const std::string san = board.san(*book);
            log::info("OPENING BOOK: {} (instant, no engine search)", san);
            relay(info_callback, fmt::format("info string BOOK: {}", san));
            return {book, "book"};
        }
    }

    std::vector<SearchLine> search_lines;
    auto candidates = source(request, search_plan(), info_callback, &search_lines);
    if (candidates.empty()) {
        const long long last = static_cast<long long>(legal.size()) - 1;
        return {legal[static_cast<std::size_t>(random_int(0, last))], "no engine lines"};
    }
    search_lines_ = std::move(search_lines);
    // The analysis engine has spoken: whatever fails in the style layer
    // after this, its best line is the move, never a move picked blind.
    const chess::Move engine_best = candidates.front().move;
    try {
        Decision decision = decide_stages(request, std::move(candidates), info_callback);
        played_move_ = decision.move;
        return decision;
    } catch (const std::exception& e) {
        log::error("Style decision failed, playing the analysis engine's best move {}: {}", board.san(engine_best),
                   e.what());
        relay(info_callback, fmt::format("info string STYLE FAILED: {}", board.san(engine_best)));
        played_move_ = engine_best;
        return {engine_best, "style failed"};
    }
}

double StyleEngine::default_style_weight() const {
    if (const style::FittedModel* fitted = personality().fitted()) return fitted->style_weight;
    return DEFAULT_STYLE_WEIGHT;
}

uci_client::SearchPlan StyleEngine::search_plan() const {
    if (const style::FittedModel* fitted = personality().fitted()) return fitted->search;
    return {};
}

std::optional<SearchLine> StyleEngine::played_line() const {
    if (!played_move_) return std::nullopt;
    const auto it = std::find_if(search_lines_.begin(), search_lines_.end(),
                                 [&](const SearchLine& line) { return line.move == *played_move_; });
    if (it == search_lines_.end()) return std::nullopt;
    return *it;
}

std::optional<chess::Move> StyleEngine::get_book_move(const chess::Board& board, knowledge::BookDraw draw) const {
    if (loaded_->polyglot_book) {
        try {
            const auto entries = loaded_->polyglot_book->entries(board);
            long long total = 0;
            for (const auto& entry : entries) total += entry.weight;
            if (!entries.empty() && total > 0) {
                const long long drawn =
                    draw == knowledge::BookDraw::Weighted ? random_int(1, total) : most_frequent_draw(entries);
                long long running = 0;
                for (const auto& entry : entries) {
                    running += entry.weight;
                    if (running < drawn) continue;
                    if (board.is_legal(entry.move)) {
                        log::info("Polyglot book: {} (weight={}, games={}, {} choices)", board.san(entry.move),
                                  entry.weight, entry.learn, entries.size());
                        return entry.move;
                    }
                    break;
                }
            }
        } catch (const std::exception& e) {
            log::debug("Polyglot lookup failed: {}", e.what());
        }
    }
    const auto move = matchers().opening_book.lookup(board, draw);
    if (move && board.is_legal(*move)) return move;
    return std::nullopt;
}

chess::Move StyleEngine::decide_among(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                      const InfoCallback& info_callback, std::vector<SearchLine> search_lines) {
    const DecisionMark running(deciding_);
    search_lines_ = std::move(search_lines);
    played_move_ = decide_stages(request, std::move(candidates), info_callback).move;
    return *played_move_;
}

Decision StyleEngine::decide_stages(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                    const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    relay(info_callback, fmt::format("info string CANDIDATES: {}", candidate_list(candidates)));
    const MoveCandidate engine_best = candidates.front();
    const std::string& san = engine_best.san;
    const int best = engine_best.eval_cp;
    const int pieces = board.piece_count();
    const auto play_engine_best = [&](const char* reason) { return Decision{engine_best.move, reason}; };

    if (std::abs(best) >= MATE_EVAL) {
        log::info("MATE FOUND: {} (eval={}cp)", san, best);
        relay(info_callback, fmt::format("info string MATE FOUND: {}", san));
        return play_engine_best("mate");
    }
    if (best >= WON_EVAL && pieces <= WON_MAX_PIECES) {
        log::info("WINNING POSITION ({} pieces): {} (eval={}cp)", pieces, san, best);
        relay(info_callback, fmt::format("info string WINNING: {} ({}cp)", san, best));
        return play_engine_best("winning");
    }
    if (tablebase_.is_open() && pieces <= tablebase_.syzygy_max_men()) {
        if (const auto tb_move = tablebase_.probe_syzygy(board)) {
            const std::string tb_san = board.san(*tb_move);
            log::info("TABLEBASE ({} pieces): {}", pieces, tb_san);
            relay(info_callback, fmt::format("info string TABLEBASE: {}", tb_san));
            return {*tb_move, "tablebase"};
        }
        log::warning("TABLEBASE probe failed ({} pieces), using engine", pieces);
        return play_engine_best("tablebase failed");
    }
    if (has_overwhelming_advantage(board, best)) {
        log::info("OVERWHELMING ADVANTAGE: {} (eval={}cp)", san, best);
        relay(info_callback, fmt::format("info string OVERWHELMING: {} ({}cp)", san, best));
        return play_engine_best("overwhelming");
    }
    const analysis::EndgameInfo endgame = analysis::detect_endgame(board);
    if (endgame.is_endgame && best >= WON_ENDGAME_EVAL) {
        log::info("WINNING ENDGAME ({}, {} pieces, eval={}cp): {}", *endgame.endgame_type, pieces, best, san);
        relay(info_callback, fmt::format("info string ENDGAME +{}cp: {}", best, san));
        return play_engine_best("winning endgame");
    }
    // The fitted model weighs the player's own moves, the engine's view and
    // the kind of move together, and costs no time worth saving.
    if (personality().fitted()) return {fitted_choice(request, candidates, info_callback), "fitted"};
    if (const auto predicted = predicted_move(board, candidates, info_callback)) return {*predicted, "predicted"};

    // The endgame's lower weight is this decision's own; the setting stays.
    double style_weight = request.settings.style_weight;
    if (endgame.is_endgame) {
        const double lowered = endgame_style_weight(style_weight, *endgame.endgame_type, endgame.is_pawn_endgame, best);
        log::debug("Endgame {}: style weight reduced from {:.2f} to {:.2f}", *endgame.endgame_type, style_weight,
                   lowered);
        style_weight = lowered;
    }
    // A node-limited search has no clock to run out of.
    if (!request.go.nodes && request.clock_ms < TIME_PRESSURE_MS) {
        log::info("TIME PRESSURE ({}ms): playing engine best {}", request.clock_ms, san);
        relay(info_callback, fmt::format("info string TIME PRESSURE: {}", san));
        return play_engine_best("time pressure");
    }
    if (strength_profile(request.settings.skill_level).limited)
        return {limited_styled_choice(request, std::move(candidates), style_weight, info_callback), "limited"};
    return {styled_choice(request, std::move(candidates), style_weight, info_callback), "styled"};
}

std::optional<chess::Move> StyleEngine::predicted_move(const chess::Board& board,
                                                       const std::vector<MoveCandidate>& candidates,
                                                       const InfoCallback& info_callback) {
    try {
        const auto prediction = matchers().move_predictor.predict_move(board);
        if (!prediction) return std::nullopt;
        const auto parsed = board.parse_san(prediction->move_san);
        if (!parsed.move || !board.is_legal(*parsed.move)) return std::nullopt;
        const MoveCandidate* candidate = find_candidate(candidates, *parsed.move);
        const bool safe = candidate ? candidates.front().eval_cp - candidate->eval_cp <= PREDICTION_MAX_LOSS
                                    : prediction->frequency >= PREDICTION_MIN_FREQUENCY;
        if (!safe) {
            log::warning("REJECTED PREDICTION: {} - not safe (freq={})", prediction->move_san, prediction->frequency);
            return std::nullopt;
        }
        log::info("PREDICTED MOVE: {} (freq={}, {})", prediction->move_san, prediction->frequency, prediction->reason);
        relay(info_callback, fmt::format("info string QUILLANE PLAYED: {} (x{}, {})", prediction->move_san,
                                         prediction->frequency, prediction->reason));
        return parsed.move;
    } catch (const std::exception& e) {
        // The player's own move is a bonus; without it the decision goes on.
        log::debug("Move prediction failed: {}", e.what());
        return std::nullopt;
    }
}

chess::Move StyleEngine::styled_choice(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                       double style_weight, const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    const MoveCandidate engine_best = candidates.front();
    relay(info_callback, fmt::format("info string STYLE SCORING ({} candidates)...", candidates.size()));
    const auto scored = score_candidates(board, std::move(candidates), style_weight);
    relay_style_table(scored, info_callback);

    const MoveCandidate selected = select_move(request, scored, style_weight);
    log::info("Selected: {} (eval={}, style={:.2f}, {})", selected.san, selected.eval_cp, selected.style_score,
              selected.style_reason);
    const chess::Move to_play = verify_move_safety(board, selected, engine_best, request.clock_ms, request.go.nodes);
    remember_move(board, to_play, selected, info_callback);
    return to_play;
}

void StyleEngine::remember_move(const chess::Board& board, chess::Move to_play, const MoveCandidate& selected,
                                const InfoCallback& info_callback) {
    std::lock_guard lock(plan_memory_mutex_);
    relay(info_callback,
          fmt::format("info string >>> {} (eval={:+d}, style={:.2f}{})", board.san(to_play), selected.eval_cp,
                      selected.style_score, plan_text(plan_memory_->get_plan_status())));
    chess::Board after = board;
    after.push(to_play);
    plan_memory_->on_move_played(to_play, after);
    if (const auto status = plan_memory_->get_plan_status(); status.active) {
        log::info("Active plans: {} ({} plans)", quoted_list(status.themes), status.plan_count);
    }
}

std::uint64_t StyleEngine::draw_seed(const chess::Board& board) const {
    return decision_seed(board.hash(), games_.load());
}

chess::Move StyleEngine::limited_styled_choice(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                               double style_weight, const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    const StrengthProfile strength = strength_profile(request.settings.skill_level);
    const auto scored = score_candidates(board, std::move(candidates), style_weight);
    relay_style_table(scored, info_callback);
    // The fitted model's scale: a pawn given away costs about as much as
    // the fitted personalities make it cost, the whole style range less.
    std::vector<int> evals;
    std::vector<double> utilities;
    for (const MoveCandidate& c : scored) {
        evals.push_back(c.eval_cp);
        const double loss_pawns = std::max(0, scored.front().eval_cp - c.eval_cp) / 100.0;
        utilities.push_back(LIMITED_STYLE_SCALE * style_weight * c.style_score -
                            LIMITED_LOSS_SCALE * (1.0 - style_weight) * loss_pawns);
    }
    const auto eligible = eligible_lines(evals, strength.max_loss_cp);
    const std::size_t chosen = draw_line(utilities, eligible, strength.temperature, draw_seed(board)).value_or(0);
    const MoveCandidate& selected = scored[chosen];
    log::info("LIMITED {}: {} (line {} of {} allowed, eval={}cp, best {}cp)", strength.rating, selected.san, chosen + 1,
              eligible.size(), selected.eval_cp, scored.front().eval_cp);
    remember_move(board, selected.move, selected, info_callback);
    return selected.move;
}

chess::Move StyleEngine::fitted_choice(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                                       const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    const style::FittedModel& model = *personality().fitted();
    std::vector<style::CandidateLine> lines;
    lines.reserve(candidates.size());
    for (const auto& c : candidates) lines.push_back({c.move, c.eval_cp});
    const auto previous =
        board.move_stack().empty() ? std::nullopt : std::optional<chess::Move>(board.move_stack().back());
    const auto rows = style::candidate_features(board, lines, previous, repertoire_of(board));
    const StrengthProfile strength = strength_profile(request.settings.skill_level);
    const std::size_t chosen =
        strength.limited
            ? limited_fitted_choice(model, rows, candidates, request.settings.style_weight, strength, draw_seed(board))
            : model.choose(rows, lines, request.settings.style_weight).value_or(0);
    const MoveCandidate& move = candidates[chosen];
    log::info("FITTED: {} (line {}, eval={}cp, best {}cp)", move.san, chosen + 1, move.eval_cp,
              candidates.front().eval_cp);
    relay(info_callback, fmt::format("info string FITTED: {} (line {}, {:+d}cp)", move.san, chosen + 1, move.eval_cp));
    return move.move;
}

std::vector<style::RepertoireEntry> StyleEngine::repertoire_of(const chess::Board& board) const {
    std::vector<style::RepertoireEntry> repertoire;
    try {
        for (const auto& choice : matchers().move_predictor.choices(board)) {
            if (const auto parsed = board.parse_san(choice.move_san); parsed.move)
                repertoire.push_back({*parsed.move, static_cast<int>(choice.frequency)});
        }
    } catch (const std::exception& e) {
        // Without his moves from other games the model still weighs the rest.
        log::warning("Player moves unreadable here: {}", e.what());
    }
    return repertoire;
}

}  // namespace ostrimel::engine
