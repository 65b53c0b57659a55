// A scripted stand-in for the analysis engine, for the faults the real one
// cannot be made to show: silence, death in the middle of a search, no
// "uciok", odd names, illegal or garbled lines.
//
// The script is the file named by the first argument, else by the variable
// OSTRIMEL_FAKE_ENGINE_SCRIPT, else "<own path>.script" (so a link named
// corvath.exe finds corvath.exe.script beside it). Script lines:
//
//   # comment
//   say TEXT            at start-up (before any "on"): actions run at once
//   on PREFIX           the actions below answer every command starting with PREFIX
//   say TEXT            a line on standard output (\t, \r and \xNN escapes)
//   err TEXT            a line on standard error
//   sleep MS
//   flood N TEXT        TEXT said N times, as fast as the pipe takes it
//   exit CODE           end at once
//   exit_once FILE CODE end at once unless FILE exists (it is created), so that
//                       only the first process of a test dies
//   record FILE         append every command received to FILE (start-up only)
//   close_stdout        close standard output but keep running
//
// Commands that no rule matches are ignored; the end of input ends the
// program with status 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct Rule {
    std::string prefix;
    std::vector<std::string> actions;
};

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void run_action(const std::string& action, std::ofstream& recorder) {
    const auto blank = action.find(' ');
    const std::string verb = action.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : action.substr(blank + 1);
    if (verb == "say") {
        std::cout << unescape(arg) << '\n' << std::flush;
    } else if (verb == "err") {
        std::cerr << unescape(arg) << '\n' << std::flush;
    } else if (verb == "flood") {
        const auto space = arg.find(' ');
        const std::string text = unescape(arg.substr(space + 1));
        for (long i = std::stol(arg.substr(0, space)); i > 0; --i) std::cout << text << '\n';
        std::cout << std::flush;
    } else if (verb == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
    } else if (verb == "exit") {
        std::_Exit(std::stoi(arg));
    } else if (verb == "close_stdout") {
        std::cout.flush();
        ::close(STDOUT_FILENO);
    } else if (verb == "record") {
        recorder.open(arg, std::ios::app);
    } else if (verb == "exit_once") {
        const auto space = arg.rfind(' ');
        const std::filesystem::path marker = arg.substr(0, space);
        if (!std::filesystem::exists(marker)) {
            std::ofstream(marker) << "died\n";
            std::_Exit(std::stoi(arg.substr(space + 1)));
        }
    }
}

std::filesystem::path script_path(int argc, char** argv) {
    if (argc > 1) return argv[1];
    if (const char* env = std::getenv("OSTRIMEL_FAKE_ENGINE_SCRIPT")) return env;
    return std::string(argv[0]) + ".script";
}

}  // namespace

int main(int argc, char** argv) {
    std::ifstream in(script_path(argc, argv));
    if (!in) {
        std::cerr << "fake engine: no script at " << script_path(argc, argv) << '\n';
        return 2;
    }
    std::vector<std::string> startup;
    std::vector<Rule> rules;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("on ", 0) == 0)
            rules.push_back({line.substr(3), {}});
        else if (rules.empty())
            startup.push_back(line);
        else
            rules.back().actions.push_back(line);
    }
    std::ofstream recorder;
    for (const auto& action : startup) run_action(action, recorder);
    for (std::string command; std::getline(std::cin, command);) {
        if (!command.empty() && command.back() == '\r') command.pop_back();
        if (recorder.is_open()) recorder << command << '\n' << std::flush;
        for (const auto& rule : rules) {
            if (command.rfind(rule.prefix, 0) != 0) continue;
            for (const auto& action : rule.actions) run_action(action, recorder);
            break;
        }
    }
    return 0;
}
