// The figures of one engine's run: top-1 match with the player (with a Wilson
// 95% interval, sound also near 0% and 100% and on few positions), the same
// per game phase, and the evaluation given away against the reference.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ostrimel::evaluation {

struct Proportion {
    double rate = 0.0;
    double low = 0.0;
    double high = 1.0;  // with no trials, nothing is known: [0, 1]
};

// Wilson score interval of `successes` out of `trials` (z = 1.96 for 95%).
Proportion wilson_interval(long long successes, long long trials, double z = 1.96);

// The difference of two match rates on the same positions (b minus a), with
// a 95% interval from the positions where exactly one of them matched.
struct PairedDifference {
    double difference = 0.0;
    double low = 0.0;
    double high = 0.0;
    long long only_a = 0, only_b = 0, positions = 0;
};
PairedDifference paired_difference(const std::vector<bool>& a, const std::vector<bool>& b, double z = 1.96);

struct MatchCount {
    long long positions = 0;
    long long matches = 0;
};

struct EngineTally {
    long long positions = 0;  // positions handed to the engine
    long long failed = 0;     // no answer even after a restart and a retry
    long long illegal = 0;    // answered a move that is not legal there
    long long restarts = 0;
    MatchCount top1;  // over the answered positions; an illegal move never matches
    std::map<std::string, MatchCount> by_phase;
    long long loss_moves = 0;  // answered moves with a reference analysis
    long long loss_total_cp = 0;
    long long outside_reference = 0;  // of those, moves no reference line starts with
    // The move answered in each position, in UCI ("" for none): lets two
    // runs on the same positions be compared position by position.
    std::vector<std::string> answers;

    double average_loss() const;
    void add(const EngineTally& other);
};

}  // namespace ostrimel::evaluation
