/*
 * Builds the list of selectable databases and looks names up in it. find_personalities enters the
 * default first, then the folders in sorted order, testing each name with find_choice against the
 * entries so far. Names therefore stay unique without regard to case, and an earlier entry beats a
 * later one.
 */
#include "uci/personalities.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "engine/personality.h"
#include "platform/log.h"

namespace ostrimel::uci {

namespace fs = std::filesystem;

namespace {

// Passing both ends makes names of different length unequal instead of reading past the shorter
// one.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool has_blank(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// The name the default personality goes by: its player's, when the
// Personality option can offer it.
std::string default_name(const fs::path& database) {
    const auto player = engine::describe_personality(database, {.player = true}).player;
    if (player && !player->empty() && !has_blank(*player)) return *player;
    return "default";
}

std::vector<fs::path> personality_folders(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code error;
    if (!fs::is_directory(root, error)) return folders;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's own error, so that an entry that cannot be examined is
        // skipped without ending the scan.
        std::error_code file_error;
        if (it->is_directory(file_error) && fs::is_regular_file(engine::personality_database(it->path()), file_error))
            folders.push_back(it->path());
    }
    // Directory iteration has no defined order. Sorting also settles which of two folders
    // differing only in case is offered: "Anna" comes before "anna" and takes the name.
    std::sort(folders.begin(), folders.end());
    return folders;
}

}  // namespace

std::vector<PersonalityChoice> find_personalities(const Paths& paths) {
    // Entered without a check that its file exists, so the list is never empty.
    std::vector<PersonalityChoice> choices{{default_name(paths.database()), paths.database()}};
    for (const fs::path& folder : personality_folders(paths.base_dir / PERSONALITIES_DIR)) {
        const std::string name = folder.filename().string();
        if (has_blank(name)) {
            log::warning("Personality folder '{}' left out: a name with blanks cannot be offered", name);
        } else if (find_choice(choices, name)) {
            log::warning("Personality folder '{}' left out: that name is taken", name);
        } else {
            choices.push_back({name, engine::personality_database(folder)});
        }
    }
    return choices;
}

std::optional<PersonalityChoice> find_choice(const std::vector<PersonalityChoice>& choices, std::string_view name) {
    const auto it = std::find_if(choices.begin(), choices.end(),
                                 [&](const PersonalityChoice& c) { return same_name(c.name, name); });
    if (it == choices.end()) return std::nullopt;
    // A copy, so it stays valid when the list is rebuilt.
    return *it;
}

}  // namespace ostrimel::uci
