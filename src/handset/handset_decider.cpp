/*
 * Picks the move to play by trying cheaper answers first. choose() takes the predicted move if it
 * passes its test, then the engine's first line when the clock is low, and only then scores the
 * candidates for style. The scored path ends either in a temperature draw at limited strength or
 * in a selection followed by a verification search, and both record the played move in the plan
 * memory. book_move() is a separate entry that asks the Polyglot book before the opening table.
 * The plan memory is the state that changes from move to move, so its users take one mutex.
 */
#include "handset/handset_decider.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "decision/strength.h"
#include "handset/candidate_scoring.h"
#include "handset/fixed_harmonics.h"
#include "handset/selection.h"
#include "handset/verification.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/random.h"
#include "positional/material.h"

namespace ostrimel::handset {

namespace fs = std::filesystem;
using decision::DecisionRequest;
using decision::InfoCallback;
using decision::MoveCandidate;

namespace {

// In centipawns, and applied only to a predicted move that is among the candidates; one that is
// not has no evaluation to compare and must reach the minimum frequency below instead.
constexpr int PREDICTION_MAX_LOSS = 50;
constexpr double PREDICTION_MIN_FREQUENCY = 3;
// Inclusive: move 25 still consults the book, move 26 does not.
constexpr int BOOK_LAST_FULLMOVE = 25;
constexpr long long TIME_PRESSURE_MS = 1500;
constexpr double STYLE_TABLE_MIN = 0.01;
constexpr std::size_t SHOWN_CANDIDATES = 5;
// How the blend of style (0..1) and evaluation given away (pawns) becomes a
// utility to draw from at limited strength: a pawn given away costs about
// as much as the fitted personalities make it cost, the whole style range less.
constexpr double LIMITED_STYLE_SCALE = 2.0;
constexpr double LIMITED_LOSS_SCALE = 6.0;

void relay(const InfoCallback& info_callback, const std::string& line) {
    if (info_callback) info_callback(line);
}

// The table holds pointers into `scored`, so that vector must not change while they are in use.
// The stable sort keeps candidates of equal style in the order they came, and the cut to five
// comes after sorting so that the highest scores survive it.
void relay_style_table(const std::vector<StyledCandidate>& scored, const InfoCallback& info_callback) {
    std::vector<const StyledCandidate*> shown;
    for (const auto& candidate : scored) {
        if (candidate.style_score > STYLE_TABLE_MIN) shown.push_back(&candidate);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const StyledCandidate* a, const StyledCandidate* b) {
        return a->style_score > b->style_score;
    });
    if (shown.size() > SHOWN_CANDIDATES) shown.resize(SHOWN_CANDIDATES);
    for (const StyledCandidate* c : shown) {
        relay(info_callback, fmt::format("info string   {:6} eval={:+d} style={:.2f} [{}]", c->san, c->eval_cp(),
                                         c->style_score, c->style_reason));
    }
}

// The text starts with its own space, so the caller can append it directly; with no active plan it
// is empty and leaves no gap. At most two themes are named.
std::string plan_text(const plans::PlanStatusRecord& status) {
    if (!status.active || status.themes.empty()) return "";
    std::string text = " plan=" + status.themes[0];
    if (status.themes.size() > 1) text += "," + status.themes[1];
    return text;
}

// Two names a and b give ['a', 'b'], and an empty list gives []. Quotes inside a name are not
// escaped, so the result is for reading in a log, not for parsing.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}'{}'", i ? ", " : "", names[i]);
    return text + "]";
}

