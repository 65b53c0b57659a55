/*
 * Rebuilds each engine line from its parsed tokens instead of forwarding it. pass refills two
 * token buckets by the time since the call before, picks one by the line's prefix and hands the
 * line to checked_info, which lets rewrite_fields append field after field to a string that starts
 * as "info". One unreadable field discards the whole string. The relay holds the board by
 * reference, so the board must outlive it, and pass updates its state without a lock, so calls on
 * one relay must not overlap.
 */
#include "uci/info_relay.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "platform/text.h"
#include "uci/reported_line.h"

namespace ostrimel::uci {

namespace {

constexpr std::size_t MAX_STRING = 512;
constexpr long long MAX_COUNT = 1'000'000'000'000'000LL;  // nodes, time, ...
constexpr long long MAX_CP = 100'000;
constexpr long long MAX_MATE = 10'000;

// The whole token must be the number: "12x", "+5" and an empty token all fail. Digits too large
// for long long come back as an error and do not wrap.
std::optional<long long> number(std::string_view token, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || value < low || value > high) return std::nullopt;
    return value;
}

struct Range {
    std::string_view key;
    long long low, high;
};

// The fields with one number, and the numbers a sound engine sends.
constexpr Range NUMBERS[] = {
    {"depth", 0, 1000},    {"seldepth", 0, 1000},  {"multipv", 1, 1000},        {"nodes", 0, MAX_COUNT},
    {"nps", 0, MAX_COUNT}, {"time", 0, MAX_COUNT}, {"tbhits", 0, MAX_COUNT},    {"sbhits", 0, MAX_COUNT},
    {"hashfull", 0, 1000}, {"cpuload", 0, 1000},   {"currmovenumber", 1, 1000},
};

const Range* numeric_field(std::string_view key) {
    for (const Range& range : NUMBERS)
        if (range.key == key) return &range;
    return nullptr;
}

// The length is cut before control characters are removed, so the result can be shorter than
// MAX_STRING. Without the cast, bytes above 0x7f would be negative where char is signed, and
// non-ASCII text would be lost.
std::string text_only(std::string_view text) {
    std::string kept;
    for (const char c : text.substr(0, MAX_STRING))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) kept += c;
    return kept;
}

// Reads the fields after "info" into `out`; false for anything not
// understood.
bool rewrite_fields(const chess::Board& game, const std::vector<std::string_view>& tokens, std::string& out) {
    std::size_t i = 1;
    // Takes a token and moves on; empty at the end of the line, which makes a key without its
    // value fail.
    const auto next = [&]() -> std::optional<std::string_view> {
        if (i >= tokens.size()) return std::nullopt;
        return tokens[i++];
    };
    while (i < tokens.size()) {
        const std::string_view key = tokens[i++];
        if (const Range* range = numeric_field(key)) {
            const auto token = next();
            const auto value = token ? number(*token, range->low, range->high) : std::nullopt;
            if (!value) return false;
            out += fmt::format(" {} {}", key, *value);
        } else if (key == "score") {
            const auto kind = next();
            const auto token = next();
            if (!kind || !token || (*kind != "cp" && *kind != "mate")) return false;
            const long long bound = *kind == "cp" ? MAX_CP : MAX_MATE;
            const auto value = number(*token, -bound, bound);
            if (!value) return false;
            out += fmt::format(" score {} {}", *kind, *value);
            // The bound is optional, so the token is only looked at first: if it is something
            // else, it is the next key and must stay unread.
            if (i < tokens.size() && (tokens[i] == "lowerbound" || tokens[i] == "upperbound"))
                out += fmt::format(" {}", tokens[i++]);
        } else if (key == "wdl") {
            out += " wdl";
            for (int k = 0; k < 3; ++k) {
                const auto token = next();
                const auto value = token ? number(*token, 0, 1000) : std::nullopt;
                if (!value) return false;
                out += fmt::format(" {}", *value);
            }
        } else if (key == "currmove") {
            // Checked in the position the search started from, not along a variation.
            const auto token = next();
            if (!token || !game.parse_uci(*token).move) return false;
            out += fmt::format(" currmove {}", *token);
        } else if (key == "pv") {
            // The variation runs to the end of the line.
            if (i == tokens.size()) continue;
            std::string pv = "info pv";
            for (; i < tokens.size(); ++i) fmt::format_to(std::back_inserter(pv), " {}", tokens[i]);
            // within_game finds the moves by " pv " with its blanks, hence the "info" put in front
            // above. When the first move is not legal it returns bare "info" and nothing is
            // appended: from the starting position, "info depth 5 pv e2e5" becomes "info depth 5".
            const std::string cut = within_game(game, pv);
            if (cut.size() > std::string_view("info").size()) out += cut.substr(std::string_view("info").size());
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> checked_info(const chess::Board& game, std::string_view line) {
    if (line.starts_with("info string ")) return fmt::format("info string {}", text_only(line.substr(12)));
    const std::vector<std::string_view> tokens = split_tokens(line);
    if (tokens.size() < 2 || tokens[0] != "info") return std::nullopt;
    std::string out = "info";
    // A line such as "info pv" reads without error but leaves nothing to say, so it is refused
    // too.
    if (!rewrite_fields(game, tokens, out) || out == "info") return std::nullopt;
    return out;
}

std::optional<std::string> InfoRelay::pass(std::string_view line, Clock::time_point now) {
    // The first call has no earlier time to measure from; the buckets start full.
    if (last_) {
        const double seconds = std::chrono::duration<double>(now - *last_).count();
        lines_.refill(seconds);
        texts_.refill(seconds);
    }
    last_ = now;
    Bucket& bucket = line.starts_with("info string ") ? texts_ : lines_;
    // Tested before parsing, so a flood costs little work. Tokens are fractional: after 0.004 s an
    // empty lines_ holds 0.8 and still refuses, after 0.005 s it holds 1.0 and lets one line
    // through.
    if (bucket.tokens < 1.0) {
        ++dropped_;
        return std::nullopt;
    }
    std::optional<std::string> checked = checked_info(game_, line);
    if (!checked) {
        ++dropped_;
        return std::nullopt;
    }
    // Only a line that passes is paid for; a malformed one counts as dropped but uses up none of
    // the allowance.
    bucket.tokens -= 1.0;
    return checked;
}

}  // namespace ostrimel::uci
