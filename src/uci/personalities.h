// The personalities a user can choose from: the default one in data/ and
// every folder under personalities/ beside the executable that holds a
// personality database, so that one a user learns into that folder is
// offered without any other step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uci/paths.h"

namespace ostrimel::uci {

inline constexpr std::string_view PERSONALITIES_DIR = "personalities";

struct PersonalityChoice {
    std::string name;                // as the Personality option shows it
    std::filesystem::path database;  // its ostrimel.db
};

// The default personality first, named after its player when its database
// says who that is; then the folders of personalities/ by name. A folder
// whose name has blanks (a UCI combo value cannot hold them) or repeats an
// earlier name is left out with a warning.
std::vector<PersonalityChoice> find_personalities(const Paths& paths);

// The choice of that name, compared without case.
std::optional<PersonalityChoice> find_choice(const std::vector<PersonalityChoice>& choices, std::string_view name);

}  // namespace ostrimel::uci
