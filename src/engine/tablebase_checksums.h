// Known-good checksums of Syzygy table files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrimel::engine {

// The published MD5 (lower-case hex) of a table file of the 3- and 4-man
// set, by file name ("KQvK.rtbw"); no value for any other file.
std::optional<std::string> published_md5(std::string_view file_name);

// An MD5 list as md5sum writes it and the table publishers ship it
// ("<digest>  <file name>" a line), by file name; unreadable lines are
// skipped, a missing file gives an empty list.
std::map<std::string, std::string> read_md5_list(const std::filesystem::path& path);

}  // namespace ostrimel::engine
