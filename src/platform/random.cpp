/*
 * Draws and reseeding share one engine, created on the first call to either function. A draw
 * changes the engine's state, so both hold the mutex while they use it.
 */
#include "platform/random.h"

#include <mutex>
#include <random>

namespace ostrimel {
namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
};

Generator& generator() {
    static Generator g;
    return g;
}

}  // namespace

long long random_int(long long low, long long high) {
    auto& g = generator();
    std::lock_guard lock(g.mutex);
    return std::uniform_int_distribution<long long>(low, high)(g.engine);
}

void seed_random(std::uint64_t seed) {
    auto& g = generator();
    std::lock_guard lock(g.mutex);
    g.engine.seed(seed);
}

}  // namespace ostrimel
