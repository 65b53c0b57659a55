// The move decision: shortcuts where style should not matter, then style
// scoring, selection and verification. Each stage reports itself in the log
// and to the interface as an "info string" line.
#include <algorithm>
#include <atomic>
#include <exception>

#include <fmt/format.h>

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

const MoveCandidate* find_candidate(const std::vector<MoveCandidate>& candidates, chess::Move move) {
    const auto it =
        std::find_if(candidates.begin(), candidates.end(), [&](const MoveCandidate& c) { return c.move == move; });
    return it == candidates.end() ? nullptr : &*it;
}

}  // namespace

std::optional<chess::Move> StyleEngine::decide(const DecisionRequest& request, const InfoCallback& info_callback) {
    const DecisionMark running(deciding_);
    const chess::Board& board = request.board;
    played_move_.reset();
    search_lines_.clear();
    const chess::MoveList legal = board.legal_moves();
    if (legal.empty()) return std::nullopt;

    if (board.fullmove_number() <= BOOK_LAST_FULLMOVE) {
        std::optional<chess::Move> book;
        try {
            book = get_book_move(board);
        } catch (const std::exception& e) {
            // A damaged book row costs the book move, not the decision.
            log::warning("Opening book lookup failed, searching instead: {}", e.what());
        }
        if (book && board.is_legal(*book)) {
            const std::string san = board.san(*book);
            log::info("OPENING BOOK: {} (instant, no engine search)", san);
            relay(info_callback, fmt::format("info string BOOK: {}", san));
            return book;
        }
    }

    std::vector<SearchLine> search_lines;
    auto candidates = engine::get_candidates(client_, board, request.clock_ms, info_callback, request.go,
                                             request.settings.skill_level, request.depth_override(), &search_lines);
    if (candidates.empty()) {
        const long long last = static_cast<long long>(legal.size()) - 1;
        return legal[static_cast<std::size_t>(random_int(0, last))];
    }
    // The analysis engine has spoken: whatever fails in the style layer
    // after this, its best line is the move, never a move picked blind.
    const chess::Move engine_best = candidates.front().move;
    const std::vector<SearchLine> lines_kept = search_lines;
    try {
        return decide_among(request, std::move(candidates), info_callback, std::move(search_lines));
    } catch (const std::exception& e) {
        log::error("Style decision failed, playing the analysis engine's best move {}: {}", board.san(engine_best),
                   e.what());
        relay(info_callback, fmt::format("info string STYLE FAILED: {}", board.san(engine_best)));
        search_lines_ = lines_kept;
        played_move_ = engine_best;
        return engine_best;
    }
}

std::optional<SearchLine> StyleEngine::played_line() const {
    if (!played_move_) return std::nullopt;
    const auto it = std::find_if(search_lines_.begin(), search_lines_.end(),
                                 [&](const SearchLine& line) { return line.move == *played_move_; });
    if (it == search_lines_.end()) return std::nullopt;
    return *it;
}

std::optional<chess::Move> StyleEngine::get_book_move(const chess::Board& board) const {
    if (polyglot_reader_) {
        try {
            const auto entries = polyglot_reader_->entries(board);
            long long total = 0;
            for (const auto& entry : entries) total += entry.weight;
            if (!entries.empty() && total > 0) {
                const long long drawn = random_int(1, total);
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
    const auto move = matchers().opening_book.lookup(board);
    if (move && board.is_legal(*move)) return move;
    return std::nullopt;
}

chess::Move StyleEngine::decide_among(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                      const InfoCallback& info_callback, std::vector<SearchLine> search_lines) {
    const DecisionMark running(deciding_);
    search_lines_ = std::move(search_lines);
    played_move_ = decide_stages(request, std::move(candidates), info_callback);
    return *played_move_;
}

chess::Move StyleEngine::decide_stages(const DecisionRequest& request, std::vector<MoveCandidate> candidates,
                                       const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    relay(info_callback, fmt::format("info string CANDIDATES: {}", candidate_list(candidates)));
    const MoveCandidate engine_best = candidates.front();
    const std::string& san = engine_best.san;
    const int best = engine_best.eval_cp;
    const int pieces = board.piece_count();
    const auto play_engine_best = [&] { return engine_best.move; };

    if (std::abs(best) >= MATE_EVAL) {
        log::info("MATE FOUND: {} (eval={}cp)", san, best);
        relay(info_callback, fmt::format("info string MATE FOUND: {}", san));
        return play_engine_best();
    }
    if (best >= WON_EVAL && pieces <= WON_MAX_PIECES) {
        log::info("WINNING POSITION ({} pieces): {} (eval={}cp)", pieces, san, best);
        relay(info_callback, fmt::format("info string WINNING: {} ({}cp)", san, best));
        return play_engine_best();
    }
    if (tablebase_.is_open() && pieces <= tablebase_.syzygy_max_men()) {
        if (const auto tb_move = tablebase_.probe_syzygy(board)) {
            const std::string tb_san = board.san(*tb_move);
            log::info("TABLEBASE ({} pieces): {}", pieces, tb_san);
            relay(info_callback, fmt::format("info string TABLEBASE: {}", tb_san));
            return *tb_move;
        }
        log::warning("TABLEBASE probe failed ({} pieces), using engine", pieces);
        return play_engine_best();
    }
    if (has_overwhelming_advantage(board, best)) {
        log::info("OVERWHELMING ADVANTAGE: {} (eval={}cp)", san, best);
        relay(info_callback, fmt::format("info string OVERWHELMING: {} ({}cp)", san, best));
        return play_engine_best();
    }
    const analysis::EndgameInfo endgame = analysis::detect_endgame(board);
    if (endgame.is_endgame && best >= WON_ENDGAME_EVAL) {
        log::info("WINNING ENDGAME ({}, {} pieces, eval={}cp): {}", *endgame.endgame_type, pieces, best, san);
        relay(info_callback, fmt::format("info string ENDGAME +{}cp: {}", best, san));
        return play_engine_best();
    }
    if (const auto predicted = predicted_move(board, candidates, info_callback)) return *predicted;

    // The endgame's lower weight is this decision's own; the setting stays.
    double style_weight = request.settings.style_weight;
    if (endgame.is_endgame) {
        const double lowered = endgame_style_weight(style_weight, *endgame.endgame_type, endgame.is_pawn_endgame, best);
        log::debug("Endgame {}: style weight reduced from {:.2f} to {:.2f}", *endgame.endgame_type, style_weight,
                   lowered);
        style_weight = lowered;
    }
    if (request.clock_ms < TIME_PRESSURE_MS) {
        log::info("TIME PRESSURE ({}ms): playing engine best {}", request.clock_ms, san);
        relay(info_callback, fmt::format("info string TIME PRESSURE: {}", san));
        return play_engine_best();
    }
    return styled_choice(request, std::move(candidates), style_weight, info_callback);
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
    const chess::Move to_play = verify_move_safety(board, selected, engine_best, request.clock_ms);
    const std::string san = board.san(to_play);

    std::lock_guard lock(plan_memory_mutex_);
    relay(info_callback, fmt::format("info string >>> {} (eval={:+d}, style={:.2f}{})", san, selected.eval_cp,
                                     selected.style_score, plan_text(plan_memory_->get_plan_status())));
    chess::Board after = board;
    after.push(to_play);
    plan_memory_->on_move_played(to_play, after);
    if (const auto status = plan_memory_->get_plan_status(); status.active) {
        log::info("Active plans: {} ({} plans)", quoted_list(status.themes), status.plan_count);
    }
    return to_play;
}

}  // namespace ostrimel::engine
