/*
 * Derives the program's directories from the executable's location and looks there for tablebases.
 * Filesystem queries report through an error_code, so a missing or unreadable directory counts as
 * not found instead of throwing.
 */
#include "uci/paths.h"

#include <system_error>

#include "platform/log.h"

namespace ostrimel::uci {

namespace fs = std::filesystem;

namespace {

fs::path running_executable(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe;
    if (argv0 != nullptr && *argv0 != '\0') {
        exe = fs::absolute(argv0, ec);
        if (!ec) return exe;
    }
    // The file name is there only for parent_path to strip, which gives back the working
    // directory; no such file need exist.
    return fs::current_path(ec) / "ostrimel_uci";
}

bool holds_wdl_table(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test must come first: for a shorter name, size() - 5 would wrap around and
        // compare would throw.
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".rtbw") == 0) return true;
    }
    return false;
}

}  // namespace

Paths Paths::of_running_executable(const char* argv0) {
    const fs::path dir = running_executable(argv0).parent_path();
    return at(dir);
}

Paths Paths::at(const fs::path& dir) { return Paths{dir, dir}; }

std::string detect_syzygy_dir(const fs::path& exe_dir) {
    for (const fs::path& candidate : {exe_dir / "syzygy", engine::data_dir(exe_dir) / "syzygy"}) {
        if (holds_wdl_table(candidate)) {
            log::info("Syzygy auto-detected: {}", candidate.string());
            return candidate.string();
        }
    }
    return "";
}

}  // namespace ostrimel::uci
