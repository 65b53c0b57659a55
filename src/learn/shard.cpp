#include "learn/shard.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/hash.h"

namespace ostrimel::learn {

namespace {

// A whole number of decimal digits, nothing else (no sign, no spaces).
std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string Shard::text() const { return fmt::format("{}/{}", index, count); }

bool Shard::holds(std::string_view fen) const {
    return position_hash(fen) % static_cast<std::uint64_t>(count) == static_cast<std::uint64_t>(index - 1);
}

Shard parse_shard(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto index = slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(0, slash));
    const auto count = slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(slash + 1));
    if (!index || !count) throw std::invalid_argument(fmt::format("\"{}\" is not K/N (shard K of N, e.g. 2/8)", text));
    if (*count < 1 || *count > MAX_SHARDS)
        throw std::invalid_argument(fmt::format("\"{}\": N must be from 1 to {}", text, MAX_SHARDS));
    if (*index < 1 || *index > *count)
        throw std::invalid_argument(fmt::format("\"{}\": K must be from 1 to N ({})", text, *count));
    return {*index, *count};
}

std::uint64_t position_hash(std::string_view fen) {
    // FNV's low bits follow the last bytes too closely for a small modulus
    // (the FEN ends in the move counters); the finaliser spreads them.
    return spread_bits(fnv1a(fen));
}

}  // namespace ostrimel::learn
