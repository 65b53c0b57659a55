/*
 * Plays engine matches and turns the results into PGN text and an Elo estimate. Openings come from
 * a Polyglot book or a PGN file; play_match gives each to two games with colours exchanged and
 * spreads the games over worker threads, each with its own pair of engines. GamePlay runs a single
 * game: it sends the position and clocks, times the answer, checks it and fills in the MatchGame.
 * An engine that fails, oversteps its time or plays an illegal move loses that game, while an
 * engine that cannot be started again ends the match.
 */
#include "evaluation/match.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "chess/pgn.h"
#include "evaluation/uci_engine.h"
#include "platform/log.h"

namespace ostrimel::evaluation {

namespace {

using std::chrono::milliseconds;

// How much longer than its clock a move is waited for before the engine
// counts as hung (its flag has fallen long before).
constexpr milliseconds HUNG_GRACE{2000};
// At a node count an engine that has not answered in this long is taken
// for hung.
constexpr milliseconds NODES_MOVE_LIMIT{300000};

long long seconds_to_ms(std::string_view text) {
    std::size_t used = 0;
    const std::string owned(text);
    double seconds = 0.0;
    try {
        seconds = std::stod(owned, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be a number, so "10x" is refused. Empty text needs the test for zero,
    // since used and size agree there, and isfinite is needed because stod accepts "inf" and
    // "nan".
    if (used != owned.size() || used == 0 || seconds < 0.0 || !std::isfinite(seconds))
        throw std::invalid_argument(fmt::format("'{}' is not a number of seconds", text));
    return std::llround(seconds * 1000.0);
}

std::string result_text(Outcome outcome) {
    switch (outcome) {
        case Outcome::WhiteWins:
            return "1-0";
        case Outcome::BlackWins:
            return "0-1";
        case Outcome::Draw:
            break;
    }
    return "1/2-1/2";
}

Outcome win_for(chess::Color side) { return side == chess::Color::White ? Outcome::WhiteWins : Outcome::BlackWins; }

chess::Color other(chess::Color side) {
    return side == chess::Color::White ? chess::Color::Black : chess::Color::White;
}

// The rules' end of a game in this position, if any: "" when play goes on.
std::optional<std::pair<Outcome, std::string>> rules_ending(const chess::Board& board) {
    // Mate is tested before the draws, so a mating move that also completes fifty moves still
    // wins. The side to move is the one mated.
    if (board.is_checkmate()) return std::pair(win_for(other(board.turn())), std::string("checkmate"));
    if (board.is_stalemate()) return std::pair(Outcome::Draw, std::string("stalemate"));
    if (board.is_insufficient_material()) return std::pair(Outcome::Draw, std::string("insufficient material"));
    // Draws that a player could claim end the game at once; the engines are not asked.
    if (board.can_claim_threefold_repetition()) return std::pair(Outcome::Draw, std::string("threefold repetition"));
    if (board.can_claim_fifty_moves()) return std::pair(Outcome::Draw, std::string("fifty-move rule"));
    return std::nullopt;
}

// An engine slot of one worker. The engine is created on the first call of ready(), and resetting
// the pointer makes the next call create a new one. The command is only pointed to and must
// outlive the slot.
struct Player {
    const EngineCommand* command;
    std::unique_ptr<UciEngine> engine;

    UciEngine& ready() {
        if (!engine) engine = std::make_unique<UciEngine>(*command);
        return *engine;
    }
};

// The state of a single game, used for one call of play(). board_ and position_ describe the same
// moves, one for the rules and one as the text sent to the engines, so every move has to be added
// to both. Options and players are borrowed.
class GamePlay {
public:
    GamePlay(Player& white, Player& black, const MatchOptions& options) : options_(options) {
        players_[0] = &white;
        players_[1] = &black;
    }

    void play(MatchGame& record) {
        for (Player* p : players_) start_game(*p);
        for (const chess::Move move : record.opening) {
            board_.push(move);
            position_ += ' ';
            position_ += move.uci();
        }
        // The book moves cost no time: both clocks start full after the opening.
        long long clocks[2] = {options_.time_control.base_ms, options_.time_control.base_ms};
        for (;;) {
            if (const auto end = rules_ending(board_)) {
                record.outcome = end->first;
                record.reason = end->second;
                return;
            }
            // Book moves count towards the limit. The rules are tested first, so a mate on the
            // last allowed ply is still a win.
            if (static_cast<int>(record.opening.size() + record.moves.size()) >= options_.max_plies) {
                record.outcome = Outcome::Draw;
                record.reason = "ply limit";
                return;
            }
            const chess::Color side = board_.turn();
            const int index = side == chess::Color::White ? 0 : 1;
            if (!move_once(*players_[index], clocks, index, record)) {
                // move_once has already set the reason; only the winner is left to record.
                record.outcome = win_for(other(side));
                return;
            }
        }
    }

private:
    static void start_game(Player& player) {
        try {
            player.ready().new_game();
        } catch (const EngineFailure& e) {
            log::warning("Restarting an engine before its game: {}", e.what());
            player.engine.reset();
            // This second attempt is outside the try block. When it fails too, the exception
            // passes through play() and ends the match in play_match's worker.
            player.ready().new_game();
        }
    }

    // One move of the side to move; false when it lost the game by it.
    bool move_once(Player& player, long long (&clocks)[2], int index, MatchGame& record) {
        const TimeControl& tc = options_.time_control;
        // A clock can stand at 0 after a move within the time margin, so at least 1 ms is sent.
        const std::string go = tc.nodes > 0
                                   ? fmt::format("go nodes {}", tc.nodes)
                                   : fmt::format("go wtime {} btime {} winc {} binc {}", std::max(1LL, clocks[0]),
                                                 std::max(1LL, clocks[1]), tc.increment_ms, tc.increment_ms);
        // The wait goes beyond the point of forfeit, so a slightly late answer is still received
        // and judged by the clock below. With 5000 ms left and a margin of 50, the wait is 7050
        // ms.
        const milliseconds limit =
            tc.nodes > 0 ? NODES_MOVE_LIMIT : milliseconds(clocks[index] + options_.time_margin_ms) + HUNG_GRACE;
        const auto started = std::chrono::steady_clock::now();
        std::string answer;
        try {
            answer = player.engine->best_move_for(position_, go, limit);
        } catch (const EngineFailure& e) {
            log::warning("Game {}: {}", record.number, e.what());
            player.engine->stop_search();
            // An engine that is still alive is kept for the next game. A dead one is dropped here,
            // and start_game gets a new one through ready().
            if (!player.engine->alive()) player.engine.reset();
            record.reason = "engine failure";
            return false;
        }
        const long long used =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (tc.nodes == 0) {
            // Overstepping by no more than the margin is forgiven and the clock restarts from 0.
            // With 100 ms left, a margin of 50 and an increment of 100, a move of 130 ms gives
            // -30, then 0, then 100; a move of 151 ms forfeits.
            clocks[index] -= used;
            if (clocks[index] < -options_.time_margin_ms) {
                record.reason = "time forfeit";
                return false;
            }
            clocks[index] = std::max(0LL, clocks[index]) + tc.increment_ms;
        }
        const auto parsed = board_.parse_uci(answer);
        // Legality is judged after the clock, so an illegal move that also comes too late is
        // recorded as a time forfeit.
        if (!parsed.move || !board_.is_legal(*parsed.move)) {
            log::warning("Game {}: illegal move '{}' in {}", record.number, answer, board_.fen());
            record.reason = fmt::format("illegal move {}", answer);
            return false;
        }
        board_.push(*parsed.move);
        position_ += ' ';
        position_ += parsed.move->uci();
        record.moves.push_back(*parsed.move);
        record.move_ms.push_back(used);
        // The clock after the increment was added. At a node count it is the untouched base time,
        // which MatchGame::pgn does not print.
        record.clock_ms.push_back(clocks[index]);
        return true;
    }

    const MatchOptions& options_;
    // White at 0 and Black at 1, the same index as the clocks.
    Player* players_[2];
    chess::Board board_;
    std::string position_ = "position startpos moves";
};

}  // namespace

// "10+0.1" gives 10000 and 100 ms; without a plus the increment keeps its default. The base is
// tested after rounding, so "0.0004" becomes 0 ms and is refused.
TimeControl parse_time_control(std::string_view text) {
    const auto plus = text.find('+');
    TimeControl tc;
    tc.base_ms = seconds_to_ms(text.substr(0, plus));
    if (plus != std::string_view::npos) tc.increment_ms = seconds_to_ms(text.substr(plus + 1));
    if (tc.base_ms <= 0) throw std::invalid_argument(fmt::format("time control '{}' has no time", text));
    return tc;
}

// Walks the book from the start position, choosing each move at random in proportion to its
// weight, and collects lines that differ in their moves. May return fewer than count.
std::vector<std::vector<chess::Move>> book_openings(const chess::PolyglotBook& book, int plies, int count,
                                                    std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::vector<chess::Move>> openings;
    std::set<std::string> seen;
    // The cap on attempts ends the search when the book does not hold enough different lines.
    for (int attempt = 0; attempt < count * 50 && static_cast<int>(openings.size()) < count; ++attempt) {
        chess::Board board;
        std::vector<chess::Move> line;
        std::string key;
        while (static_cast<int>(line.size()) < plies) {
            const auto entries = book.entries(board);
            long long total = 0;
            for (const auto& e : entries) total += e.weight;
            // The line ends where the book does. The test also protects the draw below, whose
            // range from 1 to total must not be empty.
            if (total <= 0) break;
            long long point = std::uniform_int_distribution<long long>(1, total)(random);
            for (const auto& e : entries) {
                // Each weight takes its share of the range: with weights 3 and 1, points 1 to 3
                // pick the first move and 4 the second. An entry of weight 0 never brings the
                // point down to 0, so it is not picked.
                point -= e.weight;
                if (point > 0) continue;
                line.push_back(e.move);
                key += e.move.uci() + " ";
                board.push(e.move);
                break;
            }
        }
        // A line that leaves the book early is kept if it has at least half the plies: 4 of 8 will
        // do, 3 will not. Too short a line is dropped before its key is stored.
        if (static_cast<int>(line.size()) * 2 < plies || !seen.insert(key).second) continue;
        openings.push_back(std::move(line));
    }
    return openings;
}

std::vector<std::vector<chess::Move>> pgn_openings(std::istream& pgn, int plies, int count, std::uint64_t seed) {
    std::vector<std::vector<chess::Move>> openings;
    std::set<std::string> seen;
    chess::PgnReader reader(pgn);
    while (const auto game = reader.next()) {
        // Games from a set-up position are passed over, because GamePlay starts every game from
        // the normal start position.
        if (game->starting_fen() || static_cast<int>(game->moves.size()) < plies) continue;
        chess::Board board;
        std::vector<chess::Move> line;
        std::string key;
        for (const std::string& san : game->moves) {
            if (static_cast<int>(line.size()) == plies) break;
            const auto parsed = board.parse_san(san);
            // A move that cannot be read leaves the line short, and the length test after the loop
            // then drops the game.
            if (!parsed.move) break;
            line.push_back(*parsed.move);
            key += parsed.move->uci() + " ";
            board.push(*parsed.move);
        }
        if (static_cast<int>(line.size()) == plies && seen.insert(key).second) openings.push_back(std::move(line));
    }
    std::mt19937_64 random(seed);
    // All games are read before any is chosen, so the selection is drawn from the whole file and
    // not just from its beginning.
    std::shuffle(openings.begin(), openings.end(), random);
    if (static_cast<int>(openings.size()) > count) openings.resize(static_cast<std::size_t>(count));
    return openings;
}

namespace {

// A clock as PGN's %clk writes it: H:MM:SS.s.
std::string clock_text(long long ms) {
    // Tenths are cut off, not rounded, so the text never shows more time than is left: 3725678 ms
    // gives 37256 tenths and "1:02:05.6".
    const long long tenths = std::max(0LL, ms) / 100;
    return fmt::format("{}:{:02}:{:02}.{}", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60, tenths % 10);
}

}  // namespace

std::string MatchGame::pgn_result() const { return result_text(outcome); }

double MatchGame::first_score() const {
    if (outcome == Outcome::Draw) return 0.5;
    // True when the winner's colour is the first engine's. A win for Black with first_white false
    // compares false with false and scores 1.
    return (outcome == Outcome::WhiteWins) == first_white ? 1.0 : 0.0;
}

std::string MatchGame::pgn(const std::string& first, const std::string& second, const TimeControl& tc) const {
    const std::string result = result_text(outcome);
    std::string text = fmt::format(
        "[Event \"ostrimel_eval match\"]\n[Site \"?\"]\n[Round \"{}\"]\n[White \"{}\"]\n[Black \"{}\"]\n"
        "[Result \"{}\"]\n[TimeControl \"{}\"]\n[Termination \"{}\"]\n[PlyCount \"{}\"]\n\n",
        number, first_white ? first : second, first_white ? second : first, result,
        tc.nodes > 0 ? "-" : fmt::format("{}+{}", tc.base_ms / 1000.0, tc.increment_ms / 1000.0), reason,
        opening.size() + moves.size());
    chess::Board board;
    std::string line;
    const auto add = [&](const chess::Move move) {
        std::string word = board.turn() == chess::Color::White ? fmt::format("{}. ", board.fullmove_number()) : "";
        // The notation and the move number depend on the position before the move, so the word is
        // built before the push.
        word += board.san(move);
        board.push(move);
        line += word + " ";
    };
    for (const auto move : opening) add(move);
    if (!opening.empty()) line += "{end of book} ";
    for (std::size_t i = 0; i < moves.size(); ++i) {
        add(moves[i]);
        // Moves without a recorded time are written without a comment.
        if (i >= move_ms.size()) continue;
        const double seconds = static_cast<double>(move_ms[i]) / 1000.0;
        // Without a clock there is no clock left to show.
        if (tc.nodes > 0 || i >= clock_ms.size())
            line += fmt::format("{{[%emt {:.3f}]}} ", seconds);
        else
            line += fmt::format("{{[%emt {:.3f}] [%clk {}]}} ", seconds, clock_text(clock_ms[i]));
    }
    return text + line + "{" + reason + "} " + result + "\n\n";
}

std::vector<MatchGame> play_match(const EngineCommand& first, const EngineCommand& second,
                                  const std::vector<std::vector<chess::Move>>& openings, const MatchOptions& options,
                                  const std::function<void(const MatchGame&)>& on_game) {
    const std::size_t total = openings.size() * 2;
    // All records exist before the threads start and each worker writes only to the game whose
    // index it drew, so the vector needs no lock.
    std::vector<MatchGame> games(total);
    std::atomic<std::size_t> next{0};
    std::mutex report;
    std::exception_ptr failure;
    const auto worker = [&] {
        try {
            Player a{&first, nullptr}, b{&second, nullptr};
            // Both engines are started before a game is drawn, so a command that cannot run is
            // reported without waiting for its first game.
            a.ready();
            b.ready();
            for (std::size_t i = next++; i < total; i = next++) {
                MatchGame& record = games[i];
                record.number = static_cast<int>(i) + 1;
                // Games 0 and 1 share opening 0, games 2 and 3 opening 1; the first engine has
                // White in the even one of each pair.
                record.first_white = i % 2 == 0;
                record.opening = openings[i / 2];
                GamePlay game(record.first_white ? a : b, record.first_white ? b : a, options);
                game.play(record);
                if (on_game) {
                    // The lock keeps calls of on_game from overlapping. They come in the order the
                    // games finish, which need not be that of their numbers.
                    std::lock_guard lock(report);
                    on_game(record);
                }
            }
        } catch (...) {
            // An exception that left a thread would end the program, so the first one is kept for
            // the caller. Setting next to total stops the other workers once their current games
            // are over.
            std::lock_guard lock(report);
            if (!failure) failure = std::current_exception();
            next = total;
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is a worker as well: a concurrency of 4 starts three threads, and 1 or
    // less starts none.
    for (int t = 1; t < std::max(1, options.concurrency); ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    // Rethrown only after every thread is joined, since destroying a thread that is still joinable
    // terminates the program.
    if (failure) std::rethrow_exception(failure);
    return games;
}

// The inverse of the logistic Elo curve: a score of 0.75 gives -400 * log10(1/3), about 191. The
// ends are caught first, as 0 would divide by zero and both are infinitely far away.
double elo_of_score(double score) {
    if (score <= 0.0) return -std::numeric_limits<double>::infinity();
    if (score >= 1.0) return std::numeric_limits<double>::infinity();
    return -400.0 * std::log10(1.0 / score - 1.0);
}

// The Elo bounds come from a 95% interval around the mean score, using the normal approximation. A
// win, two draws and a loss give mean 0.5, variance 0.125 and margin 0.35, so Elo 0 between about
// -297 and 297.
MatchScore score_match(const std::vector<MatchGame>& games) {
    MatchScore s;
    std::vector<double> scores;
    for (const auto& g : games) {
        const double x = g.first_score();
        scores.push_back(x);
        s.points += x;
        (x == 1.0 ? s.wins : x == 0.0 ? s.losses : s.draws) += 1;
    }
    s.games = static_cast<int>(games.size());
    // Without games there is no mean to divide for; the score keeps its defaults.
    if (s.games == 0) return s;
    const double mean = s.points / s.games;
    double variance = 0.0;
    for (const double x : scores) variance += (x - mean) * (x - mean);
    variance /= s.games;
    const double margin = 1.96 * std::sqrt(variance / s.games);
    s.elo = elo_of_score(mean);
    // The interval is taken on the score and then converted, so it is not symmetric in Elo unless
    // the mean is 0.5. A bound beyond 0 or 1 becomes infinite.
    s.elo_low = elo_of_score(mean - margin);
    s.elo_high = elo_of_score(mean + margin);
    return s;
}

}  // namespace ostrimel::evaluation
