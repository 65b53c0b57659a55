// The process-wide pseudo-random generator. Seeded from the system at first
// use; tests may seed it for repeatable draws. Thread safe.
#pragma once

#include <cstdint>

namespace ostrimel {

// A whole number drawn uniformly from [low, high]; low <= high.
long long random_int(long long low, long long high);
void seed_random(std::uint64_t seed);

}  // namespace ostrimel
