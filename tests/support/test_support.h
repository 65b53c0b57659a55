// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostrimel::testing {

// ../shared/data beside the repository, when present.
std::optional<std::filesystem::path> shared_data_dir();
// A file or folder below ../shared/data, when present.
std::optional<std::filesystem::path> shared_data(const std::string& relative);
// Debian's stockfish (the real analysis engine), when installed.
std::optional<std::filesystem::path> stockfish_path();
// The build tree (where build/ostrimel_uci and its siblings are).
std::filesystem::path build_dir();
std::filesystem::path source_dir();

// A fresh directory removed with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace ostrimel::testing

// Skips the current test with a visible reason when the shared data file is
// absent; otherwise binds `var` to its path.
#define OSTRIMEL_REQUIRE_SHARED(var, relative)                                                \
    const auto var##_opt = ::ostrimel::testing::shared_data(relative);                        \
    if (!var##_opt) GTEST_SKIP() << "shared data not present: ../shared/data/" << (relative); \
    const std::filesystem::path var = *var##_opt

#define OSTRIMEL_REQUIRE_STOCKFISH(var)                                              \
    const auto var##_opt = ::ostrimel::testing::stockfish_path();                    \
    if (!var##_opt) GTEST_SKIP() << "stockfish (the analysis engine) not installed"; \
    const std::filesystem::path var = *var##_opt
