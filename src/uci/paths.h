// Where the program finds what ships with it and where it writes its log.
#pragma once

#include <filesystem>
#include <string>

#include "engine/running_layout.h"

namespace ostrimel::uci {

inline constexpr const char* LOG_FILE = "ostrimel_uci.log";

struct Paths {
    // Holds corvath.exe and data/. The program ships unpacked, so this is
    // the executable's directory.
    std::filesystem::path base_dir;
    // The running executable's directory: the log goes there and it is
    // searched for tablebases.
    std::filesystem::path exe_dir;

    // From the running executable's own path (/proc/self/exe), so that the
    // working directory a GUI starts us in does not matter. Falls back to
    // argv[0] and then to the working directory where /proc is missing.
    static Paths of_running_executable(const char* argv0);
    // Both directories the same; for tests and embedding.
    static Paths at(const std::filesystem::path& dir);

    std::filesystem::path log_file() const { return exe_dir / LOG_FILE; }
    std::filesystem::path database() const { return engine::default_personality_database(base_dir); }
    std::filesystem::path analysis_engine() const { return base_dir / engine::ANALYSIS_ENGINE_FILE; }
};

// The tablebase directory beside the executable: exe_dir/syzygy, then
// exe_dir/data/syzygy; the first that directly holds a file ending in
// ".rtbw" wins and is logged. Empty text when neither does.
std::string detect_syzygy_dir(const std::filesystem::path& exe_dir);

}  // namespace ostrimel::uci
