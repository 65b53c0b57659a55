/*
 * Parses the compact text of one engine into an EngineSpec and reports bad input as SpecError.
 * Bars separate the program part from the options; within the program part, blanks separate the
 * tokens. Names are settled last: a given one wins, else the program's file name, and
 * make_names_unique numbers repeats across a list.
 */
#include "evaluation/engine_spec.h"

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "engine/uci_text.h"

namespace ostrimel::evaluation {

namespace {

// The text after the last bar is added too, so a trailing bar yields an empty part, which
// parse_uci_option then rejects for lacking '='.
std::vector<std::string_view> split_at_bars(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', start)) {
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::string EngineSpec::command_line() const {
    std::string text = program;
    for (const auto& arg : args) text += " " + arg;
    return text;
}

UciOption parse_uci_option(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        throw SpecError(fmt::format("option '{}' has no '=' (expected Name=Value)", engine::strip(text)));
    // Blanks around name and value are dropped while inner ones stay: " Style Weight = 60 " gives
    // "Style Weight" and "60".
    UciOption option{std::string(engine::strip(text.substr(0, equals))),
                     std::string(engine::strip(text.substr(equals + 1)))};
    if (option.name.empty()) throw SpecError(fmt::format("option '{}' has no name", engine::strip(text)));
    return option;
}

EngineSpec parse_engine_spec(std::string_view text) {
    const auto parts = split_at_bars(text);
    auto tokens = engine::split_tokens(parts.front());
    EngineSpec spec;
    // A name is recognised only with the colon attached to the first token: "x: prog" names the
    // engine x, "x : prog" makes x the program.
    if (!tokens.empty() && tokens.front().size() > 1 && tokens.front().back() == ':') {
        spec.name = std::string(tokens.front().substr(0, tokens.front().size() - 1));
        tokens.erase(tokens.begin());
    }
    if (tokens.empty()) throw SpecError(fmt::format("engine '{}' has no program", engine::strip(text)));
    spec.program = std::string(tokens.front());
    for (std::size_t i = 1; i < tokens.size(); ++i) spec.args.emplace_back(tokens[i]);
    for (std::size_t i = 1; i < parts.size(); ++i) spec.options.push_back(parse_uci_option(parts[i]));
    // Runs after the program is known: "build/engine" without a name is called "engine".
    if (spec.name.empty()) spec.name = std::filesystem::path(spec.program).filename().string();
    return spec;
}

void make_names_unique(std::vector<EngineSpec>& specs) {
    std::map<std::string, int> seen;
    for (auto& spec : specs) {
        const int count = ++seen[spec.name];
        if (count > 1) spec.name = fmt::format("{}#{}", spec.name, count);
    }
}

}  // namespace ostrimel::evaluation
