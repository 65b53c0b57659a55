#include "learn/player_move.h"

#include <cmath>

namespace ostrimel::learn {

double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    return r == 0.0 ? 0.0 : r;  // no "-0.0" in the files
}

}  // namespace ostrimel::learn
