/*
 * Turns the compact text form of an engine into an EngineCommand. The text is cut at the bars
 * first: the part before the first bar gives the name, program and arguments, and each later part
 * goes through parse_uci_option. Malformed text ends in an EngineCommandError that quotes the
 * piece at fault.
 */
#include "evaluation/engine_command.h"

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "platform/text.h"

namespace ostrimel::evaluation {

namespace {

std::vector<std::string_view> split_at_bars(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', start)) {
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    // The rest after the last bar is added even when empty, so the result has at least one part
    // and parts.front() in parse_engine_command is valid for empty text too.
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::string EngineCommand::command_line() const {
    std::string text = program;
    for (const auto& arg : args) text += " " + arg;
    return text;
}

UciOption parse_uci_option(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        throw EngineCommandError(fmt::format("option '{}' has no '=' (expected Name=Value)", strip(text)));
    // Only the first '=' separates, so "Path=a=b" gives the name "Path" and the value "a=b". An
    // empty value is accepted.
    UciOption option{std::string(strip(text.substr(0, equals))), std::string(strip(text.substr(equals + 1)))};
    if (option.name.empty()) throw EngineCommandError(fmt::format("option '{}' has no name", strip(text)));
    return option;
}

EngineCommand parse_engine_command(std::string_view text) {
    const auto parts = split_at_bars(text);
    auto tokens = split_tokens(parts.front());
    EngineCommand command;
    // The length test keeps a lone ":" from becoming an empty name; it is then taken as the
    // program.
    if (!tokens.empty() && tokens.front().size() > 1 && tokens.front().back() == ':') {
        command.name = std::string(tokens.front().substr(0, tokens.front().size() - 1));
        tokens.erase(tokens.begin());
    }
    if (tokens.empty()) throw EngineCommandError(fmt::format("engine '{}' has no program", strip(text)));
    command.program = std::string(tokens.front());
    for (std::size_t i = 1; i < tokens.size(); ++i) command.args.emplace_back(tokens[i]);
    for (std::size_t i = 1; i < parts.size(); ++i) command.options.push_back(parse_uci_option(parts[i]));
    if (command.name.empty()) command.name = std::filesystem::path(command.program).filename().string();
    return command;
}

void make_names_unique(std::vector<EngineCommand>& commands) {
    std::map<std::string, int> seen;
    for (auto& command : commands) {
        const int count = ++seen[command.name];
        if (count > 1) command.name = fmt::format("{}#{}", command.name, count);
    }
}

}  // namespace ostrimel::evaluation
