// The one way a file named from outside (a personality's files, a user's
// PGN, a cache, a model, a tablebase's sums) is opened for reading.
//
// A FIFO in a data file's place blocks an ordinary open until some writer
// comes, which may be never: the engine then answers neither `uci` nor
// `isready`. A character device (/dev/zero) reads without end, a folder not
// at all. So only a regular file is read, and the open never waits: it is
// made without blocking, the descriptor is checked with fstat, and only a
// regular file is handed on (in blocking mode again).
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace ostrimel {

// Names the file and what is wrong with it ("cannot read X: it is a FIFO,
// not a regular file").
class InputFileError : public std::runtime_error {
public:
    InputFileError(const std::filesystem::path& path, const std::string& reason, bool missing)
        : std::runtime_error("cannot read " + path.string() + ": " + reason), reason_(reason), missing_(missing) {}
    // What is wrong, without the file's name: "it is a FIFO, not a regular file".
    const std::string& reason() const { return reason_; }
    // There is nothing of that name (as opposed to something that is no
    // regular file, or a file that cannot be read).
    bool missing() const { return missing_; }

private:
    std::string reason_;
    bool missing_;
};

// A regular file open for reading. Move-only; closes the file.
class InputFile {
public:
    // Throws InputFileError when the path names no regular file or it
    // cannot be opened. Never blocks.
    static InputFile open(const std::filesystem::path& path);

    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) noexcept;
    ~InputFile();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // The size when it was opened.
    std::uintmax_t size() const { return size_; }
    // The descriptor, now the caller's to close.
    int release();

    // Everything from the current offset; InputFileError when the file
    // holds more than max_bytes or a read fails.
    std::string read_all(std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());
    // A buffered stream over the file, from the current offset; valid while
    // this object lives.
    std::istream& stream();

private:
    class Buffer;
    InputFile(std::filesystem::path path, int fd, std::uintmax_t size);

    std::filesystem::path path_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::istream> stream_;
};

// For a library that opens the file by its name (SQLite, libtorch): throws
// InputFileError unless the path names a regular file, found out without
// blocking. A file swapped for a FIFO between this check and the library's
// own open is not caught; everything else is.
void require_regular_file(const std::filesystem::path& path);

// The whole file (see InputFile::read_all).
std::string read_input_file(const std::filesystem::path& path,
                            std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

}  // namespace ostrimel
