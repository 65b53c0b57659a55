/*
 * Replaces a file in one step instead of writing into it. OutputFile creates a hidden sibling of
 * the target, the caller fills it through stream(), and commit() closes it and renames it over the
 * target. The destructor deletes the sibling unless commit() reached its end. Nothing here calls
 * refuse_input_as_output(), so a caller must do that before its writes.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace ostrimel {

namespace fs = std::filesystem;

void refuse_input_as_output(const fs::path& output, const std::vector<fs::path>& inputs) {
    struct stat out {};
    // The entry itself: a link there is replaced, not written through.
    if (::lstat(output.c_str(), &out) != 0) return;
    for (const fs::path& input : inputs) {
        struct stat in {};
        // stat() follows links, unlike the lstat() above, so an input given as a link is compared
        // by the file it points at.
        if (input.empty() || ::stat(input.c_str(), &in) != 0) continue;
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw OutputFileError(fmt::format("the output {} is the input {}: it would be written over",
                                              output.string(), input.string()));
    }
}

OutputFile::OutputFile(fs::path target) : target_(std::move(target)) {
    static std::atomic<unsigned> counter{0};
    const fs::path parent = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    // A file being replaced keeps its mode; a new one gets the umask's.
    struct stat old {};
    const bool keep_mode = ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary_ = parent / fmt::format(".{}.{}-{}.partial", target_.filename().string(), ::getpid(), counter++);
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try with the next counter value; a missing
        // directory would fail every time.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw OutputFileError(
            fmt::format("cannot write {}: cannot create a file beside it: {}", target_.string(), std::strerror(errno)));
    // The mask drops the file type bits: 0100644 becomes 0644.
    if (keep_mode) ::fchmod(fd, old.st_mode & 07777);
    ::close(fd);
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        throw OutputFileError(fmt::format("cannot write {}", target_.string()));
    }
}

OutputFile::~OutputFile() {
    if (committed_) return;
    out_.close();
    std::error_code ec;
    fs::remove(temporary_, ec);
}

void OutputFile::commit() {
    // Closing flushes the buffer, so a late write error shows in the stream state before the
    // rename can replace the old file.
    out_.close();
    if (!out_)
        throw OutputFileError(fmt::format("cannot write {}: a write failed (is the disk full?)", target_.string()));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw OutputFileError(fmt::format("cannot write {}: {}", target_.string(), std::strerror(errno)));
    committed_ = true;
}

void write_output_file(const fs::path& path, std::string_view bytes) {
    OutputFile file(path);
    file.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.commit();
}

}  // namespace ostrimel
