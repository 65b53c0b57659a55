// The data builder's output folder, replaced whole or not at all.
//
// A personality's files only make sense together (the book beside the
// database it was learned with), and an engine may load the folder at any
// moment. So the new files are written into a staging folder beside the
// target, the target's other entries (its README, a tablebase folder) are
// linked in, and the staging folder then takes the target's place in one
// rename. A run that fails or is killed before that leaves the target as it
// was, and at worst a staging folder ".<name>.partial-XXXXXX" beside it.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace ostrimel::learn {

// Throws std::runtime_error naming the folder when a personality could not
// be written there (a parent that is no folder, a folder this process may
// not write, a target that is a file), so that a run fails before any work
// rather than after. Creates the missing parent folders.
void check_output_folder(const std::filesystem::path& target);

class StagedFolder {
public:
    // Creates the staging folder beside `target` (a link to a folder stands
    // for the folder it points at).
    explicit StagedFolder(const std::filesystem::path& target);
    // Removes the staging folder unless it was committed.
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    // Where the new files go.
    const std::filesystem::path& path() const { return staging_; }

    // Links (or, across file systems, copies) every entry of the old target
    // whose name is not in `replaced` into the staging folder, then puts
    // the staging folder in the target's place and removes the old one.
    void commit(const std::set<std::string>& replaced);

private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

}  // namespace ostrimel::learn
