// How the evaluation tool names and starts an engine under test: a command
// line (program and arguments, split at blanks, no shell) and UCI options.
//
// Compact form of one engine, as given to --engine:
//
//   [NAME:] PROGRAM [ARG ...] [| OPTION=VALUE]...
//
// for example "styled: build/ostrimel_uci | Style Weight=60 | Hash=64". The
// name is the first token when it ends with ':'; without one the program's
// file name is used. Option names and values may hold blanks; the first '='
// separates them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uci_client/connection.h"

namespace ostrimel::evaluation {

class EngineCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option as the engine is told it: "setoption name {name} value {value}".
using UciOption = uci_client::UciOption;

struct EngineCommand {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::vector<UciOption> options;

    // The command line as given, for reports.
    std::string command_line() const;
};

// Throws EngineCommandError on an empty command or an option without '='.
EngineCommand parse_engine_command(std::string_view text);
// "Name=Value"; throws EngineCommandError when '=' or the name is missing.
UciOption parse_uci_option(std::string_view text);
// Gives engines that share a name a suffix ("#2", "#3", ...) so that every
// command of the report is told apart.
void make_names_unique(std::vector<EngineCommand>& commands);

}  // namespace ostrimel::evaluation
