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
        if (c != ' ') normalised += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return normalised;
}

}  // namespace

std::string style_weight_text(int percent) { return format_fraction(percent / 100.0); }

std::vector<std::string> option_lines(const OptionValues& values, const OptionValues& defaults) {
    std::vector<std::string> lines;
    for (const OptionSpec& spec : OPTIONS) {
        if (spec.type == OptionType::Spin) {
            lines.push_back(fmt::format("option name {} type spin default {} min {} max {}", spec.name,
                                        defaults.*spec.spin, spec.min, spec.max));
        } else {
            lines.push_back(fmt::format("option name {} type string default {}", spec.name, values.*spec.text));
        }
    }
    return lines;
}

const OptionSpec* apply_option(OptionValues& values, std::string_view name, std::string_view value) {
    const std::string wanted = normalise_option_name(name);
    const auto spec = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                   [&](const OptionSpec& s) { return normalise_option_name(s.name) == wanted; });
    if (spec == OPTIONS.end()) return nullptr;
    if (spec->type == OptionType::String) {
        values.*spec->text = std::string(value);
        log::info("{} = {}", spec->name, values.*spec->text);
        return &*spec;
    }
    const auto number = parse_integer(value);
    if (!number) return nullptr;
    const int stored = static_cast<int>(std::clamp<long long>(*number, spec->min, spec->max));
    values.*spec->spin = stored;
    log::info("{} = {}", spec->name, spec->shown ? spec->shown(stored) : std::to_string(stored));
    return &*spec;
}

}  // namespace ostrimel::uci
