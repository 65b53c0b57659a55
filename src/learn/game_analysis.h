// The analysis engine's view of a player's games as the engine searches
// them in play: every position of his side in order from the game's start,
// with the game's moves, one engine process per game and its hash kept from
// one search to the next. At a node count the engine then sees exactly
// these searches when it plays the same moves (uci_client/staged_search.h),
// so the lines the choice is fitted and replayed on are the ones it plays
// on.
//
// A search depends on the line of moves that led to its position
// (chess::LineKey), which games that share an opening share: results are
// cached under it (table "game_lines"), and a game is searched again only
// when a position of it is missing. Such a game is searched from its start,
// since its earlier searches fill the hash the later ones see; the results
// searched again must equal the cached ones (the engine is deterministic at
// a node count on one thread), and the rows that do not are counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chess/board.h"
#include "learn/engine_analysis.h"
#include "learn/games.h"
#include "learn/learner.h"

namespace ostrimel::learn {

// A game for the engine that plays one side of it.
struct GameJob {
    chess::Board start;  // the game's first position, without history
    std::vector<chess::Move> moves;
    chess::Color side = chess::Color::White;
    // Only the side's positions before this ply are searched, up to the
    // one after the last move (negative: those the moves are played from).
    int end_ply = -1;
};

struct GameCounts {
    long games = 0;       // games that had to be searched
    long searches = 0;    // positions searched in them
    long cached = 0;      // positions found in the cache
    long mismatched = 0;  // searched again with other lines than cached
};

class GameAnalysis {
public:
    // Uses the options' engine, cache, nodes, processes, plan (or multipv
    // for a one-stage search) and hash.
    explicit GameAnalysis(EngineOptions options);

    // Searches the games that miss a position in the cache, storing each
    // game's results as it ends, so that a stopped run goes on where it
    // was. `progress` gets (games done, games to search). Throws
    // std::runtime_error when the engine cannot be started or a search
    // fails; the games finished before that are cached all the same.
    GameCounts run(const std::vector<GameJob>& games, const std::function<void(long, long)>& progress = nullptr);
    // Reads what the cache holds for the games, searching nothing. Throws
    // std::runtime_error for a file that holds no analyses.
    void load(const std::vector<GameJob>& games);

    // The lines of the position reached by a line (chess::LineKey).
    const EngineLines* find(std::uint64_t line) const;
    std::size_t size() const { return results_.size(); }

    // The budget part of the cache key, e.g.
    // "in-game nodes=20000 multipv=10 deep=1x0.90 hash=64".
    std::string budget_key() const;

private:
    struct Searched;
    void read_cache(const std::vector<GameJob>& games, bool create);
    bool complete(const GameJob& game) const;
    void store(const std::vector<Searched>& searched);

    EngineOptions options_;
    std::unordered_map<std::uint64_t, EngineLines> results_;
};

// The player's game as the engine that plays his side searches it.
GameJob game_job(const GameRecord& game);

// The searches of his moves that are not among the in-game lines of their
// position ("searchmoves", from the position alone): what the evaluation he
// gave away is measured with.
void add_played_move_jobs(const GameRecord& game, const GameAnalysis& lines, std::vector<AnalysisJob>& jobs);

// Alternatives for the learner from the in-game lines, the evaluation of a
// move outside them from `played_moves`. A position without lines falls
// back to the legal moves without evaluations.
AlternativeSource game_alternatives(const GameAnalysis& lines, const EngineAnalysis& played_moves);

// The game's key for sharding and naming: the line of all its moves.
std::uint64_t game_line(const GameJob& game);

// The line keys of the side's positions that a GameJob searches, in order.
std::vector<std::uint64_t> searched_lines(const GameJob& game);

// The cache's table of in-game analyses (CREATE TABLE IF NOT EXISTS ...).
std::string_view game_lines_schema();

}  // namespace ostrimel::learn
