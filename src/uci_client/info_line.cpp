/*
 * Turns engine "info" lines into InfoLine records and converts scores between mate distances and
 * centipawns. read_ranking runs match_pattern for a centipawn score first and for a mate only if
 * that pattern is absent; parse_info_line then lets read_variation add depth and moves when asked.
 * collect_multipv applies this to a whole search. Nothing is kept between calls, and an unreadable
 * line comes out as no value.
 */
#include "uci_client/info_line.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/text.h"

namespace ostrimel::uci_client {
namespace {

constexpr std::string_view MULTIPV_KEY = "multipv ";
constexpr std::string_view PV_KEY = "pv ";
constexpr std::size_t NPOS = std::string_view::npos;

// TooLarge is kept apart from None because read_ranking tries the mate pattern only after None; a
// matched number that overflows ends the reading.
enum class Match { None, Found, TooLarge };

// Digits (after an optional minus when `signed_number`) starting at `pos`;
// the end of the number, or npos when there is none.
std::size_t number_end(std::string_view s, std::size_t pos, bool signed_number) {
    // The minus is skipped only when a digit follows, so "-35" is a number while "-" or "--3"
    // fails the digit check below.
    if (signed_number && pos < s.size() && s[pos] == '-' && pos + 1 < s.size() && is_ascii_digit(s[pos + 1])) ++pos;
    if (pos >= s.size() || !is_ascii_digit(s[pos])) return NPOS;
    while (pos < s.size() && is_ascii_digit(s[pos])) ++pos;
    return pos;
}

bool to_integer(std::string_view text, long long& out) {
    // Both tests are needed: overflow shows up in ec, while trailing text such as "12x" shows up
    // only as ptr stopping short of the end.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::size_t first_multipv_number(std::string_view line) {
    for (std::size_t pos = line.find(MULTIPV_KEY); pos != NPOS; pos = line.find(MULTIPV_KEY, pos + 1)) {
        const std::size_t digits = pos + MULTIPV_KEY.size();
        if (digits < line.size() && is_ascii_digit(line[digits])) return digits;
    }
    return NPOS;
}

std::size_t last_pv_move(std::string_view line) {
    // At position 0 the loop must stop by hand: pos - 1 would wrap to npos and rfind would start
    // again from the end of the line, forever.
    for (std::size_t pos = line.rfind(PV_KEY); pos != NPOS; pos = pos == 0 ? NPOS : line.rfind(PV_KEY, pos - 1)) {
        const std::size_t move = pos + PV_KEY.size();
        if (move < line.size() && !is_space(line[move])) return pos;
    }
    return NPOS;
}

// The output parameters are written only once a full match is found, so after None the caller can
// pass the same objects again. After TooLarge they may be partly filled.
Match match_pattern(std::string_view line, std::string_view score_key, InfoLine& out, long long& score) {
    const std::size_t mpv_start = first_multipv_number(line);
    if (mpv_start == NPOS) return Match::None;
    const std::size_t mpv_end = number_end(line, mpv_start, false);
    const std::size_t pv = last_pv_move(line);
    // "multipv " itself ends in "pv ", so a line without a variation finds that one: in "info
    // multipv 1 score cp 20" pv is 10 and mpv_end 14, which is no match.
    if (pv == NPOS || pv < mpv_end) return Match::None;

    for (std::size_t key = line.rfind(score_key); key != NPOS && key >= mpv_end;
         key = key == 0 ? NPOS : line.rfind(score_key, key - 1)) {
        const std::size_t score_start = key + score_key.size();
        const std::size_t score_end = number_end(line, score_start, true);
        // Equality is allowed, so the glued "score cp 35pv e2e4" still reads as 35.
        if (score_end == NPOS || score_end > pv) continue;
        std::size_t move_end = pv + PV_KEY.size();
        while (move_end < line.size() && !is_space(line[move_end])) ++move_end;
        out.move = std::string(line.substr(pv + PV_KEY.size(), move_end - pv - PV_KEY.size()));
        if (!to_integer(line.substr(mpv_start, mpv_end - mpv_start), out.multipv) ||
            !to_integer(line.substr(score_start, score_end - score_start), score))
            return Match::TooLarge;
        return Match::Found;
    }
    return Match::None;
}

bool fits_int(long long v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

// Numbers that no centipawn value can hold (absurd mate distances and
// scores) make the line unreadable rather than wrap around.
std::optional<InfoLine> read_ranking(std::string_view line) {
    InfoLine parsed;
    long long score = 0;
    switch (match_pattern(line, "score cp ", parsed, score)) {
        case Match::Found:
            if (!fits_int(score) || !fits_int(parsed.multipv)) return std::nullopt;
            parsed.score = Score::centipawns(score);
            return parsed;
        case Match::TooLarge:
            return std::nullopt;
        case Match::None:
            break;
    }
    if (match_pattern(line, "score mate ", parsed, score) != Match::Found || !fits_int(parsed.multipv))
        return std::nullopt;
    // Keeps the distance times 100 within an int: with a 32-bit int the limit is 21474836 moves
    // either way.
    constexpr long long MAX_MATE = std::numeric_limits<int>::max() / 100;
    if (score > MAX_MATE || score < -MAX_MATE) return std::nullopt;
    parsed.score = Score::mate(score);
    return parsed;
}

void read_variation(std::string_view line, InfoLine& parsed) {
    const auto tokens = split_tokens(line);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        // Whole tokens are compared, so "seldepth" is passed over. The first "depth" ends the
        // search even when its number is unreadable, and depth then stays empty.
        if (tokens[i] != "depth") continue;
        long long depth = 0;
        if (to_integer(tokens[i + 1], depth) && fits_int(depth)) parsed.depth = static_cast<int>(depth);
        break;
    }
    // The word "pv" itself, not the end of "multipv".
    std::size_t first = tokens.size();
    // Without a "pv" token first stays at the end and the variation is empty, even where
    // match_pattern took a move from a glued word such as "xpv e2e4".
    for (std::size_t i = tokens.size(); i-- > 0;) {
        if (tokens[i] == "pv") {
            first = i + 1;
            break;
        }
    }
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (!parsed.pv.empty()) parsed.pv += ' ';
        parsed.pv += tokens[i];
    }
}

// The fold: a mate at distance 0 is worth MATE_CP, each move further
// CP_PER_MATE_MOVE less.
constexpr long long MATE_CP = 10000;
constexpr long long CP_PER_MATE_MOVE = 100;

}  // namespace

