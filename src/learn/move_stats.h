// Statistics of the player's moves that need no evaluation: what he played
// where (opening table, player-move table, Polyglot entries, sequences, pawn
// index) and how his choices differ from the moves the positions offered
// (piece-square and move-type tables, style rules).
//
// Each collector takes the player's moves one at a time together with the
// alternatives of the position (the legal moves, or the engine's candidates)
// and turns its counts into the stored document at the end. Every container
// is ordered, so the documents come out the same for the same input.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chess/board.h"
#include "learn/games.h"

namespace ostrimel::learn {

using Json = nlohmann::ordered_json;

// A player's move with what else the position offered. `alternatives`
// includes the move played. With the analysis engine, `evals` holds the
// engine's evaluation of each alternative (centipawns for the mover, best
// first, the engine's lines before the played move when it was added) and
// `played_eval` that of the move played; without it both are empty.
struct PlayerMove {
    const GameRecord& game;
    const Ply& ply;
    const std::vector<chess::Move>& alternatives;
    const std::vector<int>& evals;
    std::optional<int> played_eval;
    int engine_lines = 0;  // how many of the alternatives came from the engine's lines
};

// Rounded to a fixed number of decimals, so that the documents stay readable
// and a last-bit difference in a sum never shows in the files.
double rounded(double value, int decimals = 4);

struct PolyglotEntry {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    std::uint16_t weight = 0;
    friend auto operator<=>(const PolyglotEntry&, const PolyglotEntry&) = default;
};

// Polyglot's move bits for a legal move of the board: castling as the king
// taking its own rook.
std::uint16_t polyglot_move(const chess::Board& board, chess::Move move);

class OpeningStats {
public:
    explicit OpeningStats(int max_ply) : max_ply_(max_ply) {}
    void add(const PlayerMove& pm);

    // four-field FEN -> moves_json text, in key order.
    std::map<std::string, std::string> rows() const;
    // Sorted by key, then by weight (highest first), then by move.
    std::vector<PolyglotEntry> polyglot_entries() const;
    int max_ply() const { return max_ply_; }

private:
    struct Count {
        int frequency = 0;
        std::string uci;
        std::uint64_t key = 0;
        std::uint16_t poly_move = 0;
    };
    int max_ply_;
    std::map<std::string, std::map<std::string, Count>> positions_;
};

// Members ordered by frequency (highest first), then by SAN.
class PlayerMoveStats {
public:
    void add(const PlayerMove& pm);
    std::map<std::string, std::string> rows() const;  // fen_hash -> moves_json
    Json sequences_document() const;

private:
    std::map<std::string, std::map<std::string, int>> by_fen_hash_;
    std::map<std::string, std::map<std::string, int>> by_full_fen_;
};

// Chosen against offered: how often a label was on the player's move,
// divided by how often it was on the alternatives of the same positions.
class LabelRates {
public:
    void add_chosen(const std::string& label) { ++chosen_[label]; }
    void add_offered(const std::string& label) { ++offered_[label]; }
    void count_position(int alternatives) {
        ++positions_;
        offered_moves_ += alternatives;
    }
    long positions() const { return positions_; }
    long chosen(const std::string& label) const;
    // The ratio, or no value when the label was never offered or never chosen.
    std::optional<double> ratio(const std::string& label) const;
    // The ratio with `prior_moves` more of the player's moves counted at
    // the baseline's rate, which pulls a ratio from few moves towards 1.
    std::optional<double> shrunk_ratio(const std::string& label, double prior_moves) const;
    const std::map<std::string, long>& chosen_counts() const { return chosen_; }

private:
    std::map<std::string, long> chosen_;
    std::map<std::string, long> offered_;
    long positions_ = 0;
    long offered_moves_ = 0;
};

class PatternStats {
public:
    void add(const PlayerMove& pm);
    Json document() const;

private:
    std::map<std::string, LabelRates> squares_by_piece_;
    std::map<std::string, LabelRates> types_by_phase_;
    LabelRates types_;
};

// Style rules (all positions), database rules (positions past the book) and
// the comprehensive rules keyed by situation.
class RuleStats {
public:
    RuleStats(int book_plies, int min_count) : book_plies_(book_plies), min_count_(min_count) {}
    void add(const PlayerMove& pm);
    Json style_rules() const;
    Json db_style_rules() const;
    Json comprehensive_style() const;
    // Rate of quiet moves among the player's against the alternatives'.
    double quiet_move_pref() const;

private:
    int book_plies_;
    int min_count_;
    LabelRates all_;
    LabelRates past_book_;
    std::map<std::string, LabelRates> by_situation_;
};

// The player's pawn moves in the mover's orientation.
struct PawnIndex {
    std::vector<std::uint64_t> hi;
    std::vector<std::uint64_t> lo;
    std::vector<std::int64_t> dests;
    void add(const PlayerMove& pm);
};

}  // namespace ostrimel::learn