// The index of the book's most frequent entry as a weighted draw would
// reach it: its running total.
template <class Entries>
long long most_frequent_draw(const Entries& entries) {
    // Weights 10, 40, 40 run up to 10, 50, 90. The strict comparison keeps the first of equal
    // weights, so the result is 50, and the walk in book_move() stops at the second entry, just as
    // if 50 had been drawn.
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

// The pointer refers into `candidates` and lives only as long as that vector; null means the move
// is not among them.
const MoveCandidate* find_candidate(const std::vector<MoveCandidate>& candidates, chess::Move move) {
    const auto it =
        std::find_if(candidates.begin(), candidates.end(), [&](const MoveCandidate& c) { return c.move == move; });
    return it == candidates.end() ? nullptr : &*it;
}

// What is wrong with a Polyglot book file that still reads as whole
// entries: nothing in it, or bytes that are no book (moves that no move
// encodes, keys in no order). Such a file is left out with a warning
// rather than opened as a book that never answers.
std::optional<std::string> polyglot_book_problem(const fs::path& path) {
    constexpr std::size_t ENTRY = 16;
    std::string bytes;
    try {
        // An unreadable file becomes a problem text like the others, so the caller has one way to
        // leave a book out and go on to the next.
        bytes = read_input_file(path);
    } catch (const InputFileError& e) {
        return e.what();
    }
    if (bytes.empty()) return "the file is empty";
    if (bytes.size() % ENTRY != 0) return std::nullopt;  // the reader refuses it with its own message
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    // Both counts are weighed against the number of entries after the loop. Of 100 entries, 10
    // without a move and 25 out of order are still accepted; 11 or 26 refuse the file.
    std::size_t no_move = 0;
    std::size_t out_of_order = 0;
    std::uint64_t previous_key = 0;
    const std::size_t count = bytes.size() / ENTRY;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * ENTRY;
        std::uint64_t key = 0;
        // Key and move are stored with the most significant byte first, so they are assembled byte
        // by byte, whatever the byte order of the machine.
        for (std::size_t b = 0; b < 8; ++b) key = key << 8 | byte(at + b);
        const unsigned move = static_cast<unsigned>(byte(at + 8)) << 8 | byte(at + 9);
        // The low six bits are the target square and the next six the origin. Move bytes 03 1C
        // make 796, which gives target 28 and origin 12: e2 to e4.
        const unsigned to = move & 63;
        const unsigned from = (move >> 6) & 63;
        // An encoded move leaves the top bit clear, has a promotion code from 0 to 4 in the three
        // bits below it, and never starts and ends on the same square.
        if ((move >> 15) != 0 || ((move >> 12) & 7) > 4 || from == to) ++no_move;
        // Equal neighbouring keys are in order, since the moves of one position share its key;
        // only a drop counts.
        if (i > 0 && key < previous_key) ++out_of_order;
        previous_key = key;
    }
    // Real books may hold a stray entry or an unsorted tail; random bytes
    // fail about half of either test.
    if (no_move * 10 > count || out_of_order * 4 > count)
        return fmt::format("{} of {} entries hold no move and {} are out of key order: not a Polyglot book", no_move,
                           count, out_of_order);
    return std::nullopt;
}

// Runs in the constructor's initialiser list, where an escaping exception would abandon the whole
// decider. Catching it here is what keeps the adviser optional.
std::optional<PawnAdviser> load_pawn_adviser(const std::string& player, const fs::path& data_dir) {
    try {
        auto adviser = PawnAdviser::for_player(player, data_dir);
        log::info("Pawn adviser loaded for {} ({} pawn moves)", player, adviser.n());
        return adviser;
    } catch (const std::exception& e) {
        log::warning("Pawn adviser unavailable for {}: {}", player, e.what());
        return std::nullopt;
    }
}

}  // namespace

// The first path that passes both the byte check and PolyglotBook::open wins. A path that does not
// exist is skipped without a warning, and a refused file does not end the search, so the order of
// `candidates` is the order of preference.
std::optional<chess::PolyglotBook> open_polyglot_book(const std::vector<fs::path>& candidates) {
    for (const auto& path : candidates) {
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        if (const auto problem = polyglot_book_problem(path)) {
            log::warning("Polyglot book {} left out: {}", path.string(), *problem);
            continue;
        }
        try {
            auto book = chess::PolyglotBook::open(path);
            log::info("Polyglot opening book loaded: {}", path.string());
            return book;
        } catch (const std::exception& e) {
            log::warning("Could not open Polyglot book {}: {}", path.string(), e.what());
        }
    }
    log::info("No Polyglot opening book found, using SQLite book");
    return std::nullopt;
}

