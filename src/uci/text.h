// Small text helpers of the command loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrimel::uci {

// Tokens [first, last) joined by single blanks; bounds are clipped.
std::string join_tokens(const std::vector<std::string>& tokens, std::size_t first, std::size_t last);
// A decimal integer with an optional sign and nothing else; no value for
// anything else, an overflow included.
std::optional<long long> parse_integer(std::string_view text);
// Shortest text that reads back as the same double, with at least one digit
// after the point: 0.6, 0.55, 1.0, 0.0.
std::string format_fraction(double value);

}  // namespace ostrimel::uci