long long mate_to_cp(long long mate_in) {
    // Mate 3 gives 10000 - 300 = 9700 and mate -3 gives -9700; mate 150 is held at 50 and gives
    // 5000. Mate 0 takes the negative branch: -10000.
    const long long distance = std::min(mate_in < 0 ? -mate_in : mate_in, MAX_UNFOLDED_MATE);
    return mate_in > 0 ? MATE_CP - CP_PER_MATE_MOVE * distance : -MATE_CP + CP_PER_MATE_MOVE * distance;
}

long long folded_cp(const Score& score) { return score.is_mate() ? mate_to_cp(score.value) : score.value; }

Score unfolded(long long folded) {
    const long long farthest = MATE_CP - CP_PER_MATE_MOVE * MAX_UNFOLDED_MATE;
    // The upper bound is open because mate 0 folds to -10000, not 10000; a stored 10000 therefore
    // stays centipawns.
    const bool mate_for = folded >= farthest && folded < MATE_CP;
    const bool mate_against = folded <= -farthest && folded >= -MATE_CP;
    if (folded % CP_PER_MATE_MOVE != 0 || !(mate_for || mate_against)) return Score::centipawns(folded);
    if (mate_for) return Score::mate((MATE_CP - folded) / CP_PER_MATE_MOVE);
    // For -9700 this is -(300) / 100 = -3, and -10000 gives back mate 0.
    return Score::mate(-(MATE_CP + folded) / CP_PER_MATE_MOVE);
}

std::optional<InfoLine> parse_info_line(std::string_view line, InfoDetail detail) {
    auto parsed = read_ranking(line);
    if (parsed && detail == InfoDetail::WithVariation) read_variation(line, *parsed);
    return parsed;
}

std::map<long long, InfoLine> collect_multipv(const std::vector<std::string>& lines, InfoDetail detail) {
    std::map<long long, InfoLine> by_number;
    for (const auto& line : lines) {
        if (!line.starts_with("info") || !contains(line, "multipv")) continue;
        auto parsed = parse_info_line(line, detail);
        if (!parsed) continue;
        // Later lines replace earlier ones with the same number, but an unreadable line was
        // skipped above and leaves the earlier reading in place. The map's order gives callers
        // ascending MultiPV numbers.
        by_number.insert_or_assign(parsed->multipv, std::move(*parsed));
    }
    return by_number;
}

bool should_relay_info(std::string_view line) {
    return line.starts_with("info ") && contains(line, "depth") &&
           (!contains(line, "multipv") || contains(line, "multipv 1 "));
}

}  // namespace ostrimel::uci_client
