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
#include "positional/material.h"

namespace ostrimel::engine {

namespace {

using decision::DecisionRequest;
using decision::InfoCallback;

constexpr int WON_EVAL = 900;
constexpr int WON_MAX_PIECES = 10;
constexpr int WON_ENDGAME_EVAL = 300;
constexpr std::size_t SHOWN_CANDIDATES = 5;
// The line engine searches a few thousand nodes of one move: the smallest
// hash does.
constexpr int LINE_ENGINE_HASH_MB = 1;

// Searches to a node count repeat themselves, hash and all: the data
// builder's searches of a game are then the live engine's.
bool at_node_count(const DecisionRequest& request) { return request.go.nodes && *request.go.nodes > 0; }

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
        text += fmt::format("{} {:+d}", candidates[i].san, candidates[i].eval_cp());
    }
    return text;
}

}  // namespace

namespace {

// Decisions without the analysis engine after the second hang in a row,
// doubling with each further one up to the cap.
constexpr int FIRST_BACKOFF_DECISIONS = 2;
constexpr int MAX_BACKOFF_DECISIONS = 64;
// A start is tried within a move only when the move's budget leaves this
// many times what the last start took.
constexpr double START_ROOM_FACTOR = 3.0;

}  // namespace

DecidedMove StyleEngine::decide(const decision::DecisionRequest& request, const decision::InfoCallback& info_callback) {
    // Every search of this decision, the line of the move played included,
    // keeps to one budget; an analysis engine that hangs ends them all.
    const DecisionLimits limits = decision_limits(request, search_plan());
    const uci_client::Connection::BudgetScope budget(client_, limits.budget_seconds);
    const uci_client::Connection::BudgetScope line_budget(line_client_, limits.budget_seconds);
    const CandidateSource live = [this](const decision::DecisionRequest& r, const uci_client::SearchPlan& plan,
                                        const decision::InfoCallback& callback) {
        return search_live(r, plan, callback);
    };
    DecidedMove decision = decide_with(request, live, info_callback);
    if (decision.move && !decision.line) decision.line = line_of(request, *decision.move);
    return decision;
}

CandidateSearch StyleEngine::search_live(const decision::DecisionRequest& request, const uci_client::SearchPlan& plan,
                                         const decision::InfoCallback& info_callback) {
    if (!engine_available()) return {};
    // The analysis engine keeps its hash through a game, as engines do;
    // the data builder searched each game's positions the same way, so
    // that at a node count the lines here are the lines it fitted on.
    if (new_game_.exchange(false)) {
        client_.send("stop");
        client_.send("ucinewgame");
    }
    CandidateSearch search = get_candidates(client_, request, plan, info_callback);
    note_search_outcome(!search.candidates.empty());
    return search;
}

bool StyleEngine::engine_available() {
    if (client_.ready()) return true;
    if (client_.stopped()) return false;
    if (decisions_without_engine_ > 0) {
        --decisions_without_engine_;
        log::info("Analysis engine not started this move ({} more without it after repeated hangs)",
                  decisions_without_engine_);
        return false;
    }
    if (!client_.room_for_start(START_ROOM_FACTOR)) {
        log::info("No time to start the analysis engine this move");
        return false;
    }
    // A restart keeps the greeting of the first start (the user's Threads
    // and Hash, the tablebases opened beside it); a new engine has a new
    // hash, as a new game would.
    if (client_.greeting().options.empty())
        client_.start(analysis_greeting(uci_client::DEFAULT_THREADS, uci_client::DEFAULT_HASH_MB));
    else
        client_.restart();
    new_game_ = false;
    return client_.ready();
}

void StyleEngine::note_search_outcome(bool found_lines) {
    if (!client_.hung_in_budget()) {
        if (found_lines) hangs_in_a_row_ = 0;
        return;
    }
    ++hangs_in_a_row_;
    if (hangs_in_a_row_ < 2) return;
    decisions_without_engine_ =
        std::min(MAX_BACKOFF_DECISIONS, FIRST_BACKOFF_DECISIONS << std::min(hangs_in_a_row_ - 2, 6));
    log::warning("Analysis engine hung {} decisions in a row: the next {} decisions go without it", hangs_in_a_row_,
                 decisions_without_engine_);
}

// The interface is owed a score and a variation of the move played; a
// move chosen without a line of its own gets one from a short search.
std::optional<SearchLine> StyleEngine::line_of(const decision::DecisionRequest& request, chess::Move move) {
    // Never for a search the interface stopped, nor for an engine that is
    // gone: a send would start a new one, maybe after we were told to end.
    if (!client_.ready() || !client_.has_process() || client_.stop_requested()) return std::nullopt;
    try {
        uci_client::Connection* engine = line_engine(request);
        if (!engine) return std::nullopt;
        return search_move_line(*engine, request.board, move);
    } catch (const std::exception& e) {
        log::warning("No line for the move played {}: {}", request.board.san(move), e.what());
        return std::nullopt;
    }
}

