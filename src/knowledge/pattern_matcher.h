// Habits of the player that do not depend on the exact position: where each
// kind of piece tends to go and which kinds of move he makes (PatternMatcher),
// and the move he chose in positions recognised by piece placement alone
// (SequenceMatcher).
//
// Contracts:
// - Each reads its config document once, at construction, into tables of
//   its own; a missing or unparsable document gives an empty, neutral
//   matcher. A patterns document whose tables hold something other than
//   numbers is refused there (a WARNING names it) and the matcher is empty.
// - score_move takes the board before the move and a move of the side to
//   move; the board is only read. Neither throws for a stored document.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/board.h"
#include "knowledge/errors.h"
#include "knowledge/personality_db.h"
#include "platform/sqlite.h"

namespace ostrimel::knowledge {

// The letter under which each piece type is stored, indexed by chess::PieceType.
inline constexpr std::array<std::string_view, 7> PIECE_KEY = {"", "P", "N", "B", "R", "Q", "K"};

// A score with the reason text that explains it.
using ScoredReason = std::pair<double, std::string>;

// A frequency table of the patterns document: numbers by key, in stored
// order, with their mean.
class FrequencyTable {
public:
    FrequencyTable() = default;
    // The members of a JSON object; throws MalformedDocument for a member
    // that is not a number, naming it after `what`.
    FrequencyTable(const Json& object, std::string_view what);

    const double* find(std::string_view key) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    double mean() const { return mean_; }  // 0 for an empty table

private:
    std::vector<std::pair<std::string, double>> entries_;
    double mean_ = 0.0;
};

// The patterns document as the matcher reads it.
struct PatternTables {
    std::map<std::string, FrequencyTable, std::less<>> piece_squares;  // by piece letter, then square
    std::map<std::string, FrequencyTable, std::less<>> move_types_by_phase;
    FrequencyTable move_types;

    // Tables from the stored document; members that are not objects count as
    // absent. Throws MalformedDocument for a table holding a non-number, or a
    // phase entry that is no table.
    static PatternTables from_document(const Json& document);
};

class PatternMatcher {
public:
    explicit PatternMatcher(const Database& db);
    // From the document itself (tests, tools); refused as from the database.
    explicit PatternMatcher(const Json& patterns);

    // The pattern ratio: around 1.0, above it when the player made such
    // moves more often than average.
    ScoredReason score_move(const chess::Board& board, chess::Move move) const;

    std::optional<double> score_piece_square(const chess::Board& board, chess::Move move) const;
    std::optional<double> score_move_type(const chess::Board& board, chess::Move move) const;
    // One of eleven move types, or none when no piece stands on the from-square.
    static std::optional<std::string> classify_move(const chess::Board& board, chess::Move move);
    // The phase table a position's moves are kept under: "opening",
    // "middlegame" or "endgame". The data builder files moves by it too.
    static std::string_view phase_key(const chess::Board& board);

private:
    PatternTables tables_;
};

class SequenceMatcher {
public:
    explicit SequenceMatcher(const Database& db);
    explicit SequenceMatcher(const Json& sequences);

    // 1.0 with "exact_sequence_match" when the player chose this very move in
    // a position of the same placement; 0.5 otherwise.
    ScoredReason score_move(const chess::Board& board, chess::Move move) const;

    std::size_t unique_positions() const { return sequences_by_fen_.size(); }

private:
    // Per placement key, the recorded player moves (SAN) in document order.
    std::map<std::string, std::vector<std::string>, std::less<>> sequences_by_fen_;
};

}  // namespace ostrimel::knowledge
