/*
 * Writes records to a log in a temporary directory, closes it and reads the text back to check
 * line cutting and rotation. Closing comes before reading, so the checks see the finished file.
 */
#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace ostrimel::log {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::TempDir;

TEST(LogFile, LongLinesAreCutWithAMarker) {
    TempDir dir;
    const auto path = dir.path() / "test.log";
    open_file(path);
    info("<< {}", std::string(1'000'000, 'x'));
    // A multi-byte character across the cut is kept whole or not at all.
    info("{}\n{}", std::string(MAX_LINE_BYTES - 1, 'y') + "\xc3\xa9tude", "short second line");
    close_file();
    const std::string text = testing::read_file(path);
    EXPECT_LT(text.size(), 3 * MAX_LINE_BYTES);
    // The record has 1,000,003 bytes with its "<< " prefix. Keeping 1000 leaves 999,003, and the
    // prefix takes three of those kept.
    EXPECT_THAT(text, HasSubstr(" INFO << " + std::string(MAX_LINE_BYTES - 3, 'x') + "[... 999003 more bytes]\n"));
    // The two-byte character would straddle byte 1000, so the cut falls at 999 and leaves 2 + 4 =
    // 6 bytes.
    EXPECT_THAT(text, HasSubstr(std::string(MAX_LINE_BYTES - 1, 'y') + "[... 6 more bytes]\nshort second line\n"));
}

TEST(LogFile, RotatesAtItsSizeKeepingThePreviousFile) {
    TempDir dir;
    const auto path = dir.path() / "test.log";
    testing::write_file(dir.path() / "test.log.1", "an older file, dropped at the first rotation");
    open_file(path, 10'000);
    // Over 80,000 bytes are written, so the file rotates several times.
    for (int i = 0; i < 1000; ++i) info("record {} {}", i, std::string(80, '-'));
    close_file();
    const std::string current = testing::read_file(path);
    const std::string previous = testing::read_file(dir.path() / "test.log.1");
    EXPECT_LT(current.size(), 10'000u);
    EXPECT_GE(previous.size(), 10'000u);
    // The record that crosses the limit is still written whole, so the rotated file overshoots
    // slightly.
    EXPECT_LT(previous.size(), 10'200u);
    EXPECT_THAT(current, EndsWith(" INFO record 999 " + std::string(80, '-') + "\n"));
    EXPECT_THAT(previous, ::testing::Not(HasSubstr("older file")));
}

}  // namespace
}  // namespace ostrimel::log
