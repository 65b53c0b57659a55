// The evaluation tool's results: a table for people and a JSON document for
// programs (members in a fixed order, so that runs can be compared by diff).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "evaluation/engine_command.h"
#include "evaluation/runner.h"
#include "evaluation/sampling.h"
#include "evaluation/statistics.h"

namespace ostrimel::evaluation {

struct EvaluationReport {
    std::string player;
    std::string pgn;
    int skip_plies = 10;
    MoveLimit limit;
    ReferenceSettings reference;
    long long reference_missing = 0;  // positions without a reference analysis
    SamplingStats sampling;
    long long positions = 0;
    std::vector<SampledPosition> sample;  // the positions, in the order of each engine's answers
    std::vector<EngineCommand> engines;
    std::vector<EngineTally> tallies;  // one per engine, same order
    // Said instead of the reference engine and depth when it is set (a replay
    // measures against the stored lines).
    std::string reference_text;
};

// The game phase labels in the order of the game.
const std::vector<std::string>& phase_order();

std::string format_table(const EvaluationReport& report);
nlohmann::ordered_json to_json(const EvaluationReport& report);

}  // namespace ostrimel::evaluation
