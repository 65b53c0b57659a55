#include "learn/output_folder.h"

#include <fcntl.h>
#include <stdio.h>   // renameat2
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"

namespace ostrimel::learn {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& folder, std::string_view what, int error) {
    throw std::runtime_error(
        fmt::format("cannot write the personality to {}: {}: {}", folder.string(), what, std::strerror(error)));
}

fs::path resolved(const fs::path& target) {
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path real = fs::canonical(target, ec);
        if (!ec) return real;
    }
    return fs::absolute(target).lexically_normal();
}

fs::path parent_of(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Entries below `from` appear below `to` as hard links: no bytes copied, so
// a folder of tablebases is carried over at no cost. A file system without
// links gets copies.
void link_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(from))) {
        fs::create_directory(to, from);
        for (const auto& entry : fs::directory_iterator(from)) link_tree(entry.path(), to / entry.path().filename());
        return;
    }
    if (fs::is_regular_file(fs::symlink_status(from))) {
        fs::create_hard_link(from, to, ec);
        if (!ec) return;
    }
    fs::copy(from, to, fs::copy_options::copy_symlinks);
}

// The process's umask, read without changing it (umask(2) can only set it,
// and setting it even for a moment would touch files other threads make).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

// mkdtemp makes the folder 0700, and the folder becomes the personality: an
// engine run by another user could then not read it. An existing folder
// keeps its mode; a new one gets the umask's, as mkdir(1) would give it.
bool give_mode(const fs::path& staging, const fs::path& target) {
    struct stat st {};
    const mode_t mode =
        ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : (0777 & ~current_umask());
    return ::chmod(staging.c_str(), mode) == 0;
}

}  // namespace

void check_output_folder(const fs::path& target) {
    const fs::path real = resolved(target);
    std::error_code ec;
    fs::create_directories(parent_of(real), ec);
    if (ec) fail(target, "cannot create its parent folder", ec.value());
    if (fs::exists(real, ec) && !fs::is_directory(real, ec)) fail(target, "it is not a folder", ENOTDIR);
    StagedFolder probe(target);  // made and removed: the folder beside it may be written
}

StagedFolder::StagedFolder(const fs::path& target) : target_(resolved(target)) {
    std::string pattern =
        (parent_of(target_) / fmt::format(".{}.partial-XXXXXX", target_.filename().string())).string();
    if (::mkdtemp(pattern.data()) == nullptr) fail(target, "cannot create a folder beside it", errno);
    staging_ = pattern;
    if (!give_mode(staging_, target_)) {
        const int error = errno;
        std::error_code ec;
        fs::remove(staging_, ec);
        fail(target, "cannot set the mode of the folder beside it", error);
    }
}

StagedFolder::~StagedFolder() {
    if (committed_) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
    if (ec) log::warning("Could not remove the staging folder {}: {}", staging_.string(), ec.message());
}

void StagedFolder::commit(const std::set<std::string>& replaced) {
    std::error_code ec;
    if (!fs::exists(target_, ec)) {
        fs::rename(staging_, target_);
        committed_ = true;
        return;
    }
    for (const auto& entry : fs::directory_iterator(target_))
        if (!replaced.contains(entry.path().filename().string()))
            link_tree(entry.path(), staging_ / entry.path().filename());
    // One atomic swap: at every moment the target is either the old folder
    // or the new one. The old one is then at the staging path.
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) fail(target_, "cannot put the new folder in its place", errno);
        // A file system without the swap: the old folder steps aside first.
        const fs::path old = fmt::format("{}.old", staging_.string());
        fs::rename(target_, old);
        fs::rename(staging_, target_);
        fs::rename(old, staging_);
    }
    committed_ = true;
    fs::remove_all(staging_, ec);
    if (ec) log::warning("Could not remove the old personality at {}: {}", staging_.string(), ec.message());
}

}  // namespace ostrimel::learn