// Loads the profile once and delegates, because its two forms go to different members: the signed
// one stays here for scoring, the magnitudes go to the personality.
HandSetDecider::HandSetDecider(const Database& db, const fs::path& data_dir, const std::string& player_name,
                               const std::vector<fs::path>& books, uci_client::Connection& client)
    : HandSetDecider(db, load_fixed_harmonics(data_dir, player_name), data_dir, player_name, books, client) {}

// Only the signed member is moved out of `profile`; the magnitudes are still intact when
// personality_ is built from them. The members are initialised in the order the class declares
// them, so keep that order in mind when adding a dependency between them.
HandSetDecider::HandSetDecider(const Database& db, FixedHarmonics profile, const fs::path& data_dir,
                               const std::string& player_name, const std::vector<fs::path>& books,
                               uci_client::Connection& client)
    : fixed_harmonics_signed_(std::move(profile.fixed_harmonics_signed)),
      pawn_adviser_(load_pawn_adviser(player_name, data_dir)),
      personality_(db, profile.fixed_harmonics_mag),
      polyglot_book_(open_polyglot_book(books)),
      client_(client),
      plan_memory_(std::make_unique<plans::PlanMemory>()) {}

// The new memory is built before the lock is taken, so the lock covers only the swap. That swap
// destroys the old memory, and without the lock it could do so while score_candidates() or
// remember_move() is using it.
void HandSetDecider::new_game() {
    auto fresh = std::make_unique<plans::PlanMemory>();
    std::lock_guard lock(plan_memory_mutex_);
    plan_memory_ = std::move(fresh);
}

plans::PlanStatusRecord HandSetDecider::plan_status() const {
    std::lock_guard lock(plan_memory_mutex_);
    return plan_memory_->get_plan_status();
}

// The move limit belongs to this overload only; the one taking a board and a draw looks up any
// position it is given.
std::optional<chess::Move> HandSetDecider::book_move(const DecisionRequest& request) const {
    if (request.board.fullmove_number() > BOOK_LAST_FULLMOVE) return std::nullopt;
    // A node-limited search is asked to repeat itself; so is the book.
    return book_move(request.board,
                     request.go.nodes ? knowledge::BookDraw::MostFrequent : knowledge::BookDraw::Weighted);
}

std::optional<chess::Move> HandSetDecider::book_move(const chess::Board& board, knowledge::BookDraw draw) const {
    if (polyglot_book_) {
        try {
            const auto entries = polyglot_book_->entries(board);
            long long total = 0;
            for (const auto& entry : entries) total += entry.weight;
            // A draw from 1 to total needs a total of at least 1, so a position whose entries all
            // weigh zero goes on to the opening table.
            if (!entries.empty() && total > 0) {
                const long long drawn =
                    draw == knowledge::BookDraw::Weighted ? random_int(1, total) : most_frequent_draw(entries);
                // Takes the first entry whose running total reaches the drawn number. With weights
                // 30 and 70, draws 1 to 30 pick the first and 31 to 100 the second; an entry of
                // weight zero is never picked.
                long long running = 0;
                for (const auto& entry : entries) {
                    running += entry.weight;
                    if (running < drawn) continue;
                    if (board.is_legal(entry.move)) {
                        log::info("Polyglot book: {} (weight={}, games={}, {} choices)", board.san(entry.move),
                                  entry.weight, entry.learn, entries.size());
                        return entry.move;
                    }
                    // An illegal pick ends the walk without trying another entry, and the opening
                    // table is asked instead.
                    break;
                }
            }
        } catch (const std::exception& e) {
            log::debug("Polyglot lookup failed: {}", e.what());
        }
    }
    // Reached when there is no Polyglot book, when it has no usable entry for the position, or
    // when its lookup threw. The table's answer must be legal on this board too, else there is no
    // book move.
    const auto move = personality_.matchers().opening_book.lookup(board, draw);
    if (move && board.is_legal(*move)) return move;
    return std::nullopt;
}

