/*
 * Joins file names from knowledge::layout onto a given folder, without touching the disk, so a
 * returned path need not exist.
 */
#include "engine/running_layout.h"

#include "knowledge/personality_layout.h"

namespace ostrimel::engine {

namespace fs = std::filesystem;

fs::path data_dir(const fs::path& base_dir) { return base_dir / knowledge::layout::DATA_DIR; }

fs::path personality_database(const fs::path& folder) { return folder / knowledge::layout::DATABASE_FILE; }

fs::path default_personality_database(const fs::path& base_dir) { return personality_database(data_dir(base_dir)); }

}  // namespace ostrimel::engine
