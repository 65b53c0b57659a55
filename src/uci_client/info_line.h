// What an engine's "info" lines say about its principal variations: the
// MultiPV number, the score (centipawns or a mate distance, as reported),
// the first move of the variation and, when asked for, the depth and the
// whole variation. One reader for every program that talks to an engine.
//
// A line is read as the pattern "multipv (\d+).*score cp (-?\d+).*pv (\S+)"
// (or "score mate") searched anywhere in it, with greedy wildcards. Engines
// do send lines that a token reader would take differently (words glued
// together, "pv" with nothing after it, repeated keys), so the reader
// follows that pattern to the letter:
// - the MultiPV number follows the first "multipv " that has a digit after
//   it (if the rest cannot match after that one, it cannot after a later one);
// - the move is the token after the last "pv " that has a non-blank after it;
// - the score is the rightmost "score cp " with a number that ends before
//   that "pv "; only without one, the rightmost such "score mate ".
// Depth and variation are read by tokens: the number after the first
// "depth" token, and the tokens after the last "pv" token.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrimel::uci_client {

// A score as the engine gave it: centipawns for the side to move, or mate
// in n moves for it (n > 0) or against it (n <= 0).
struct Score {
    enum class Unit { Centipawns, Mate };
    Unit unit = Unit::Centipawns;
    long long value = 0;

    static constexpr Score centipawns(long long cp) { return {Unit::Centipawns, cp}; }
    static constexpr Score mate(long long moves) { return {Unit::Mate, moves}; }
    // The one test of a mate: the engine said so, at any distance. No
    // centipawn score is a mate, however large (Stockfish scores a tablebase
    // win 8795 cp).
    constexpr bool is_mate() const { return unit == Unit::Mate; }
    // A mate against the side to move (mate 0: it is mated already).
    constexpr bool is_mate_against() const { return is_mate() && value <= 0; }
    friend bool operator==(const Score&, const Score&) = default;
};

// Mate in n as centipawns: 10000 - 100|n| for the side to move (n > 0),
// -10000 + 100|n| against it. A mate farther than MAX_UNFOLDED_MATE moves
// counts as one at that distance: unclamped, a mate in 150 for the side to
// move came out as -5000, a lost position.
long long mate_to_cp(long long mate_in);
// The score in centipawns, a mate folded by mate_to_cp: how candidate lists
// rank a mate among ordinary evaluations.
long long folded_cp(const Score& score);

// Folded values are stored where only a number fits (the engine cache). A
// stored value reads as a mate when it is the fold of a mate within this
// many moves: beyond, the fold lands among ordinary evaluations.
inline constexpr long long MAX_UNFOLDED_MATE = 50;
// The score a folded value stands for, so that folded_cp(unfolded(v)) == v
// for every v: a mate within MAX_UNFOLDED_MATE moves comes back as that
// mate, a score short of 5000 centipawns either way as itself (beyond, a
// whole number of pawns reads as a mate).
Score unfolded(long long folded);

struct InfoLine {
    long long multipv = 0;
    Score score;
    std::string move;  // the first move of the variation, as text
    // Only when read with the variation:
    std::optional<int> depth;
    std::string pv;  // the moves of the variation, blank-separated

    friend bool operator==(const InfoLine&, const InfoLine&) = default;
};

// The candidate search reads every line of a search and needs no variation;
// the report of the move played does.
enum class InfoDetail { Ranking, WithVariation };

// The line's MultiPV reading; no value when the pattern does not match, or
// for numbers no centipawn value can hold (a score or MultiPV number beyond
// an int, a mate so far that its centipawns would not fit).
std::optional<InfoLine> parse_info_line(std::string_view line, InfoDetail detail = InfoDetail::Ranking);

// The last readable line of every MultiPV number among the lines that start
// with "info" and contain "multipv".
std::map<long long, InfoLine> collect_multipv(const std::vector<std::string>& lines,
                                              InfoDetail detail = InfoDetail::Ranking);

// Whether an engine line goes on to the interface during a search: search
// progress of the first line only ("multipv 1 " with its blank, so that line
// 10 does not count) or of a search without MultiPV numbers.
bool should_relay_info(std::string_view line);

}  // namespace ostrimel::uci_client
