// The engine's UCI options: one table that `uci` advertises and `setoption`
// applies, so that each option's default and range stand in one place and
// the advertised range is the range that applies.
//
// Skill Level, Style Weight and Move Overhead reach the move decision through
// the settings copied into each decision request at `go`; Hash, Threads and SyzygyPath
// reach the analysis engine when it starts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "decision/decision_request.h"
#include "uci_client/connection.h"

namespace ostrimel::uci {

// The option's spin value of the decision's default style weight.
inline constexpr int DEFAULT_STYLE_WEIGHT_PERCENT = static_cast<int>(decision::DEFAULT_STYLE_WEIGHT * 100 + 0.5);

// The values the options hold. Main thread only.
struct OptionValues {
    int skill_level = decision::DEFAULT_SKILL_LEVEL;
    int limit_strength = 0;  // UCI_LimitStrength: 0 or 1
    int uci_elo = decision::DEFAULT_UCI_ELO;
    int style_weight_percent = DEFAULT_STYLE_WEIGHT_PERCENT;
    // Set with setoption (apply_option): then the decision plays this
    // percentage, else the personality's own weight, exactly (the option
    // shows it rounded).
    bool style_weight_set = false;
    int hash_mb = uci_client::DEFAULT_HASH_MB;
    int threads = uci_client::DEFAULT_THREADS;
    int move_overhead_ms = static_cast<int>(decision::DEFAULT_MOVE_OVERHEAD_MS);
    std::string syzygy_path;  // the detected folder until set
    std::string personality;  // a name find_personalities offers; empty: the default

    // The settings a decision starting now runs with.
    // UCI_LimitStrength makes UCI_Elo the target rating; otherwise Skill
    // Level is, its maximum the full engine.
    decision::DecisionSettings decision_settings() const {
        return {limit_strength ? uci_elo : skill_level,
                style_weight_set ? std::optional(style_weight_percent / 100.0) : std::nullopt, move_overhead_ms};
    }
};

// A check option keeps 0 or 1 in its spin field.
enum class OptionType { Spin, String, Combo, Check };

struct OptionSpec {
    std::string_view name;  // as advertised; setoption matches it without case and blanks
    OptionType type;
    // Spin options: the default, the range a value is clamped to, and where
    // the value is kept.
    int default_value = 0;
    int min = 0;
    int max = 0;
    int OptionValues::*spin = nullptr;
    // String and combo options: where the text is kept; `uci` shows a
    // string's present value, a combo's first choice as its default.
    std::string OptionValues::*text = nullptr;
    // How the log shows a stored spin value; null for the number itself.
    std::string (*shown)(int value) = nullptr;
};

// The Style Weight as the fraction it stands for: "0.55", "1.0".
std::string style_weight_text(int percent);

// "true" or "false", as a check option is shown.
std::string check_text(int value);

inline constexpr std::array<OptionSpec, 9> OPTIONS = {{
    {"Personality", OptionType::Combo, 0, 0, 0, nullptr, &OptionValues::personality},
    {"Skill Level", OptionType::Spin, decision::DEFAULT_SKILL_LEVEL, decision::MIN_SKILL_LEVEL,
     decision::MAX_SKILL_LEVEL, &OptionValues::skill_level},
    {"UCI_LimitStrength", OptionType::Check, 0, 0, 1, &OptionValues::limit_strength, nullptr, &check_text},
    {"UCI_Elo", OptionType::Spin, decision::DEFAULT_UCI_ELO, decision::MIN_UCI_ELO, decision::MAX_UCI_ELO,
     &OptionValues::uci_elo},
    {"Style Weight", OptionType::Spin, DEFAULT_STYLE_WEIGHT_PERCENT, 0, 100, &OptionValues::style_weight_percent,
     nullptr, &style_weight_text},
    {"Hash", OptionType::Spin, uci_client::DEFAULT_HASH_MB, 16, 4096, &OptionValues::hash_mb},
    {"Threads", OptionType::Spin, uci_client::DEFAULT_THREADS, 1, 16, &OptionValues::threads},
    {"Move Overhead", OptionType::Spin, static_cast<int>(decision::DEFAULT_MOVE_OVERHEAD_MS), 0, 5000,
     &OptionValues::move_overhead_ms},
    {"SyzygyPath", OptionType::String, 0, 0, 0, nullptr, &OptionValues::syzygy_path},
}};

// The lines `uci` sends for the options, in table order, with the spin
// defaults `defaults` holds (the personality's fitted Style Weight, say) and
// `choices` as the combo's values, the first its default.
std::vector<std::string> option_lines(const OptionValues& values, const OptionValues& defaults = {},
                                      const std::vector<std::string>& choices = {});

// Applies "setoption name {name} value {value}": a known option stores the
// value (a spin value clamped to its range, a check value "true" or "false"
// in any case, a combo's text as given: the front end checks it when it
// applies it) and logs "{name} = {value}". An unknown name, a spin value
// that is not a whole number or a check value that is neither word changes
// nothing and gives null; otherwise the option that changed.
const OptionSpec* apply_option(OptionValues& values, std::string_view name, std::string_view value);

}  // namespace ostrimel::uci
