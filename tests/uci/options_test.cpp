// The options table: what `uci` advertises is what `setoption` applies
// (names in any case and spacing, values clamped to the advertised range,
// non-numbers ignored), and the settings a decision gets from it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "uci/options.h"

namespace ostrimel::uci {
namespace {

using ostrimel::testing::LogCapture;

// The lines are compared as one vector, so their order and exact wording are fixed along with the
// numbers. With the second argument empty, the Personality combo shows the first name given,
// capablanca, as its default. The SyzygyPath default is the path held in the values passed in,
// here /tables.
TEST(Options, AdvertisedLinesComeFromTheTable) {
    OptionValues values;
    values.syzygy_path = "/tables";
    EXPECT_EQ(option_lines(values, {}, {"capablanca", "tal"}),
              (std::vector<std::string>{
                  "option name Personality type combo default capablanca var capablanca var tal",
                  "option name Skill Level type spin default 3000 min 800 max 3000",
                  "option name UCI_LimitStrength type check default false",
                  "option name UCI_Elo type spin default 2000 min 1350 max 2850",
                  "option name Style Weight type spin default 60 min 0 max 100",
                  "option name Hash type spin default 64 min 16 max 4096",
                  "option name Threads type spin default 1 min 1 max 16",
                  "option name Move Overhead type spin default 30 min 0 max 5000",
                  "option name SyzygyPath type string default /tables",
              }));
    // Each spin and check option starts at its advertised default.
    const OptionValues fresh;
    // The spin member is a pointer to an int field of OptionValues, null for an option that is not
    // stored as an int. Reading it through a fresh object ties the field's initial value to
    // default_value in the table, so changing one without the other fails here.
    for (const OptionSpec& option : OPTIONS) {
        if (option.spin != nullptr) {
            EXPECT_EQ(fresh.*option.spin, option.default_value) << option.name;
        }
    }
}

// Rows check one call of apply_option in three ways: its result, the stored field and the log
// record. A number outside the range is applied at the nearer bound, so "799" for Skill Level
// stores 800, while text that is not a whole number, such as "1e3", changes nothing.
TEST(Options, SetoptionClampsToTheAdvertisedRange) {
    struct Case {
        std::string name, value;
        std::string log_line;  // empty: nothing applied
        // A pointer to member lets one table check the fields of different options. The check
        // option fits too, because limit_strength is an int holding 0 or 1.
        int OptionValues::*field;
        // In a row where nothing is applied this is the default left untouched, such as 64 for
        // Hash "abc". Contempt is not in the table, so its row watches Threads staying at 1.
        int stored;
    };
    // The log shows the value as stored, not as sent. Style Weight is kept in percent but logged
    // as a fraction: "150" is clamped to 100 and logged as 1.0, and "35" is logged as 0.35.
    const Case cases[] = {
        {"Skill Level", "3000", "Skill Level = 3000", &OptionValues::skill_level, 3000},
        {"Skill Level", "3001", "Skill Level = 3000", &OptionValues::skill_level, 3000},
        {"skilllevel", "799", "Skill Level = 800", &OptionValues::skill_level, 800},
        {"SKILL LEVEL", "-5", "Skill Level = 800", &OptionValues::skill_level, 800},
        {"Skill Level", "1500", "Skill Level = 1500", &OptionValues::skill_level, 1500},
        {"Skill Level", "1e3", "", &OptionValues::skill_level, 3000},
        {"UCI_Elo", "2000", "UCI_Elo = 2000", &OptionValues::uci_elo, 2000},
        {"uci_elo", "1000", "UCI_Elo = 1350", &OptionValues::uci_elo, 1350},
        {"UCI_Elo", "3200", "UCI_Elo = 2850", &OptionValues::uci_elo, 2850},
        {"UCI_Elo", "fast", "", &OptionValues::uci_elo, 2000},
        {"UCI_LimitStrength", "true", "UCI_LimitStrength = true", &OptionValues::limit_strength, 1},
        {"uci_limitstrength", "TRUE", "UCI_LimitStrength = true", &OptionValues::limit_strength, 1},
        {"UCI_LimitStrength", "false", "UCI_LimitStrength = false", &OptionValues::limit_strength, 0},
        {"UCI_LimitStrength", "1", "", &OptionValues::limit_strength, 0},
        {"UCI_LimitStrength", "", "", &OptionValues::limit_strength, 0},
        {"Style Weight", "150", "Style Weight = 1.0", &OptionValues::style_weight_percent, 100},
        {"Style Weight", "-20", "Style Weight = 0.0", &OptionValues::style_weight_percent, 0},
        {"Style Weight", "35", "Style Weight = 0.35", &OptionValues::style_weight_percent, 35},
        {"Hash", "8", "Hash = 16", &OptionValues::hash_mb, 16},
        {"Hash", "100000", "Hash = 4096", &OptionValues::hash_mb, 4096},
        {"Hash", "abc", "", &OptionValues::hash_mb, 64},
        {"Threads", "0", "Threads = 1", &OptionValues::threads, 1},
        {"Threads", "17", "Threads = 16", &OptionValues::threads, 16},
        {"Contempt", "10", "", &OptionValues::threads, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.value);
        // Fresh values for each row, since the rows that expect a default would otherwise see what
        // an earlier row had stored.
        OptionValues values;
        LogCapture log;
        const OptionSpec* applied = apply_option(values, c.name, c.value);
        // A null result means that the option was not applied, whether the name is unknown or the
        // value unusable. A clamped value still counts as applied.
        EXPECT_EQ(applied != nullptr, !c.log_line.empty());
        EXPECT_EQ(values.*c.field, c.stored);
        EXPECT_EQ(log.count(log::Level::Info, c.log_line), c.log_line.empty() ? 0 : 1);
    }
}

// The path is text without a range, so the space in it survives. An empty value is a valid setting
// here and clears the path, unlike the empty value for UCI_LimitStrength, which is ignored.
TEST(Options, SyzygyPathKeepsTheTextAsGiven) {
    OptionValues values;
    values.syzygy_path = "/detected";
    ASSERT_NE(apply_option(values, "SyzygyPath", "/srv/my tables"), nullptr);
    EXPECT_EQ(values.syzygy_path, "/srv/my tables");
    ASSERT_NE(apply_option(values, "syzygypath", ""), nullptr);
    EXPECT_EQ(values.syzygy_path, "");
}

TEST(Options, DecisionSettingsAreTheStoredValues) {
    OptionValues values;
    EXPECT_EQ(values.decision_settings().elo, decision::DecisionSettings{}.elo);
    // Style Weight is advertised with a default of 60, yet the decision gets no weight at all
    // until the option has been set.
    EXPECT_FALSE(values.decision_settings().style_weight) << "the personality's own until set";
    apply_option(values, "Skill Level", "1900");
    apply_option(values, "Style Weight", "55");
    EXPECT_EQ(values.decision_settings().elo, 1900);
    // The stored percentage 55 comes out as a fraction. The comparison is exact, and it holds for
    // 55 divided by 100.0, which rounds to the same double as the literal 0.55.
    EXPECT_EQ(values.decision_settings().style_weight, 0.55);
}

// One target rating: Skill Level, unless UCI_LimitStrength makes UCI_Elo the
// target, as GUIs and bot frameworks send them.
TEST(Options, LimitStrengthMakesUciEloTheTargetRating) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> sent;
        int target;
    };
    // UCI_Elo sent alone is stored without effect. The limit sent alone brings in the UCI_Elo
    // default, 2000. With the limit on, a later Skill Level of 1000 does not displace 2500, and
    // switching the limit off returns to Skill Level, 3000. Clamping comes first, so 900 gives
    // 1350.
    const Case cases[] = {
        {{}, 3000},
        {{{"UCI_Elo", "1500"}}, 3000},
        {{{"UCI_LimitStrength", "true"}}, 2000},
        {{{"UCI_LimitStrength", "true"}, {"UCI_Elo", "1500"}}, 1500},
        {{{"UCI_Elo", "2500"}, {"UCI_LimitStrength", "true"}, {"Skill Level", "1000"}}, 2500},
        {{{"UCI_LimitStrength", "true"}, {"UCI_Elo", "1500"}, {"UCI_LimitStrength", "false"}}, 3000},
        {{{"Skill Level", "1200"}, {"UCI_Elo", "2400"}}, 1200},
        {{{"UCI_LimitStrength", "true"}, {"UCI_Elo", "900"}}, 1350},
    };
    for (const auto& c : cases) {
        OptionValues values;
        std::string trace;
        for (const auto& [name, value] : c.sent) {
            apply_option(values, name, value);
            trace += name + "=" + value + " ";
        }
        // The target is read once, after the whole sequence, so a row tests the outcome of all its
        // settings together and not the steps between them.
        EXPECT_EQ(values.decision_settings().elo, c.target) << trace;
    }
}

}  // namespace
}  // namespace ostrimel::uci
