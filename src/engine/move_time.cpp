#include "engine/move_time.h"

#include <algorithm>
#include <cstdlib>

#include "uci_client/info_line.h"

namespace ostrimel::engine {

namespace {

// Beyond about eleven days no clock is meant; held there, every sum below
// stays exact.
constexpr long long MAX_CLOCK_MS = 1'000'000'000;
constexpr int MAX_MOVES_TO_GO = 50;
// Of the clock, a move plans at most this share and never takes more than
// the second (the whole rest when the time control ends with this move).
constexpr double OPTIMUM_SHARE = 0.2, MAXIMUM_SHARE = 0.25;
constexpr double LAST_MOVE_OPTIMUM_SHARE = 0.8, LAST_MOVE_MAXIMUM_SHARE = 0.9;
// A move that needs it may take this many times its optimum.
constexpr double STRETCH = 4.0;
// The search's pace cuts most moves short (a best move that stays put,
// a recapture, a won position): about 0.6 of the target on average at
// blitz. The plan is scaled so that the moves spend the clock on average,
// as a player does, instead of keeping a third of it past move 60.
constexpr double PLAN_SCALE = 1.5;

// The search's factor of its target, within these bounds.
constexpr double MIN_FACTOR = 0.25, MAX_FACTOR = 2.5;
// Iterations of a search before which nothing it says changes its time.
constexpr int SETTLED_DEPTH = 6;
constexpr long long WON_CP = 600;
constexpr long long FALL_CP = 40;

long long held(std::optional<long long> value) { return std::clamp(value.value_or(0), 0LL, MAX_CLOCK_MS); }

// The moves the clock must still last: masters' games run to about forty
// moves, and a game that has come far is likely to go on a while yet.
int moves_to_go(const decision::GoParams& go, int fullmove) {
    if (go.movestogo && *go.movestogo > 0) return static_cast<int>(std::min<long long>(*go.movestogo, MAX_MOVES_TO_GO));
    const double move = std::max(1, fullmove);
    return static_cast<int>(20.0 + 30.0 * 12.0 / (12.0 + move) + 0.5);
}

std::optional<chess::Square> recapture_square(const chess::Board& board) {
    if (board.move_stack().empty()) return std::nullopt;
    chess::Board before = board;
    const chess::Move last = before.pop();
    if (!before.is_capture(last)) return std::nullopt;
    return last.to();
}

}  // namespace

std::optional<MoveTime> move_time(const decision::GoParams& go, chess::Color side, int fullmove,
                                  long long overhead_ms) {
    const long long overhead = std::clamp(overhead_ms, 0LL, MAX_CLOCK_MS);
    if ((go.nodes && *go.nodes > 0) || go.infinite || (go.depth && *go.depth > 0)) return std::nullopt;
    if (go.movetime) {
        // Answered within it, as a match runner measures: the overhead comes
        // out of it, but at most half of it.
        const long long movetime = held(go.movetime);
        const long long maximum = std::max(1LL, movetime - std::min(overhead, movetime / 2));
        return MoveTime{maximum, maximum, true};
    }
    const auto& own = side == chess::Color::White ? go.wtime : go.btime;
    // A clock of weeks is no clock a game is played on but a GUI's "no
    // limit" (INT64_MAX, say): thought about as long as a bare go, not for
    // hours.
    if (!own || *own > MAX_CLOCK_MS) return MoveTime{UNLIMITED_GO_MS, UNLIMITED_GO_MS, true};
    const long long clock = held(own);
    const long long increment = held(side == chess::Color::White ? go.winc : go.binc);
    const int to_go = moves_to_go(go, fullmove);
    const bool last_move = to_go == 1;
    const double usable = static_cast<double>(std::max(0LL, clock - overhead));
    // What the moves still to come can spend: the clock, the increments
    // they bring, less each one's overhead.
    const double available = std::max(1.0, static_cast<double>(clock) + static_cast<double>(increment) * (to_go - 1) -
                                               static_cast<double>(overhead) * (to_go + 2));
    double optimum = std::min(available / to_go * (last_move ? 1.0 : PLAN_SCALE),
                              usable * (last_move ? LAST_MOVE_OPTIMUM_SHARE : OPTIMUM_SHARE));
    double maximum = std::min(optimum * STRETCH, usable * (last_move ? LAST_MOVE_MAXIMUM_SHARE : MAXIMUM_SHARE));
    // However short the clock, a search long enough to score its lines,
    // while the clock allows one at all.
    const double least = std::min<double>(MIN_MOVE_MS, std::max(1.0, usable / 2.0));
    maximum = std::max(maximum, least);
    optimum = std::clamp(optimum, least, maximum);
    return MoveTime{static_cast<long long>(optimum), static_cast<long long>(maximum), false};
}

SearchPace::SearchPace(const chess::Board& board, long long target_ms, long long hard_ms, bool fixed,
                       Clock::time_point start)
    : board_(board),
      recapture_square_(recapture_square(board)),
      start_(start),
      target_ms_(std::max(0LL, target_ms)),
      hard_ms_(std::max(0LL, hard_ms)),
      fixed_(fixed) {}

SearchPace::Clock::time_point SearchPace::enough_at(std::string_view line) {
    const auto hard = start_ + std::chrono::milliseconds(hard_ms_);
    if (fixed_) return hard;
    if (!line.empty() && line.find("bound") == std::string_view::npos) {
        const auto info = uci_client::parse_info_line(line, uci_client::InfoDetail::WithVariation);
        if (info && info->multipv == 1 && info->depth && *info->depth > depth_) {
            depth_ = *info->depth;
            const auto move = board_.parse_uci(info->move).move;
            if (move && best_ && *move == *best_) {
                ++stable_depths_;
            } else {
                if (best_ && depth_ > SETTLED_DEPTH) ++changes_;
                stable_depths_ = 0;
            }
            best_ = move;
            mate_ = info->score.is_mate() && info->score.value > 0;
            score_ = uci_client::folded_cp(info->score);
            if (depth_ <= SETTLED_DEPTH) early_score_ = score_;
            update_factor();
        }
    }
    const auto soft =
        start_ + std::chrono::milliseconds(static_cast<long long>(static_cast<double>(target_ms_) * factor_));
    return std::min(soft, hard);
}

void SearchPace::update_factor() {
    if (depth_ < SETTLED_DEPTH) return;
    double factor = 1.0;
    if (stable_depths_ >= 6) {
        factor *= 0.6;
    } else if (stable_depths_ >= 3) {
        factor *= 0.85;
    }
    // A first line that keeps changing is a position that needs thought;
    // the changes of the last iterations count, older ones fade.
    if (stable_depths_ < 4) factor *= 1.0 + 0.3 * std::min(changes_, 3);
    if (score_ && early_score_ && *score_ < *early_score_ - FALL_CP) factor *= 1.3;
    if (mate_) {
        factor *= 0.3;
    } else if (score_ && std::llabs(*score_) >= WON_CP) {
        factor *= 0.5;
    }
    if (recapture_square_ && best_ && best_->to() == *recapture_square_ && board_.is_capture(*best_) &&
        stable_depths_ >= 2)
        factor *= 0.5;
    factor_ = std::clamp(factor, MIN_FACTOR, MAX_FACTOR);
}

}  // namespace ostrimel::engine
