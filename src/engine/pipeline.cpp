// The move decision: the book, the analysis engine's lines, the shortcuts
// where style should not matter (a mate found, a won position, the
// tablebases), then the personality's decider. Each stage reports itself in
// the log and to the interface as an "info string" line.
#include <algorithm>
#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "engine/assessment.h"
#include "engine/move_line.h"
#include "engine/style_engine.h"
#include "platform/log.h"
#include "platform/random.h"
#include "positional/material.h"

namespace ostrimel::engine {

namespace {

using decision::DecisionRequest;
using decision::InfoCallback;

constexpr int MATE_EVAL = 9000;
constexpr int WON_EVAL = 900;
constexpr int WON_MAX_PIECES = 10;
constexpr int WON_ENDGAME_EVAL = 300;
constexpr std::size_t SHOWN_CANDIDATES = 5;

void relay(const decision::InfoCallback& info_callback, const std::string& line) {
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

}  // namespace

std::optional<chess::Move> StyleEngine::decide(const decision::DecisionRequest& request,
                                               const decision::InfoCallback& info_callback) {
    // Every search of this decision, the line of the move played included,
    // keeps to one budget; an analysis engine that hangs ends them all.
    const uci_client::Connection::BudgetScope budget(client_, decision_budget_seconds(request));
    const CandidateSource live = [this](const decision::DecisionRequest& r, const uci_client::SearchPlan& plan,
                                        const decision::InfoCallback& callback, std::vector<SearchLine>* lines) {
        // Its hash cleared between games, the analysis engine searches a
        // position of a node-limited game the same way every time. A
        // two-stage plan (a fitted choice) starts every decision from an
        // empty hash, as the data builder searched the positions it was
        // fitted on: how the deep stage's choice develops over its depths
        // is one of its features, and a hash warm from the last move would
        // show the early depths what only the deeper ones see. Clearing
        // 64 MB takes about 2 ms.
        const bool new_game = new_game_.exchange(false);
        if ((new_game || plan.two_stage()) && client_.ready()) {
            client_.send("stop");
            client_.send("ucinewgame");
        }
        return engine::get_candidates(client_, r.board, r.clock_ms, callback, r.go, r.settings.elo, r.depth_override(),
                                      lines, plan);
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

std::optional<Decision> StyleEngine::book_decision(const decision::DecisionRequest& request,
                                                   const decision::InfoCallback& info_callback) const {
    std::optional<chess::Move> book;
    try {
        book = decider().book_move(request);
    } catch (const std::exception& e) {
        // A damaged book row costs the book move, not the decision.
        log::warning("Opening book lookup failed, searching instead: {}", e.what());
    }
    if (!book || !request.board.is_legal(*book)) return std::nullopt;
    const std::string san = request.board.san(*book);
    log::info("OPENING BOOK: {} (instant, no engine search)", san);
    relay(info_callback, fmt::format("info string BOOK: {}", san));
    return Decision{book, "book"};
}

Decision StyleEngine::decide_with(const decision::DecisionRequest& given, const CandidateSource& source,
                                  const decision::InfoCallback& info_callback) {
    const DecisionMark running(deciding_);
    decision::DecisionRequest request = given;
    request.game_number = games_.load();
    const chess::Board& board = request.board;
    played_move_.reset();
    search_lines_.clear();
    const chess::MoveList legal = board.legal_moves();
    if (legal.empty()) return {std::nullopt, "no legal move"};
    if (auto book = book_decision(request, info_callback)) return *book;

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
        Decision decision = decide_stages(request, candidates, info_callback);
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

std::optional<SearchLine> StyleEngine::played_line() const {
    if (!played_move_) return std::nullopt;
    const auto it = std::find_if(search_lines_.begin(), search_lines_.end(),
                                 [&](const SearchLine& line) { return line.move == *played_move_; });
    if (it == search_lines_.end()) return std::nullopt;
    return *it;
}

Decision StyleEngine::decide_stages(const decision::DecisionRequest& request,
                                    const std::vector<MoveCandidate>& candidates,
                                    const decision::InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    relay(info_callback, fmt::format("info string CANDIDATES: {}", candidate_list(candidates)));
    const MoveCandidate& engine_best = candidates.front();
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
    const positional::EndgameInfo endgame = positional::detect_endgame(board);
    if (endgame.is_endgame && best >= WON_ENDGAME_EVAL) {
        log::info("WINNING ENDGAME ({}, {} pieces, eval={}cp): {}", *endgame.endgame_type, pieces, best, san);
        relay(info_callback, fmt::format("info string ENDGAME +{}cp: {}", best, san));
        return play_engine_best("winning endgame");
    }
    const decision::Choice choice = loaded_->decider->choose(request, candidates, info_callback);
    return {choice.move, choice.reason};
}

}  // namespace ostrimel::engine