// `candidates` must not be empty and must start with the engine's best line, since front() is both
// the move played under time pressure and the yardstick for losses. The predicted move is tried
// before the clock is looked at, so it can be played even when time is short.
decision::Choice HandSetDecider::choose(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                                        const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    if (const auto predicted = predicted_move(board, candidates, info_callback)) return {*predicted, "predicted"};

    // The endgame's lower weight is this decision's own; the setting stays.
    double style_weight = request.settings.style_weight.value_or(default_style_weight());
    const positional::EndgameInfo endgame = positional::detect_endgame(board);
    if (endgame.is_endgame) {
        // endgame_type is dereferenced without a check of its own, so it must hold a value
        // whenever is_endgame is set.
        const double lowered = endgame_style_weight(style_weight, *endgame.endgame_type, endgame.is_pawn_endgame);
        log::debug("Endgame {}: style weight reduced from {:.2f} to {:.2f}", *endgame.endgame_type, style_weight,
                   lowered);
        style_weight = lowered;
    }
    // A node-limited search has no clock to run out of.
    if (!request.go.nodes && request.clock_ms < TIME_PRESSURE_MS) {
        log::info("TIME PRESSURE ({}ms): playing engine best {}", request.clock_ms, candidates.front().san);
        relay(info_callback, fmt::format("info string TIME PRESSURE: {}", candidates.front().san));
        return {candidates.front().move, "time pressure"};
    }
    // Comes after the clock test, so a limited player short of time plays the engine's best line
    // rather than a drawn one.
    if (decision::strength_profile(request.settings.elo).limited)
        return {limited_choice(request, candidates, style_weight, info_callback), "limited"};
    return {styled_choice(request, candidates, style_weight, info_callback), "styled"};
}

// Returns no move when there is no prediction, when its text does not parse to a legal move, when
// it fails the loss or frequency test, or when anything throws; choose() then carries on as if
// nothing had been predicted.
std::optional<chess::Move> HandSetDecider::predicted_move(const chess::Board& board,
                                                          const std::vector<MoveCandidate>& candidates,
                                                          const InfoCallback& info_callback) const {
    try {
        const auto prediction = personality_.matchers().move_predictor.predict_move(board);
        if (!prediction) return std::nullopt;
        const auto parsed = board.parse_san(prediction->move_san);
        if (!parsed.move || !board.is_legal(*parsed.move)) return std::nullopt;
        const MoveCandidate* candidate = find_candidate(candidates, *parsed.move);
        // With the best line at +40, a listed prediction at -10 loses exactly 50 and passes, while
        // one at -11 is rejected. An unlisted one passes from a frequency of 3 on.
        const bool safe = candidate ? candidates.front().eval_cp() - candidate->eval_cp() <= PREDICTION_MAX_LOSS
                                    : prediction->frequency >= PREDICTION_MIN_FREQUENCY;
        if (!safe) {
            log::warning("REJECTED PREDICTION: {} - not safe (freq={})", prediction->move_san, prediction->frequency);
            return std::nullopt;
        }
        log::info("PREDICTED MOVE: {} (freq={}, {})", prediction->move_san, prediction->frequency, prediction->reason);
        // The interface line keeps the name this engine's first users read
        // in their logs for the player's own move.
        relay(info_callback, fmt::format("info string QUILLANE PLAYED: {} (x{}, {})", prediction->move_san,
                                         prediction->frequency, prediction->reason));
        return parsed.move;
    } catch (const std::exception& e) {
        // The player's own move is a bonus; without it the decision goes on.
        log::debug("Move prediction failed: {}", e.what());
        return std::nullopt;
    }
}

// The lock is held for the whole scoring because the plan memory is passed by reference; a
// new_game() from another thread waits until the scores are done.
std::vector<StyledCandidate> HandSetDecider::score_candidates(const chess::Board& board,
                                                              const std::vector<MoveCandidate>& candidates,
                                                              double style_weight) {
    const CandidateScoring scoring(personality_.scoring_components(), ScoringSettings{fixed_harmonics_signed_});
    std::lock_guard lock(plan_memory_mutex_);
    return scoring.score_candidates(board, candidates, style_weight, *plan_memory_);
}

