// A match between two UCI engines on the clock, as a tournament GUI plays
// it: each opening from a Polyglot book is played twice with colours
// swapped, every move is timed by the runner (the engine is sent the clock
// as it stands), and a game ends only by the rules or by a fault:
// checkmate, stalemate, insufficient material, threefold repetition or the
// fifty-move rule (drawn as soon as either could be claimed), a flag fall
// (more time used than the clock held, plus a small margin for the pipes),
// an illegal or missing move or an engine that died (the game is lost), or
// the ply limit (a draw). No adjudication by score or tablebase.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "chess/polyglot_book.h"
#include "evaluation/engine_command.h"

namespace ostrimel::evaluation {

struct TimeControl {
    long long base_ms = 0;
    long long increment_ms = 0;
    // A node count per move instead of a clock (0: the clock): each move is
    // "go nodes N", and no flag falls.
    long long nodes = 0;
    friend bool operator==(const TimeControl&, const TimeControl&) = default;
};

// "5+0.05", "10", "60+0.6": seconds, then the increment in seconds.
// Throws std::invalid_argument on anything else.
TimeControl parse_time_control(std::string_view text);

// `count` different openings of `plies` half-moves, each a walk through the
// book that picks every move with the book's weights, drawn from `seed`
// (the same seed gives the same openings). A walk that leaves the book
// early is kept when it has at least half the plies; fewer openings come
// back when the book has no more.
std::vector<std::vector<chess::Move>> book_openings(const chess::PolyglotBook& book, int plies, int count,
                                                    std::uint64_t seed);

// `count` different openings of `plies` half-moves: the first moves of games
// read from `pgn` (games from a set position, or shorter than `plies`, are
// passed over), drawn from `seed`. Openings taken from games no engine of
// the match learned from keep a match from replaying known lines.
std::vector<std::vector<chess::Move>> pgn_openings(std::istream& pgn, int plies, int count, std::uint64_t seed);

enum class Outcome { WhiteWins, BlackWins, Draw };

struct MatchGame {
    int number = 0;           // from 1, in schedule order
    bool first_white = true;  // the first engine had White
    std::vector<chess::Move> opening;
    std::vector<chess::Move> moves;  // after the opening
    // Of each move after the opening: the time it took and the mover's
    // clock after it (the increment added), in milliseconds.
    std::vector<long long> move_ms;
    std::vector<long long> clock_ms;
    Outcome outcome = Outcome::Draw;
    std::string reason;  // "checkmate", "threefold repetition", "time forfeit", ...
    // The first engine's points: 1, 0.5 or 0.
    double first_score() const;
    // "1-0", "0-1" or "1/2-1/2".
    std::string pgn_result() const;
    // The game as PGN, with the engines' names and the time control; each
    // move after the opening carries its time and the clock left after it
    // as the comment {[%emt S] [%clk H:MM:SS.s]}.
    std::string pgn(const std::string& first, const std::string& second, const TimeControl& tc) const;
};

struct MatchOptions {
    TimeControl time_control;
    // Time an engine may use beyond its clock before its flag counts as
    // fallen: the pipes and the scheduler, not thinking time.
    long long time_margin_ms = 100;
    int max_plies = 600;
    int concurrency = 1;
};

// Plays two games per opening (the first engine White in the first), on
// `concurrency` pairs of engine processes started once each (a new game is
// announced with "ucinewgame"). `on_game` sees each game as it ends, from
// the thread that played it, one call at a time. Throws EngineFailure when
// an engine cannot be started.
std::vector<MatchGame> play_match(const EngineCommand& first, const EngineCommand& second,
                                  const std::vector<std::vector<chess::Move>>& openings, const MatchOptions& options,
                                  const std::function<void(const MatchGame&)>& on_game = nullptr);

// The first engine's result over the games: points, wins, draws, losses, and
// the Elo difference with its 95% interval from the per-game scores' spread
// (normal approximation). The interval is open (infinite) when the score
// bound reaches 0 or 1.
struct MatchScore {
    int games = 0, wins = 0, draws = 0, losses = 0;
    double points = 0.0;
    double elo = 0.0, elo_low = 0.0, elo_high = 0.0;
};
MatchScore score_match(const std::vector<MatchGame>& games);

// Elo difference of an expected score: -400 log10(1/s - 1).
double elo_of_score(double score);

}  // namespace ostrimel::evaluation
