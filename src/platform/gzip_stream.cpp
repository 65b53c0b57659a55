/*
 * Feeds an istream from zlib: whenever the reader has used up its characters, underflow
 * decompresses the next block of up to 64 KB and makes it the get area. A failure reaches the
 * reader as an ordinary end of input, with zlib's message kept in the buffer, so error() is worth
 * asking only after the stream has ended.
 */
#include "platform/gzip_stream.h"

#include <array>
#include <stdexcept>

#include <zlib.h>

namespace ostrimel {

class GzipInput::Buffer : public std::streambuf {
public:
    explicit Buffer(const std::filesystem::path& path) : file_(gzopen(path.c_str(), "rb")) {
        if (!file_) throw std::runtime_error("cannot open " + path.string());
        // zlib's default of 8 KB makes many small reads of a large file.
        gzbuffer(file_, 1 << 17);
    }
    ~Buffer() override { gzclose(file_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const std::string& error() const { return error_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // Once an error is recorded the end is final: later calls do not go back to zlib.
        if (!error_.empty()) return traits_type::eof();
        const int read = gzread(file_, data_.data(), static_cast<unsigned>(data_.size()));
        if (read < 0) {
            int code = 0;
            const char* message = gzerror(file_, &code);
            error_ = message && *message ? message : "unreadable compressed data";
            return traits_type::eof();
        }
        if (read == 0) {
            // A stream cut short ends without a read error on some zlib
            // versions; gzerror still says so.
            int code = Z_OK;
            const char* message = gzerror(file_, &code);
            if (code != Z_OK && code != Z_STREAM_END) error_ = message && *message ? message : "truncated";
            return traits_type::eof();
        }
        setg(data_.data(), data_.data(), data_.data() + read);
        return traits_type::to_int_type(*gptr());
    }

private:
    gzFile file_;
    std::array<char, 1 << 16> data_{};
    std::string error_;
};

GzipInput::GzipInput(const std::filesystem::path& path)
    : std::istream(nullptr), buffer_(std::make_unique<Buffer>(path)) {
    // The istream base is built before buffer_ exists, so it starts with a null buffer, which sets
    // badbit; rdbuf attaches the real one and clears that state.
    rdbuf(buffer_.get());
}

GzipInput::~GzipInput() = default;

const std::string& GzipInput::error() const { return buffer_->error(); }

}  // namespace ostrimel
