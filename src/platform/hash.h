// The one hash of the project: 64-bit FNV-1a over text, for whatever must
// land in the same bucket on every machine and run (a game's hold-out and
// fold, a position's shard, the seed of a draw), and the splitmix64
// finaliser that spreads its bits when only a few of them are used.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrimel {

inline constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

// FNV-1a over fields: each field is followed by a separator byte that no
// text holds, so that "ab" + "c" and "a" + "bc" hash apart.
class FieldHash {
public:
    constexpr FieldHash& add(std::string_view field) {
        for (const char c : field) mix_byte(static_cast<unsigned char>(c));
        mix_byte(0xff);
        return *this;
    }
    constexpr std::uint64_t value() const { return hash_; }

private:
    constexpr void mix_byte(unsigned char byte) {
        hash_ ^= byte;
        hash_ *= FNV_PRIME;
    }
    std::uint64_t hash_ = FNV_OFFSET;
};

// FNV-1a over the bytes of one text, without a separator.
constexpr std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = FNV_OFFSET;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= FNV_PRIME;
    }
    return hash;
}

// The splitmix64 finaliser: every input bit reaches every output bit, so
// that a small modulus of neighbouring inputs spreads evenly.
constexpr std::uint64_t spread_bits(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// splitmix64: the golden-ratio step, then the finaliser; a full-period
// mix for seeds, so that neighbouring keys give unrelated draws.
constexpr std::uint64_t splitmix64(std::uint64_t x) { return spread_bits(x + 0x9e3779b97f4a7c15ULL); }

}  // namespace ostrimel