// A search in the analysis engine leaves its mark in the hash the game's
// next searches find. At a node count those are the data builder's, move for
// move, and stay so only when this one runs elsewhere; on a clock no search
// repeats itself and a few thousand nodes cost less than a second engine.
uci_client::Connection* StyleEngine::line_engine(const decision::DecisionRequest& request) {
    if (!at_node_count(request)) return &client_;
    if (!line_client_.ready() && !line_client_.stopped()) {
        if (line_client_.greeting().options.empty())
            line_client_.start(uci_client::Greeting::for_analysis(1, LINE_ENGINE_HASH_MB, 1));
        else
            line_client_.restart();
    }
    return line_client_.ready() ? &line_client_ : nullptr;
}

std::optional<chess::Move> StyleEngine::book_move(const decision::DecisionRequest& request) const {
    std::optional<chess::Move> book;
    try {
        book = decider().book_move(request);
    } catch (const std::exception& e) {
        // A damaged book row costs the book move, not the decision.
        log::warning("Opening book lookup failed, searching instead: {}", e.what());
    }
    if (!book || !request.board.is_legal(*book)) return std::nullopt;
    return book;
}

DecidedMove StyleEngine::without_lines(const decision::DecisionRequest& request) {
    const chess::Board& board = request.board;
    std::optional<chess::Move> move;
    try {
        move = loaded_->decider->move_without_lines(request);
    } catch (const std::exception& e) {
        log::warning("No move of the personality without the analysis engine: {}", e.what());
    }
    if (move && board.is_legal(*move)) {
        log::info("NO ENGINE LINES: {} (the personality's own likeliest move)", board.san(*move));
        return {move, "no engine lines", std::nullopt};
    }
    const chess::Move first = board.legal_moves()[0];
    log::info("NO ENGINE LINES: {} (the first legal move)", board.san(first));
    return {first, "no engine lines", std::nullopt};
}

namespace {

std::optional<SearchLine> line_among(const std::vector<SearchLine>& lines, chess::Move move) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const SearchLine& line) { return line.move == move; });
    if (it == lines.end()) return std::nullopt;
    return *it;
}

}  // namespace

DecidedMove StyleEngine::decide_with(const decision::DecisionRequest& given, const CandidateSource& source,
                                     const decision::InfoCallback& info_callback) {
    const DecisionMark running(deciding_);
    decision::DecisionRequest request = given;
    request.game_number = games_.load();
    const chess::Board& board = request.board;
    if (!board.has_legal_moves()) return {std::nullopt, "no legal move", std::nullopt};
    const auto book = book_move(request);
    // At a node count the position is searched even when the book answers:
    // the data builder searched every position of a game, and the hash
    // those searches leave is part of what the later ones see.
    const bool search_in_book = at_node_count(request);
    if (book && !search_in_book) return play_book(board, *book, {}, info_callback);
    CandidateSearch search = source(request, search_plan(), info_callback);
    if (book) return play_book(board, *book, search.lines, info_callback);
    if (search.candidates.empty()) return without_lines(request);
    // The analysis engine has spoken: whatever fails in the style layer
    // after this, its best line is the move, never a move picked blind.
    const chess::Move engine_best = search.candidates.front().move;
    DecidedMove decision;
    try {
        decision = decide_stages(request, search.candidates, info_callback);
    } catch (const std::exception& e) {
        log::error("Style decision failed, playing the analysis engine's best move {}: {}", board.san(engine_best),
                   e.what());
        relay(info_callback, fmt::format("info string STYLE FAILED: {}", board.san(engine_best)));
        decision = {engine_best, "style failed", std::nullopt};
    }
    if (decision.move) decision.line = line_among(search.lines, *decision.move);
    return decision;
}

DecidedMove StyleEngine::play_book(const chess::Board& board, chess::Move move, const std::vector<SearchLine>& lines,
                                   const decision::InfoCallback& info_callback) const {
    const std::string san = board.san(move);
    log::info("OPENING BOOK: {}", san);
    relay(info_callback, fmt::format("info string BOOK: {}", san));
    return {move, "book", line_among(lines, move)};
}

DecidedMove StyleEngine::decide_stages(const decision::DecisionRequest& request,
                                       const std::vector<MoveCandidate>& candidates,
                                       const decision::InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    relay(info_callback, fmt::format("info string CANDIDATES: {}", candidate_list(candidates)));
    const MoveCandidate& engine_best = candidates.front();
    const std::string& san = engine_best.san;
    const int best = engine_best.eval_cp();
    const int pieces = board.piece_count();
    const auto play_engine_best = [&](const char* reason) {
        return DecidedMove{engine_best.move, reason, std::nullopt};
    };

    // A mate either way: style has nothing to add to the engine's way to
    // mate, or to the longest resistance.
    if (engine_best.score.is_mate()) {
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
            return {*tb_move, "tablebase", std::nullopt};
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
    return {choice.move, choice.reason, std::nullopt};
}

}  // namespace ostrimel::engine
