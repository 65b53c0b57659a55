#include "uci/text.h"

#include <charconv>

#include <fmt/format.h>

namespace ostrimel::uci {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view strip(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string> split_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) tokens.emplace_back(text.substr(start, i - start));
    }
    return tokens;
}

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
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr unsigned long long max_positive = 9223372036854775807ULL;
    if (!negative) {
        if (magnitude > max_positive) return std::nullopt;
        return static_cast<long long>(magnitude);
    }
    if (magnitude > max_positive + 1) return std::nullopt;
    if (magnitude == max_positive + 1) return -static_cast<long long>(max_positive) - 1;
    return -static_cast<long long>(magnitude);
}

std::string format_fraction(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace ostrimel::uci
