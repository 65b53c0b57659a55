// The two readers that know what the player played in the very position on
// the board: the opening table (a weighted draw among the continuations of
// the player's games) and the player-move table (the move he chose most often).
//
// Contracts:
// - Both keep only the connection (and the book its ply limit); every call
//   queries the database again. They keep the Database's address: it must
//   outlive them and not be moved meanwhile.
// - A moves_json text that does not parse counts as no entry, silently.
// - A document of another shape (not an object / not an array of objects,
//   frequencies of the wrong kind) is a MalformedDocument error, and a
//   database fault a DatabaseError: both end the move decision.
// - The book draws from the process-wide generator (platform/random.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chess/board.h"
#include "knowledge/errors.h"
#include "platform/sqlite.h"

namespace ostrimel::knowledge {

// How a book picks among the continuations it knows: by a weighted draw, or
// always the most frequent (the first of equals), for play that must
// repeat itself.
enum class BookDraw { Weighted, MostFrequent };

class OpeningBook {
public:
    // Reads the ply limit, counts the table and logs both.
    explicit OpeningBook(const Database& db);

    // A move drawn from the positions' continuations, weighted by frequency.
    // The move may be illegal when it came from a stored UCI text; the
    // caller discards such a move.
    std::optional<chess::Move> lookup(const chess::Board& board, BookDraw draw = BookDraw::Weighted) const;

    int max_ply() const { return max_ply_; }

private:
    std::optional<std::string> find_moves_json(const chess::Board& board) const;

    const Database* db_;
    int max_ply_;
};

struct Prediction {
    std::string move_san;  // exactly as stored
    double frequency = 1;
    std::string reason;  // "db_exact_match"
};

class MovePredictor {
public:
    // Counts the table and logs it.
    explicit MovePredictor(const Database& db);

    // The legal move the player chose most often here; the earliest stored
    // of equally frequent ones. Deterministic.
    std::optional<Prediction> predict_move(const chess::Board& board) const;
    // Every legal move the player chose here, in stored order.
    std::vector<Prediction> choices(const chess::Board& board) const;

private:
    const Database* db_;
};

}  // namespace ostrimel::knowledge
