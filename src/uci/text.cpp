/*
 * Joins command tokens, reads whole-string integers and prints fractions that stay recognisable as
 * such.
 */
#include "uci/text.h"

#include <charconv>

#include <fmt/format.h>

namespace ostrimel::uci {

std::string join_tokens(const std::vector<std::string>& tokens, std::size_t first, std::size_t last) {
    std::string joined;
    for (std::size_t i = first; i < last && i < tokens.size(); ++i) {
        if (i > first) joined += ' ';
        joined += tokens[i];
    }
    return joined;
}

std::optional<long long> parse_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value fits.
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Parsing stops at the first non-digit, so "12x" yields 12 but leaves end short of the text
    // and is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr unsigned long long MAX_POSITIVE = 9223372036854775807ULL;
    if (!negative) {
        if (magnitude > MAX_POSITIVE) return std::nullopt;
        return static_cast<long long>(magnitude);
    }
    if (magnitude > MAX_POSITIVE + 1) return std::nullopt;
    // The magnitude 9223372036854775808 does not fit a long long; stepping down from -MAX_POSITIVE
    // reaches the minimum without overflow.
    if (magnitude == MAX_POSITIVE + 1) return -static_cast<long long>(MAX_POSITIVE) - 1;
    return -static_cast<long long>(magnitude);
}

std::string format_fraction(double value) {
    std::string text = fmt::format("{}", value);
    // A bare "1" becomes "1.0"; 1e+20 holds an e, and inf and nan hold an n, so they stay
    // unchanged.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace ostrimel::uci
