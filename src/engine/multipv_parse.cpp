// Reading the analysis engine's MultiPV info lines.
//
// A line is read as the pattern "multipv (\d+).*score cp (-?\d+).*pv (\S+)"
// (or "score mate") searched anywhere in it, with greedy wildcards. Engines
// do send lines that a token reader would take differently (words glued
// together, "pv" with nothing after it, repeated keys), so the matcher below
// follows that pattern to the letter instead:
// - the MultiPV number follows the first "multipv " that has a digit after it
//   (if the rest cannot match after that one, it cannot after a later one);
// - the move is the token after the last "pv " that has a non-blank after it;
// - the score is the rightmost "score cp " with a number that ends before
//   that "pv ".
#include <charconv>
#include <limits>

#include "engine/candidates.h"
#include "platform/text.h"
#include "platform/log.h"

namespace ostrimel::engine {
namespace {

constexpr std::string_view MULTIPV_KEY = "multipv ";
constexpr std::string_view PV_KEY = "pv ";
constexpr std::size_t npos = std::string_view::npos;

enum class Match { None, Found, TooLarge };

// Digits (after an optional minus when `signed_number`) starting at `pos`;
// the end of the number, or npos when there is none.
std::size_t number_end(std::string_view s, std::size_t pos, bool signed_number) {
    if (signed_number && pos < s.size() && s[pos] == '-' && pos + 1 < s.size() && is_ascii_digit(s[pos + 1])) ++pos;
    if (pos >= s.size() || !is_ascii_digit(s[pos])) return npos;
    while (pos < s.size() && is_ascii_digit(s[pos])) ++pos;
    return pos;
}

bool to_integer(std::string_view text, long long& out) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::size_t first_multipv_number(std::string_view line) {
    for (std::size_t pos = line.find(MULTIPV_KEY); pos != npos; pos = line.find(MULTIPV_KEY, pos + 1)) {
        const std::size_t digits = pos + MULTIPV_KEY.size();
        if (digits < line.size() && is_ascii_digit(line[digits])) return digits;
    }
    return npos;
}

std::size_t last_pv_move(std::string_view line) {
    for (std::size_t pos = line.rfind(PV_KEY); pos != npos; pos = pos == 0 ? npos : line.rfind(PV_KEY, pos - 1)) {
        const std::size_t move = pos + PV_KEY.size();
        if (move < line.size() && !is_space(line[move])) return pos;
    }
    return npos;
}

Match match_pattern(std::string_view line, std::string_view score_key, MultiPvLine& out) {
    const std::size_t mpv_start = first_multipv_number(line);
    if (mpv_start == npos) return Match::None;
    const std::size_t mpv_end = number_end(line, mpv_start, false);
    const std::size_t pv = last_pv_move(line);
    if (pv == npos || pv < mpv_end) return Match::None;

    for (std::size_t key = line.rfind(score_key); key != npos && key >= mpv_end;
         key = key == 0 ? npos : line.rfind(score_key, key - 1)) {
        const std::size_t score_start = key + score_key.size();
        const std::size_t score_end = number_end(line, score_start, true);
        if (score_end == npos || score_end > pv) continue;
        std::size_t move_end = pv + PV_KEY.size();
        while (move_end < line.size() && !is_space(line[move_end])) ++move_end;
        out.move = std::string(line.substr(pv + PV_KEY.size(), move_end - pv - PV_KEY.size()));
        long long score = 0;
        if (!to_integer(line.substr(mpv_start, mpv_end - mpv_start), out.multipv) ||
            !to_integer(line.substr(score_start, score_end - score_start), score))
            return Match::TooLarge;
        out.score_cp = score;
        return Match::Found;
    }
    return Match::None;
}

bool fits_int(long long v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

}  // namespace

long long mate_to_cp(long long mate_in) {
    const long long distance = mate_in < 0 ? -mate_in : mate_in;
    return mate_in > 0 ? 10000 - 100 * distance : -10000 + 100 * distance;
}

// Numbers that no centipawn value can hold (absurd mate distances and
// scores) make the line unreadable rather than wrap around.
std::optional<MultiPvLine> parse_multipv_line(std::string_view line) {
    MultiPvLine parsed;
    switch (match_pattern(line, "score cp ", parsed)) {
        case Match::Found:
            return fits_int(parsed.score_cp) && fits_int(parsed.multipv) ? std::optional(parsed) : std::nullopt;
        case Match::TooLarge: return std::nullopt;
        case Match::None: break;
    }
    if (match_pattern(line, "score mate ", parsed) != Match::Found || !fits_int(parsed.multipv)) return std::nullopt;
    constexpr long long MAX_MATE = std::numeric_limits<int>::max() / 100;
    if (parsed.score_cp > MAX_MATE || parsed.score_cp < -MAX_MATE) return std::nullopt;
    parsed.mate = parsed.score_cp;
    parsed.score_cp = mate_to_cp(*parsed.mate);
    return parsed;
}

SearchLine parse_search_line(std::string_view line) {
    SearchLine result;
    const auto tokens = split_tokens(line);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] != "depth") continue;
        long long depth = 0;
        if (to_integer(tokens[i + 1], depth) && fits_int(depth)) result.depth = static_cast<int>(depth);
        break;
    }
    // The word "pv" itself, not the end of "multipv".
    std::size_t first = tokens.size();
    for (std::size_t i = tokens.size(); i-- > 0;) {
        if (tokens[i] == "pv") {
            first = i + 1;
            break;
        }
    }
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (!result.pv.empty()) result.pv += ' ';
        result.pv += tokens[i];
    }
    return result;
}

std::map<long long, MultiPvLine> collect_multipv(const std::vector<std::string>& lines) {
    std::map<long long, MultiPvLine> by_number;
    for (const auto& line : lines) {
        if (!line.starts_with("info") || !contains(line, "multipv")) continue;
        auto parsed = parse_multipv_line(line);
        if (!parsed) continue;
        if (parsed->mate) log::debug("Mate score: mate in {} -> {}cp", *parsed->mate, parsed->score_cp);
        by_number.insert_or_assign(parsed->multipv, std::move(*parsed));
    }
    return by_number;
}

}  // namespace ostrimel::engine
