// Types shared by the front end and the move decision: the parameters of a
// UCI `go` and the callback that relays `info` lines to the interface.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ostrimel::engine {

// The parameters of one `go`, as the interface sent them; a key that was
// absent or not an integer has no value.
struct GoParams {
    std::optional<long long> wtime, btime, winc, binc, movetime, depth, movestogo, nodes;
    bool infinite = false;
};

// Receives whole output lines, each beginning with "info".
using InfoCallback = std::function<void(const std::string&)>;

}  // namespace ostrimel::engine
