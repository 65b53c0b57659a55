// Reading a PGN file that may be gzip-compressed: an input stream over
// zlib's reader, which passes a plain file through unchanged, so that one
// reader serves ../shared/data/pgn/corpus/*.pgn.gz and the masters' *.pgn.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace ostrimel {

// A damaged or truncated gzip stream ends the input early; error() then
// says why (zlib's own words), so that a reader can tell the end of a file
// from a broken one.
class GzipInput : public std::istream {
public:
    // Throws std::runtime_error for a file that cannot be opened.
    explicit GzipInput(const std::filesystem::path& path);
    ~GzipInput() override;
    GzipInput(const GzipInput&) = delete;
    GzipInput& operator=(const GzipInput&) = delete;

    // Empty while the stream is sound.
    const std::string& error() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace ostrimel
