// The move decision replayed over stored analyses: for every sampled
// position, each personality decides on the candidate lines its search plan
// asks for, read from an analysis cache at a fixed node count (searched and
// stored first where missing), through the same decision the live engine
// makes. Beside them the analysis engine's own choices at the same count:
// the first of its ten lines, and its single line. Thousands of positions a
// second once the lines are cached, and the same figures run after run.
//
// Each position is decided with the game that led to it, on the lines the
// analysis engine gives when it plays the game's positions in order with
// its hash kept (learn/game_analysis.h): at one thread and a node count
// these are the live engine's lines, and a fitted choice plays the live
// engine's moves. What differs: no verification search runs (the live
// engine runs one for a hand-set personality only).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "evaluation/reference.h"
#include "evaluation/runner.h"
#include "evaluation/sampling.h"

namespace ostrimel::evaluation {

struct ReplaySetting {
    enum class Kind { Personality, FirstLine, SingleLine, MoveModel };
    std::string name;
    Kind kind = Kind::Personality;
    std::filesystem::path data_dir;  // a personality's data directory
    std::filesystem::path model;     // a move model, playing its likeliest move
};

struct ReplayOptions {
    long long nodes = 20000;
    std::filesystem::path cache;   // the data builder's analysis cache format
    std::filesystem::path engine;  // the analysis engine, for what the cache lacks
    int workers = 1;
};

struct ReplayResult {
    std::vector<std::vector<Answer>> answers;  // per setting, per position
    // The ten lines at the same node count, for the evaluation given away.
    std::vector<std::optional<ReferenceAnalysis>> reference;
    std::vector<std::vector<std::string>> reasons;  // per setting, per position: the stage that chose
    double decide_seconds = 0.0;                    // the personalities' decisions alone
    long long decisions = 0;
};

using ReplayProgress = std::function<void(const std::string& what)>;

// Throws std::runtime_error when a personality cannot be loaded or the
// analysis engine fails while filling the cache.
ReplayResult replay(const std::vector<ReplaySetting>& settings, const std::vector<SampledPosition>& positions,
                    const ReplayOptions& options, const ReplayProgress& progress = nullptr);

// A setting from its command-line text: "NAME=DIR" for a personality,
// "NAME=first-line" or "NAME=single-line" for the analysis engine's own,
// "NAME=model:FILE" for a move model alone (its likeliest move).
ReplaySetting parse_replay_setting(std::string_view text);

}  // namespace ostrimel::evaluation
