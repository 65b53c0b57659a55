// Small text helpers for protocol lines (UCI commands, engine replies, tool
// arguments). White space is what may stand between tokens: blanks, tabs,
// line ends, form and vertical feeds, and the ASCII separator characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrimel {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || (c >= '\x1c' && c <= '\x1f');
}

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline std::string_view strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Tokens separated by runs of white space; none for a blank line.
inline std::vector<std::string_view> split_tokens(std::string_view s) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > start) tokens.push_back(s.substr(start, i - start));
    }
    return tokens;
}

inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace ostrimel
