// MD5 as RFC 1321 defines it.
#include "platform/md5.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <vector>

#include "platform/input_file.h"

namespace ostrimel {
namespace {

// Indexed by the step number in compress(), one entry per step, so the order of the entries
// matters as much as their values.
constexpr std::array<std::uint32_t, 64> SINES = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotation counts, also indexed by step: each row serves sixteen steps by repeating four counts.
// They all lie between 4 and 23, which rotate() relies on, since a count of 0 would make it shift
// a 32-bit value by 32, undefined in C++.
constexpr std::array<int, 64> SHIFTS = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// A running digest for one message: call update() as often as needed, then hex() once. hex() feeds
// the padding through update() and so changes the state; a second call would digest the padding
// too.
class Md5 {
public:
    // Collects input into 64-byte blocks, so the result does not depend on how the caller splits
    // the message. With 60 bytes waiting and 10 arriving, 4 complete the block, it is compressed,
    // and 6 stay behind. On return filled_ is below 64, so there is room for at least one more
    // byte.
    void update(const unsigned char* data, std::size_t size) {
        length_ += size;
        while (size > 0) {
            const std::size_t take = std::min(size, BLOCK - filled_);
            std::memcpy(block_.data() + filled_, data, take);
            filled_ += take;
            data += take;
            size -= take;
            if (filled_ == BLOCK) {
                compress(block_.data());
                filled_ = 0;
            }
        }
    }

    std::string hex() {
        // Taken before any padding, because update() counts the padding bytes in length_ as well.
        const std::uint64_t bits = length_ * 8;
        const unsigned char one = 0x80;
        // The 0x80 byte is added even when the message ends on a block boundary. Zeros then run up
        // to offset 56: a 3-byte message gets 52 of them, while a 60-byte one fills its block with
        // 3 and needs 56 more in the next.
        update(&one, 1);
        const unsigned char zero = 0;
        while (filled_ != BLOCK - 8) update(&zero, 1);
        unsigned char size_bytes[8];
        for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
        // These eight bytes complete the block, so update() compresses it and state_ is final
        // before the loop below reads it.
        update(size_bytes, 8);
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text;
        for (const std::uint32_t word : state_) {
            for (int i = 0; i < 4; ++i) {
                // Words are printed lowest byte first, but each byte high digit first: 0x67452301
                // becomes "01234567".
                const auto byte = static_cast<unsigned>((word >> (8 * i)) & 0xff);
                text += DIGITS[byte >> 4];
                text += DIGITS[byte & 15];
            }
        }
        return text;
    }

private:
    static constexpr std::size_t BLOCK = 64;

    static std::uint32_t rotate(std::uint32_t x, int by) { return (x << by) | (x >> (32 - by)); }

    void compress(const unsigned char* data) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            // Assembled byte by byte, lowest first, so the result is the same on any host. The
            // casts come before the shifts because a plain byte would be promoted to signed int.
            m[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(data[4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
        }
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            int g = 0;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // The formulas for g pick the message word and stay within 0 to 15; here step 16
                // takes word 1 and step 17 takes word 6.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d must be saved before the shuffle and stored in a last, because the update
            // of b still needs the old a.
            const std::uint32_t next = d;
            d = c;
            c = b;
            b += rotate(a + f + SINES[static_cast<std::size_t>(i)] + m[g], SHIFTS[static_cast<std::size_t>(i)]);
            a = next;
        }
        // Added to the earlier state rather than replacing it, which chains each block to those
        // before it.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }

    std::array<std::uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<unsigned char, BLOCK> block_{};
    std::size_t filled_ = 0;
    // Bytes given to update() so far, not bits.
    std::uint64_t length_ = 0;
};

}  // namespace

std::string md5_hex(std::string_view bytes) {
    Md5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return md5.hex();
}

std::string md5_file_hex(const std::filesystem::path& path) {
    InputFile file = InputFile::open(path);
    std::istream& in = file.stream();
    Md5 md5;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the fail bit along with end of file, so the
    // bytes are taken by gcount() and not by the stream's state.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0) md5.update(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    }
    // Reaching the end also leaves the stream failed; only bad() tells a real read error from
    // that.
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return md5.hex();
}

}  // namespace ostrimel
