// Where the engine finds what ships beside its executable (the base
// directory): the analysis engine, the default personality's folder, and a
// personality folder's database. Kept apart from the personality's own
// layout so that the front end can find a personality without seeing how
// one is stored.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrimel::engine {

// The analysis engine's file beside the executable.
inline constexpr std::string_view ANALYSIS_ENGINE_FILE = "corvath.exe";

// The data directory under the base directory: the default personality's
// folder.
std::filesystem::path data_dir(const std::filesystem::path& base_dir);
// The database that makes a folder a personality.
std::filesystem::path personality_database(const std::filesystem::path& folder);
// The default personality's database under the base directory.
std::filesystem::path default_personality_database(const std::filesystem::path& base_dir);

}  // namespace ostrimel::engine
