// How a tool writes a file it was told to write (-o, --json, --pgn-out).
//
// A tool's output named like one of its inputs (the report's page given the
// path of its cache) used to be written over that input, which was then
// lost. A link in the output's place was followed, so whatever it pointed
// at was overwritten. And a run stopped half-way left half a file where the
// previous whole one had been. So: an output that is one of the inputs is
// refused before any work, and the bytes go to a temporary file beside the
// target that is then renamed into its place. The rename replaces a link
// itself, never the file it points at; the target is the old file or the
// new one at every moment.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrimel {

class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws OutputFileError when `output` is one of `inputs` (the same file by
// whatever path or hard link; a link at `output` counts as the link, which
// the write replaces). Inputs that do not exist are passed over.
void refuse_input_as_output(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// A file written whole or not at all: a stream over a temporary file beside
// the target, put in the target's place by commit(). Without commit (an
// exception, an early return) the temporary file is removed and the target
// stays as it was. The new file's mode comes from the umask, as for a file
// made by open(2).
class OutputFile {
public:
    // Throws OutputFileError when the temporary file cannot be made.
    explicit OutputFile(std::filesystem::path target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return out_; }
    const std::filesystem::path& target() const { return target_; }
    // Flushes and renames; throws OutputFileError naming the target when a
    // write failed (a full disk) or the rename did.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream out_;
    bool committed_ = false;
};

// The bytes as the whole of the file at `path` (see OutputFile).
void write_output_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ostrimel
