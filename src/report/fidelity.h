// The held-out fidelity of a personality, read from the JSON that
// `ostrimel_eval replay` (or `ostrimel_eval`) writes: per setting, top-1
// match with the player's moves by game phase, the evaluation given away,
// and the paired difference against the first setting (the bare engine in
// the usual run).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/statistics.h"
#include "report/style_tally.h"

namespace ostrimel::report {

struct FidelitySetting {
    std::string name;
    evaluation::MatchCount all;
    std::array<evaluation::MatchCount, REPORT_PHASES> phases{};
    double given_away_cp = 0.0;
    // Against the first setting on the same positions; none for the first
    // itself, and when the JSON keeps no moves.
    std::optional<evaluation::PairedDifference> against_first;
    std::array<std::optional<evaluation::PairedDifference>, REPORT_PHASES> phase_against_first{};
};

struct Fidelity {
    std::string player;
    std::string pgn;
    long long positions = 0;
    int games = 0;
    int skip_plies = 0;
    std::string limit;  // "20000 nodes"
    std::vector<FidelitySetting> settings;
};

// Throws std::invalid_argument naming what is missing or malformed.
Fidelity read_fidelity(std::string_view json_text);

}  // namespace ostrimel::report
