/*
 * Locates what tests depend on outside their own code and gives them scratch directories and
 * whole-file access. Lookups of things a machine may lack return an empty optional, which lets a
 * test skip itself.
 */
#include "support/test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace ostrimel::testing {

namespace fs = std::filesystem;

fs::path source_dir() { return OSTRIMEL_SOURCE_DIR; }
fs::path build_dir() { return OSTRIMEL_BINARY_DIR; }

std::optional<fs::path> shared_data_dir() {
    const fs::path dir = source_dir() / ".." / "shared" / "data";
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return fs::weakly_canonical(dir);
    return std::nullopt;
}

std::optional<fs::path> shared_data(const std::string& relative) {
    const auto dir = shared_data_dir();
    if (!dir) return std::nullopt;
    const fs::path p = *dir / relative;
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
    return std::nullopt;
}

std::optional<fs::path> stockfish_path() {
    for (const char* candidate : {"/usr/games/stockfish", "/usr/local/games/stockfish", "/usr/bin/stockfish"}) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return fs::path(candidate);
    }
    return std::nullopt;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps parallel test programs apart and the counter separates directories
        // within one process. create_directory returns false for a name that already exists, so a
        // leftover directory is never adopted and another name is tried.
        const fs::path p =
            fs::temp_directory_path() / ("ostrimel-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace ostrimel::testing
