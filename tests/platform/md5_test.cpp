/*
 * Compares md5_hex with fixed digests, then uses it as the yardstick for md5_file_hex on a file in
 * a temporary directory.
 */
#include "platform/md5.h"

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ostrimel {
namespace {

// The test suite of RFC 1321, and a file read in pieces larger than a block.
TEST(Md5, MatchesTheReferenceValues) {
    // The lengths matter: 62 bytes leave no room in a 64-byte block for the padding and length,
    // and 80 bytes spill into a second block.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(md5_hex(text), digest) << text;
    testing::TempDir dir;
    std::string big;
    // 300,000 is 4687 blocks of 64 and 32 bytes more, so the file also ends inside a block.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 26);
    testing::write_file(dir.path() / "big", big);
    EXPECT_EQ(md5_file_hex(dir.path() / "big"), md5_hex(big));
    EXPECT_THROW(md5_file_hex(dir.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace ostrimel
