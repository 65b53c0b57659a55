/*
 * Opens a path, checks that the descriptor is a regular file, and gives its bytes either whole or
 * as a stream. InputFile::open and require_regular_file both go through open_regular, so their
 * refusals are alike. read_all and the stream share one descriptor and its offset: what the stream
 * has read ahead, up to 64 KB, is not seen by a later read_all.
 */
#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ostrimel {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

[[noreturn]] void refuse_kind(const std::filesystem::path& path, mode_t mode) {
    throw InputFileError(path, fmt::format("it is {}, not a regular file", kind_of(mode)), false);
}

[[noreturn]] void refuse_error(const std::filesystem::path& path, int error) {
    // A socket cannot be opened at all; say what it is rather than "No such
    // device or address".
    struct stat st {};
    if (error == ENXIO && ::stat(path.c_str(), &st) == 0) refuse_kind(path, st.st_mode);
    // ENOTDIR counts as missing too: a parent in the path is not a folder, so nothing of that name
    // can exist.
    throw InputFileError(path, std::strerror(error), error == ENOENT || error == ENOTDIR);
}

// A descriptor of the regular file at path, in blocking mode, and its size.
std::pair<int, std::uintmax_t> open_regular(const std::filesystem::path& path) {
    int fd = -1;
    do {
        // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one before the kind is checked.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) refuse_error(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        refuse_error(path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse_kind(path, st.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {fd, static_cast<std::uintmax_t>(st.st_size)};
}

}  // namespace

class InputFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), bytes_(1 << 16) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t got = 0;
        do {
            got = ::read(fd_, bytes_.data(), bytes_.size());
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return traits_type::eof();
        setg(bytes_.data(), bytes_.data(), bytes_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    std::vector<char> bytes_;
};

InputFile InputFile::open(const std::filesystem::path& path) {
    const auto [fd, size] = open_regular(path);
    return InputFile(path, fd, size);
}

InputFile::InputFile(std::filesystem::path path, int fd, std::uintmax_t size)
    : path_(std::move(path)), fd_(fd), size_(size) {}

// The descriptor left behind is -1, so the source's destructor closes nothing. An existing stream
// stays usable: its buffer lives on the heap and holds its own copy of the descriptor number.
InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      buffer_(std::move(other.buffer_)),
      stream_(std::move(other.stream_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        buffer_ = std::move(other.buffer_);
        stream_ = std::move(other.stream_);
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The stream goes before the buffer it points to. The file offset stays where reading left it,
// past characters the stream had buffered but not handed out.
int InputFile::release() {
    stream_.reset();
    buffer_.reset();
    return std::exchange(fd_, -1);
}

std::string InputFile::read_all(std::uintmax_t max_bytes) {
    const auto too_long = [&] {
        return InputFileError(path_, fmt::format("it holds more than {} bytes", max_bytes), false);
    };
    if (size_ > max_bytes) throw too_long();
    std::string bytes;
    // The size is a hint only: the file may have grown or shrunk since.
    bytes.reserve(static_cast<std::size_t>(size_));
    char chunk[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InputFileError(path_, std::strerror(errno), false);
        if (got == 0) return bytes;
        // Checked before appending, so the result never exceeds the limit, even when the file grew
        // after the open. With a limit of 100000 and 65536 bytes held, a read of 34464 is accepted
        // and one of 34465 throws.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) throw too_long();
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

std::istream& InputFile::stream() {
    // Built on the first call; later calls return the same stream, so its position carries on.
    if (!stream_) {
        buffer_ = std::make_unique<Buffer>(fd_);
        stream_ = std::make_unique<std::istream>(buffer_.get());
    }
    return *stream_;
}

void require_regular_file(const std::filesystem::path& path) { ::close(open_regular(path).first); }

std::string read_input_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    return InputFile::open(path).read_all(max_bytes);
}

}  // namespace ostrimel
