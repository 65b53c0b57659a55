/*
 * Writes small profile files into a temporary folder, loads them with load_fixed_harmonics and
 * checks the two optional profiles together with the log. A usable document fills both the signed
 * and the magnitude profile, and one without any non-zero tendency leaves both empty but still
 * counts as loaded. A missing file or a malformed document also leaves both empty, with a single
 * warning instead of the loaded message. The file name is built from the player's name, so the
 * name written to disk must match the one passed to the loader.
 */
#include "handset/fixed_harmonics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_support.h"

namespace ostrimel::handset {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Profile values for the ten metrics in reading order, 0.0 where a case
// leaves a metric out.
using Ten = std::array<double, 10>;

// Looks each metric up by name, so the array follows PLAYER_METRICS whatever order the map has.
// The map's own order needs a separate check.
Ten values_of(const handset::WeightMap& profile) {
    Ten values{};
    for (std::size_t i = 0; i < positional::PLAYER_METRICS.size(); ++i)
        values[i] = profile.at(std::string(positional::PLAYER_METRICS[i]));
    return values;
}

// The signed profile is scaled by the largest absolute value and the magnitudes by the sum of
// absolute values. For 0.8 and -0.4 the signed values are 0.8/0.8 = 1.0 and -0.4/0.8 = -0.5, and
// the magnitudes are 0.8/1.2 and 0.4/1.2, which add up to 1. Foreign members must be dropped
// before scaling: if the 9.0 counted, outposts would come out as 0.5/9 instead of 1.0.
TEST(FixedHarmonics, NormalisesTheTenTendenciesAndIgnoresOtherMembers) {
    struct Case {
        const char* name;
        const char* tendencies;
        Ten signed_profile;
        Ten magnitude;
    };
    const Case cases[] = {
        {"two metrics",
         R"({"initiative": 0.8, "mobility": -0.4})",
         {1.0, -0.5, 0, 0, 0, 0, 0, 0, 0, 0},
         {0.8 / 1.2, 0.4 / 1.2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one negative metric",
         R"({"weak_squares": -2.0})",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, -1.0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0}},
        // square_control is a harmonics metric, but not one of the profile's ten.
        {"foreign metric is ignored",
         R"({"square_control": 9.0, "outposts": 0.5, "pawn_breaks": -7})",
         {0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Doubled braces are literal ones to fmt, and the single pair takes the tendencies. The
        // document's player is "x" on purpose different from the argument, and the log line
        // checked below carries the argument's name.
        testing::write_file(dir.path() / "ostrimel_fixed_harmonics.json",
                            fmt::format(R"({{"player": "x", "harmonic_tendencies_signed": {}}})", c.tendencies));
        LogCapture log;
        const FixedHarmonics profile = load_fixed_harmonics(dir.path(), "ostrimel");
        // Both profiles are dereferenced next, so an empty one has to end the test here.
        ASSERT_TRUE(profile.fixed_harmonics_signed && profile.fixed_harmonics_mag);
        const Ten signed_values = values_of(*profile.fixed_harmonics_signed);
        const Ten magnitudes = values_of(*profile.fixed_harmonics_mag);
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_DOUBLE_EQ(signed_values[i], c.signed_profile[i]) << positional::PLAYER_METRICS[i];
            EXPECT_DOUBLE_EQ(magnitudes[i], c.magnitude[i]) << positional::PLAYER_METRICS[i];
        }
        // This holds for the row that gives only weak_squares too, so metrics at zero stay in the
        // map at their usual place.
        EXPECT_EQ(profile.fixed_harmonics_signed->begin()->first, "initiative") << "reading order is kept";
        EXPECT_EQ(log.count(log::Level::Info, "Loaded FIXED harmonics for ostrimel from ostrimel_fixed_harmonics.json"),
                  1);
    }
}

// With all tendencies at zero, both the largest value and the sum are 0 and there is nothing to
// divide by, so the profiles stay empty instead of holding zeros. An absent tendencies member is
// treated the same way, not as a broken document.
TEST(FixedHarmonics, AllZeroOrAbsentTendenciesLeaveBothProfilesEmptyButStillLog) {
    for (const char* document :
         {R"({"harmonic_tendencies_signed": {"initiative": 0, "mobility": 0.0}})", R"({"other": 1})"}) {
        SCOPED_TRACE(document);
        TempDir dir;
        testing::write_file(dir.path() / "kasp_fixed_harmonics.json", document);
        LogCapture log;
        const FixedHarmonics profile = load_fixed_harmonics(dir.path(), "kasp");
        EXPECT_FALSE(profile.fixed_harmonics_signed);
        EXPECT_FALSE(profile.fixed_harmonics_mag);
        EXPECT_EQ(log.count(log::Level::Info, "Loaded FIXED harmonics for kasp from kasp_fixed_harmonics.json"), 1);
    }
}

TEST(FixedHarmonics, AMissingFileIsOnlyAWarning) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "ostrimel_fixed_harmonics.json");  // not a file
    // The first name meets the directory created above and the second meets nothing at all. Both
    // must end in the same "not found" warning.
    for (const std::string player : {"ostrimel", "nobody"}) {
        LogCapture log;
        const FixedHarmonics profile = load_fixed_harmonics(dir.path(), player);
        EXPECT_FALSE(profile.fixed_harmonics_signed || profile.fixed_harmonics_mag);
        const auto records = log.records();
        // Exactly one record of whatever level is allowed, and the assertion also guards the
        // indexing below.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warning);
        EXPECT_EQ(records[0].message,
                  "Fixed-harmonics profile not found: " + fixed_harmonics_path(dir.path(), player).string());
    }
}

// One bad value is enough to lose the whole profile. Unlike an absent tendencies member, one that
// is present with the wrong type is refused and must not be reported as loaded.
TEST(FixedHarmonics, ABrokenProfileIsLeftOutWithOneWarning) {
    const char* documents[] = {
        "",                                                           // empty file
        "\x89PNG\r\n\x1a\n\xff\xfe garbage",                          // not text
        R"({"harmonic_tendencies_signed": {"initiative": 0.8,)",      // not JSON
        R"({"harmonic_tendencies_signed": {"initiative": "high"}})",  // text value
        R"({"harmonic_tendencies_signed": {"mobility": null}})",      // null value
        R"({"harmonic_tendencies_signed": {"mobility": true}})",      // boolean value
        R"({"harmonic_tendencies_signed": [0.8, -0.4]})",             // not an object
        R"([{"harmonic_tendencies_signed": {}}])",                    // document not an object
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        TempDir dir;
        testing::write_file(dir.path() / "ostrimel_fixed_harmonics.json", document);
        LogCapture log;
        const FixedHarmonics profile = load_fixed_harmonics(dir.path(), "ostrimel");
        EXPECT_FALSE(profile.fixed_harmonics_signed || profile.fixed_harmonics_mag);
        EXPECT_EQ(log.count_prefix(log::Level::Info, "Loaded FIXED harmonics"), 0);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warning);
        // The leading colons are needed: inside this namespace a plain testing finds
        // ostrimel::testing, which the using lines above rely on, and not GoogleMock's. Only the
        // ending is compared, because the reason before it differs between the documents.
        EXPECT_THAT(records[0].message, ::testing::EndsWith("; the profile is left out"));
    }
}

}  // namespace
}  // namespace ostrimel::handset