chess::Move HandSetDecider::styled_choice(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                                          double style_weight, const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    const MoveCandidate& engine_best = candidates.front();
    relay(info_callback, fmt::format("info string STYLE SCORING ({} candidates)...", candidates.size()));
    const auto scored = score_candidates(board, candidates, style_weight);
    relay_style_table(scored, info_callback);

    // Carries the same style weight the candidates were scored with, already lowered in an
    // endgame, so that selection and scoring agree on how much style counts.
    const SelectionInputs inputs{request.depth_override(), style_weight, personality_.scorers().decision_formula,
                                 personality_.enhanced_formula().formula.position_adaptive, pawn_adviser()};
    const auto selected = select_move(board, scored, inputs);
    if (!selected) throw std::logic_error("selection over an empty candidate list");
    log::info("Selected: {} (eval={}, style={:.2f}, {})", selected->san, selected->eval_cp(), selected->style_score,
              selected->style_reason);
    // The engine's first line goes along with the selected move for comparison, and the result
    // need not be the selected move, so from here on to_play is the move that counts.
    const chess::Move to_play =
        verify_move_safety(client_, board, *selected, engine_best, request.clock_ms, request.go.nodes);
    remember_move(board, to_play, *selected, info_callback);
    return to_play;
}

// Scores like styled_choice() but replaces selection and verification with a seeded draw.
// `scores`, `utilities` and `scored` run in parallel, one element per candidate, so skipping a
// candidate in one of them would make the drawn index point at the wrong move.
chess::Move HandSetDecider::limited_choice(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                                           double style_weight, const InfoCallback& info_callback) {
    const chess::Board& board = request.board;
    const decision::StrengthProfile strength = decision::strength_profile(request.settings.elo);
    const auto scored = score_candidates(board, candidates, style_weight);
    relay_style_table(scored, info_callback);
    std::vector<uci_client::Score> scores;
    std::vector<double> utilities;
    for (const StyledCandidate& c : scored) {
        scores.push_back(c.score);
        // Loss is measured from the first scored line. A line evaluated above it counts as no loss
        // instead of earning a bonus.
        const double loss_pawns = std::max(0, scored.front().eval_cp() - c.eval_cp()) / 100.0;
        // At style weight 0.5, a style of 0.8 and a loss of 50 centipawns give 2 * 0.5 * 0.8 - 6 *
        // 0.5 * 0.5 = 0.8 - 1.5 = -0.7. The same move without loss would stand at 0.8.
        utilities.push_back(LIMITED_STYLE_SCALE * style_weight * c.style_score -
                            LIMITED_LOSS_SCALE * (1.0 - style_weight) * loss_pawns);
    }
    const auto eligible = decision::eligible_lines(scores, strength.max_loss_cp);
    // The seed depends only on the position and the game number, so the same position in the same
    // game gets the same seed, while another game may draw differently.
    const auto seed = decision::decision_seed(board.hash(), request.game_number);
    // If the draw yields no line, the first one is played.
    const std::size_t chosen = decision::draw_line(utilities, eligible, strength.temperature, seed).value_or(0);
    const StyledCandidate& selected = scored[chosen];
    log::info("LIMITED {}: {} (line {} of {} allowed, eval={}cp, best {}cp)", strength.rating, selected.san, chosen + 1,
              eligible.size(), selected.eval_cp(), scored.front().eval_cp());
    remember_move(board, selected.move, selected, info_callback);
    return selected.move;
}

// The lock is held throughout, including while info_callback runs. The mutex is not recursive, so
// the callback must not call plan_status() or new_game() on this decider, which would block for
// good.
void HandSetDecider::remember_move(const chess::Board& board, chess::Move to_play, const StyledCandidate& selected,
                                   const InfoCallback& info_callback) {
    std::lock_guard lock(plan_memory_mutex_);
    // Sent before the memory learns the move, so the plans named here are those that stood before
    // it; the log line at the end shows them afterwards. The move's notation also needs the board
    // as it was before the move.
    relay(info_callback,
          fmt::format("info string >>> {} (eval={:+d}, style={:.2f}{})", board.san(to_play), selected.eval_cp(),
                      selected.style_score, plan_text(plan_memory_->get_plan_status())));
    // The memory expects the position after the move, so the move is made on a copy and the
    // request's board stays as it is.
    chess::Board after = board;
    after.push(to_play);
    plan_memory_->on_move_played(to_play, after);
    if (const auto status = plan_memory_->get_plan_status(); status.active) {
        log::info("Active plans: {} ({} plans)", quoted_list(status.themes), status.plan_count);
    }
}

}  // namespace ostrimel::handset
