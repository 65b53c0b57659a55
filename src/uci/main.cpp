// The UCI engine's entry point.
#include <cstdlib>
#include <iostream>

#include "platform/log.h"
#include "uci/paths.h"
#include "uci/style_engine_adapter.h"
#include "uci/uci.h"

int main(int /*argc*/, char** argv) {
    using namespace ostrimel;
    std::ios::sync_with_stdio(false);
    const uci::Paths paths = uci::Paths::of_running_executable(argv[0]);
    log::open_file(paths.log_file());

    uci::FrontEnd front_end(std::cin, std::cout, paths, uci::style_engine_factory());
    front_end.run();

    // A search may still be running at quit or at the end of input, and it
    // must not keep the process alive. Joining it could take minutes, and
    // letting exit() run static destructors (the log, the streams) under a
    // live thread is undefined behaviour, so flush what was written and end
    // the process at once.
    front_end.flush_output();
    log::close_file();
    std::_Exit(0);
}
