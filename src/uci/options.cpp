/*
 * Turns the option table into the text sent for `uci` and writes `setoption` values back into an
 * OptionValues. Both directions reach a value through the member pointer in its table row, so the
 * row's type alone decides which branch handles it. Names are compared in a normalised form, while
 * output and log use the table's spelling. A rejected value leaves the stored values as they were.
 */
#include "uci/options.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/log.h"
#include "uci/text.h"

namespace ostrimel::uci {

namespace {

// GUIs send option names in any case and spacing: "skilllevel", "SKILL LEVEL".
std::string normalise_option_name(std::string_view name) {
    std::string normalised;
    for (const char c : name) {
        // Only the space character is dropped; a tab stays and would prevent a match. The cast to
        // unsigned char is needed because std::tolower is undefined for negative values, which
        // bytes above 127 can be where char is signed.
        if (c != ' ') normalised += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return normalised;
}

}  // namespace

// Dividing by 100.0 keeps the fraction: 55 gives 0.55, where an integer division would give 0.
std::string style_weight_text(int percent) { return format_fraction(percent / 100.0); }

std::string check_text(int value) { return value ? "true" : "false"; }

std::vector<std::string> option_lines(const OptionValues& values, const OptionValues& defaults,
                                      const std::vector<std::string>& choices) {
    std::vector<std::string> lines;
    for (const OptionSpec& option : OPTIONS) {
        if (option.type == OptionType::Spin) {
            lines.push_back(fmt::format("option name {} type spin default {} min {} max {}", option.name,
                                        defaults.*option.spin, option.min, option.max));
        } else if (option.type == OptionType::Combo) {
            // With no choices the line offers "default" and carries no var entries.
            std::string line = fmt::format("option name {} type combo default {}", option.name,
                                           choices.empty() ? std::string("default") : choices.front());
            for (const std::string& choice : choices) line += fmt::format(" var {}", choice);
            lines.push_back(std::move(line));
        } else if (option.type == OptionType::Check) {
            lines.push_back(
                fmt::format("option name {} type check default {}", option.name, check_text(defaults.*option.spin)));
        } else {
            // Unlike the branches above, this one reads `values`, so a folder detected or set
            // earlier is what the interface sees.
            lines.push_back(fmt::format("option name {} type string default {}", option.name, values.*option.text));
        }
    }
    return lines;
}

const OptionSpec* apply_option(OptionValues& values, std::string_view name, std::string_view value) {
    const std::string wanted = normalise_option_name(name);
    const auto option = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                     [&](const OptionSpec& s) { return normalise_option_name(s.name) == wanted; });
    if (option == OPTIONS.end()) return nullptr;
    if (option->type == OptionType::String || option->type == OptionType::Combo) {
        // Text is stored unparsed, so an empty value is accepted and clears the option.
        values.*option->text = std::string(value);
        log::info("{} = {}", option->name, values.*option->text);
        return &*option;
    }
    if (option->type == OptionType::Check) {
        // The name's normalisation serves the value too: "TRUE" and " true " both read as true.
        const std::string word = normalise_option_name(value);
        if (word != "true" && word != "false") return nullptr;
        values.*option->spin = word == "true" ? 1 : 0;
        log::info("{} = {}", option->name, check_text(values.*option->spin));
        return &*option;
    }
    const auto number = parse_integer(value);
    if (!number) return nullptr;
    // Clamped while still a long long, then narrowed: for Hash, 5000000000 becomes 4096 and 8
    // becomes 16. Narrowing first could turn a huge number into an unrelated one inside the range.
    const int stored = static_cast<int>(std::clamp<long long>(*number, option->min, option->max));
    values.*option->spin = stored;
    // Set even when the number equals the present one, since from here on the explicit percentage
    // replaces the personality's own weight.
    if (option->spin == &OptionValues::style_weight_percent) values.style_weight_set = true;
    log::info("{} = {}", option->name, option->shown ? option->shown(stored) : std::to_string(stored));
    return &*option;
}

}  // namespace ostrimel::uci
