// MD5 of a file, for comparing downloaded data files with the checksums
// their publishers give (Syzygy tables are published with MD5 lists). Not
// for anything where an attacker chooses the bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrimel {

// The 32 lower-case hex digits of the MD5 of the bytes.
std::string md5_hex(std::string_view bytes);
// The same for a file's contents, read in pieces; throws std::runtime_error
// when the file cannot be read.
std::string md5_file_hex(const std::filesystem::path& path);

}  // namespace ostrimel
