/*
 * Reads and writes NumPy arrays, alone as NPY bytes or gathered in a ZIP archive. Reading goes
 * from the archive to the bytes of its members, then through the header parser to an Array whose
 * data length has been checked against its shape and dtype; the decoders turn such an array into a
 * vector of integers and rely on that check. Writing runs the other way: a header is formatted and
 * padded, the raw values follow, and the members are stored in an archive. Failures found here are
 * thrown as NpzError, with the file or member named where it is known.
 */
#include "platform/npz.h"

#include <zip.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/input_file.h"

namespace ostrimel::npy {

namespace {

// Six bytes long, which fixes the offsets parse_npy_header uses: the version at 6 and 7, the
// header length from 8.
constexpr std::string_view MAGIC = "\x93NUMPY";
// The writer pads the header so that the array data starts at a multiple of this.
constexpr std::size_t HEADER_ALIGNMENT = 64;

// --- The header's Python dict literal -----------------------------------------

// A tiny reader of the literal numpy writes: a dict with text keys whose
// values are texts, True/False or tuples of whole numbers.
class LiteralReader {
public:
    // Both texts are kept as views, so what they point at must outlive the reader.
    LiteralReader(std::string_view text, std::string_view what) : text_(text), what_(what) {}

    // Accepts the keys in any order and lets a repeated key replace the earlier value. The
    // optionals record which keys were seen, so a missing one is told apart from an empty shape.
    Header read_header() {
        std::optional<std::string> descr;
        std::optional<bool> fortran;
        std::optional<std::vector<std::uint64_t>> shape;
        expect('{');
        while (true) {
            skip_blanks();
            if (peek() == '}') break;
            const std::string key = read_text();
            expect(':');
            if (key == "descr") {
                descr = read_text();
            } else if (key == "fortran_order") {
                fortran = read_bool();
            } else if (key == "shape") {
                shape = read_tuple();
            } else {
                fail(fmt::format("unexpected key '{}'", key));
            }
            skip_blanks();
            if (peek() == ',') {
                // Going back to the top after a comma allows one before the closing brace, which
                // format_npy_header itself writes.
                ++pos_;
                continue;
            }
            skip_blanks();
            if (peek() != '}') fail("expected ',' or '}'");
        }
        ++pos_;
        // The padding and the newline that end a header are blanks too, so they pass; anything
        // else after the dict is refused.
        skip_blanks();
        if (pos_ != text_.size()) fail("text after the closing '}'");
        if (!descr || !fortran || !shape) fail("'descr', 'fortran_order' and 'shape' are all required");
        Header header;
        try {
            // parse_descr does not know which array it works for, so its message gets the name put
            // in front here.
            header.dtype = parse_descr(*descr);
        } catch (const NpzError& e) {
            throw NpzError(fmt::format("{}: {}", what_, e.what()));
        }
        header.fortran_order = *fortran;
        header.shape = std::move(*shape);
        return header;
    }

private:
    // The offset reported counts from the start of the dict text, not from the start of the NPY
    // data.
    [[noreturn]] void fail(std::string_view why) const {
        throw NpzError(fmt::format("{}: bad NPY header ({} at offset {})", what_, why, pos_));
    }
    // Gives '\0' at the end of the text, which matches none of the characters the callers look
    // for, so they need no bounds check of their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t')) ++pos_;
    }
    void expect(char c) {
        skip_blanks();
        if (peek() != c) fail(fmt::format("expected '{}'", c));
        ++pos_;
    }
    std::string read_text() {
        skip_blanks();
        const char quote = peek();
        if (quote != '\'' && quote != '"') fail("expected a quoted text");
        const std::size_t end = text_.find(quote, pos_ + 1);
        if (end == std::string_view::npos) fail("unterminated text");
        std::string value(text_.substr(pos_ + 1, end - pos_ - 1));
        // The search for the closing quote ignores backslashes, so an escaped quote would end the
        // text too early. Such a text then holds the backslash and is refused here instead of
        // being misread.
        if (value.find('\\') != std::string::npos) fail("escapes are not supported");
        pos_ = end + 1;
        return value;
    }
    bool read_bool() {
        skip_blanks();
        for (const auto& [word, value] : {std::pair{std::string_view("True"), true}, {"False", false}}) {
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return value;
            }
        }
        fail("expected True or False");
    }
    std::uint64_t read_whole_number() {
        skip_blanks();
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so
            // far, a next digit of 5 gives the largest 64-bit value and passes, while a 6 is
            // refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fail("dimension too large");
            value = value * 10 + digit;
            ++pos_;
        }
        if (pos_ == start) fail("expected a whole number");
        if (peek() == 'L') ++pos_;  // written by Python 2
        return value;
    }
    // "()" gives no dimensions, the shape of a single scalar, and "(3,)" gives one. "(3)" is
    // accepted as one dimension as well, although in Python it is not a tuple.
    std::vector<std::uint64_t> read_tuple() {
        expect('(');
        std::vector<std::uint64_t> values;
        while (true) {
            skip_blanks();
            if (peek() == ')') break;
            values.push_back(read_whole_number());
            skip_blanks();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ')') fail("expected ',' or ')'");
        }
        ++pos_;
        return values;
    }

    std::string_view text_;
    std::string_view what_;
    std::size_t pos_ = 0;
};

// Works down from the highest byte, so the first byte ends up lowest: 0x76 0x00 gives 118. The
// caller must have checked that the bytes are there, and the width may be at most 4 to fit the
// result.
std::uint32_t read_le(std::string_view bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

// Must run before a decoder reads shape[0], which does not exist for a scalar.
void require_one_dimension(const Array& array, std::string_view what) {
    if (array.header.shape.size() != 1)
        throw NpzError(fmt::format("{}: expected a one-dimensional array, shape has {} dimensions", what,
                                   array.header.shape.size()));
}

// Element i as an unsigned value of the array's width, in host order.
std::uint64_t raw_element(const Array& array, std::size_t i) {
    // No bounds are checked: i must be below the element count and the width at most 8 bytes, or
    // the high bytes would be shifted out.
    const auto size = static_cast<std::size_t>(array.header.dtype.itemsize);
    const char* p = array.data.data() + i * size;
    const bool big = array.header.dtype.byte_order == '>';
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < size; ++b) {
        // Takes the most significant byte first in either order. The bytes 01 02 give 258 when
        // big-endian and 513 otherwise; for one-byte elements the order makes no difference.
        const std::size_t at = big ? b : size - 1 - b;
        value = (value << 8) | static_cast<unsigned char>(p[at]);
    }
    return value;
}

// --- ZIP handles ---------------------------------------------------------------

struct ZipCloser {
    // Discards instead of closing, so an archive being written is dropped without changes when an
    // exception unwinds. For one that was only read it just frees the handle.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string zip_open_error(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini, since the text belongs to the error object.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

ZipHandle open_zip(const std::filesystem::path& path, int flags) {
    // When opening fails there is no archive to ask for the reason, so libzip hands back a code.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    if (archive == nullptr) throw NpzError(fmt::format("{}: {}", path.string(), zip_open_error(code)));
    return ZipHandle(archive);
}

// Read from a descriptor that is known to be a regular file: libzip's own
// open of a FIFO would wait for a writer.
ZipHandle open_zip_for_reading(const std::filesystem::path& path) {
    int fd = -1;
    try {
        // release() hands the descriptor over to this function, which must close it unless libzip
        // takes it.
        fd = InputFile::open(path).release();
    } catch (const InputFileError& e) {
        throw NpzError(e.what());
    }
    int code = 0;
    // ZIP_CHECKCONS makes libzip apply stricter consistency checks and refuse an archive that
    // fails them.
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        ::close(fd);  // the archive owns it only once opened
        throw NpzError(fmt::format("{}: {}", path.string(), zip_open_error(code)));
    }
    return ZipHandle(archive);
}

std::string read_member(zip_t* archive, zip_uint64_t index, const std::string& name,
                        const std::filesystem::path& path) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks which fields it could fill in; without the size flag stat.size would mean
    // nothing.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        throw NpzError(fmt::format("{}: member {}: {}", path.string(), name, zip_strerror(archive)));
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) throw NpzError(fmt::format("{}: member {}: {}", path.string(), name, zip_strerror(archive)));
    std::string bytes(stat.size, '\0');
    std::size_t filled = 0;
    while (true) {
        // One byte of room beyond the stated size catches members longer than stated.
        char probe = 0;
        // For a member stated as 5 bytes, reads go into the string until 5 have come, then one
        // more goes to the probe. If that returns 0 the member ends where it should; if it returns
        // a byte, the member is too long.
        char* into = filled < bytes.size() ? bytes.data() + filled : &probe;
        const zip_uint64_t room = filled < bytes.size() ? bytes.size() - filled : 1;
        const zip_int64_t got = zip_fread(file.get(), into, room);
        if (got < 0)
            throw NpzError(fmt::format("{}: member {}: {}", path.string(), name, zip_file_strerror(file.get())));
        if (got == 0) break;
        if (filled >= bytes.size())
            throw NpzError(fmt::format("{}: member {} is longer than its directory entry says", path.string(), name));
        filled += static_cast<std::size_t>(got);
    }
    // The data ended early, so the rest of the string still holds the zeros it was created with.
    if (filled != bytes.size())
        throw NpzError(
            fmt::format("{}: member {} is truncated ({} of {} bytes)", path.string(), name, filled, bytes.size()));
    return bytes;
}

}  // namespace

// --- DType and Header ------------------------------------------------------------

std::string DType::descr() const { return fmt::format("{}{}{}", byte_order, kind, itemsize); }

// Splits a text such as "<u8" into byte order, kind and item size. A text without an order
// character keeps the order DType starts with.
DType parse_descr(std::string_view descr) {
    DType dtype;
    std::string_view rest = descr;
    if (!rest.empty() && (rest[0] == '<' || rest[0] == '>' || rest[0] == '|' || rest[0] == '=')) {
        dtype.byte_order = rest[0];
        rest.remove_prefix(1);
    }
    // "Native" is resolved to the host's order at once, so later code only has to compare with '<'
    // and '>'.
    if (dtype.byte_order == '=') dtype.byte_order = std::endian::native == std::endian::little ? '<' : '>';
    if (rest.size() < 2 || std::string_view("biufc").find(rest[0]) == std::string_view::npos)
        throw NpzError(fmt::format("unsupported dtype '{}'", descr));
    dtype.kind = rest[0];
    rest.remove_prefix(1);
    int size = 0;
    for (const char c : rest) {
        // The limit is tested before each further digit, so size stays at 10009 or less and cannot
        // overflow however many digits follow.
        if (!std::isdigit(static_cast<unsigned char>(c)) || size > 1000)
            throw NpzError(fmt::format("unsupported dtype '{}'", descr));
        size = size * 10 + (c - '0');
    }
    // Also refuses zero, which parse_npy depends on because it divides by the item size.
    if (size != 1 && size != 2 && size != 4 && size != 8 && size != 16)
        throw NpzError(fmt::format("unsupported dtype '{}'", descr));
    dtype.itemsize = size;
    // '|' means that no order applies, which can only hold for single bytes: "|u1" passes and
    // "|u8" does not.
    if (size > 1 && dtype.byte_order == '|') throw NpzError(fmt::format("dtype '{}' lacks a byte order", descr));
    return dtype;
}

std::uint64_t Header::element_count() const {
    // Starting at 1 gives a scalar, whose shape is empty, its one element.
    std::uint64_t count = 1;
    for (const std::uint64_t dim : shape) {
        // The zero test guards the division; a dimension of zero simply makes the count zero.
        if (dim != 0 && count > std::numeric_limits<std::uint64_t>::max() / dim)
            throw NpzError("array shape is too large");
        count *= dim;
    }
    return count;
}

// Returns the header and the offset at which the array data begins. It does not look at the data
// itself, so a caller may pass only the front of a file.
std::pair<Header, std::size_t> parse_npy_header(std::string_view bytes, std::string_view what) {
    if (bytes.size() < MAGIC.size() + 2 || bytes.substr(0, MAGIC.size()) != MAGIC)
        throw NpzError(fmt::format("{}: not an NPY file (bad magic)", what));
    const int major = static_cast<unsigned char>(bytes[6]);
    if (major < 1 || major > 3)
        throw NpzError(
            fmt::format("{}: unsupported NPY version {}.{}", what, major, static_cast<unsigned char>(bytes[7])));
    // Version 1 stores the header length in two bytes, versions 2 and 3 in four, so the dict
    // starts at offset 10 or 12.
    const int width = major == 1 ? 2 : 4;
    const std::size_t prefix = 8 + static_cast<std::size_t>(width);
    if (bytes.size() < prefix) throw NpzError(fmt::format("{}: truncated NPY header", what));
    const std::size_t length = read_le(bytes, 8, width);
    // Written as a subtraction, which cannot go below zero after the check above, so that a large
    // length cannot overflow a sum.
    if (bytes.size() - prefix < length) throw NpzError(fmt::format("{}: truncated NPY header", what));
    LiteralReader reader(bytes.substr(prefix, length), what);
    return {reader.read_header(), prefix + length};
}

// The data must match the header exactly, neither shorter nor longer. The decoders index by the
// shape alone and count on this.
Array parse_npy(std::string_view bytes, std::string_view what) {
    auto [header, offset] = parse_npy_header(bytes, what);
    std::uint64_t count = 0;
    try {
        count = header.element_count();
    } catch (const NpzError& e) {
        throw NpzError(fmt::format("{}: {}", what, e.what()));
    }
    const auto itemsize = static_cast<std::uint64_t>(header.dtype.itemsize);
    // The element count may fit 64 bits while the byte count does not, so the product needs its
    // own check.
    if (count > std::numeric_limits<std::uint64_t>::max() / itemsize)
        throw NpzError(fmt::format("{}: array shape is too large", what));
    const std::uint64_t expected = count * itemsize;
    const std::size_t present = bytes.size() - offset;
    if (present != expected)
        throw NpzError(fmt::format("{}: {} ({} bytes of data for {} elements of {} bytes)", what,
                                   present < expected ? "truncated data" : "data longer than the header says", present,
                                   count, itemsize));
    return Array{std::move(header), std::string(bytes.substr(offset))};
}

// --- Writing ---------------------------------------------------------------------

std::string format_npy_header(const Header& header) {
    std::string shape;
    // Leaves a trailing ", " after the last number, which the next two lines trim; for a scalar
    // there is nothing to trim.
    for (const std::uint64_t dim : header.shape) shape += fmt::format("{}, ", dim);
    if (header.shape.size() > 1) shape.resize(shape.size() - 2);   // "(3, 4)"
    if (header.shape.size() == 1) shape.resize(shape.size() - 1);  // "(3,)"
    std::string dict = fmt::format("{{'descr': '{}', 'fortran_order': {}, 'shape': ({}), }}", header.dtype.descr(),
                                   header.fortran_order ? "True" : "False", shape);
    // Magic, version, length field, dict and final newline. For '<u8' and shape (3,) the dict has
    // 57 characters, making 68 in all, so 60 spaces bring the total to 128.
    const std::size_t unpadded = MAGIC.size() + 2 + 2 + dict.size() + 1;
    dict.append((HEADER_ALIGNMENT - unpadded % HEADER_ALIGNMENT) % HEADER_ALIGNMENT, ' ');
    dict += '\n';
    // Version 1 has only two bytes for the length, and that length includes the padding and the
    // newline.
    if (dict.size() > 0xFFFF) throw NpzError("NPY header too long");
    std::string out(MAGIC);
    out += '\x01';
    // Appended as a character: a string literal here would end at its own zero and add nothing.
    out += '\x00';
    out += static_cast<char>(dict.size() & 0xFF);
    out += static_cast<char>(dict.size() >> 8);
    out += dict;
    return out;
}

// Nothing compares the data with the header, so the caller must pass exactly the bytes its shape
// and dtype call for; parse_npy would refuse the result otherwise.
std::string write_npy(const Header& header, std::string_view data) {
    return format_npy_header(header) + std::string(data);
}

namespace {
// Copies the values as they lie in memory, so T and dtype must describe the same element.
template <class T>
std::string write_one_dimension(std::span<const T> values, DType dtype) {
    static_assert(std::endian::native == std::endian::little, "the writer stores host order as little-endian");
    Header header{dtype, false, {values.size()}};
    return write_npy(header, std::string_view(reinterpret_cast<const char*>(values.data()), values.size_bytes()));
}
}  // namespace

std::string write_npy_u64(std::span<const std::uint64_t> values) { return write_one_dimension(values, {'<', 'u', 8}); }
// Single bytes have no order, hence '|' where the wider types state '<'.
std::string write_npy_u8(std::span<const std::uint8_t> values) { return write_one_dimension(values, {'|', 'u', 1}); }
std::string write_npy_i64(std::span<const std::int64_t> values) { return write_one_dimension(values, {'<', 'i', 8}); }

// --- Decoding --------------------------------------------------------------------

std::vector<std::uint64_t> to_u64_le(const Array& array, std::string_view what) {
    require_one_dimension(array, what);
    // An exact match is required: big-endian or signed 64-bit arrays are refused, not converted.
    if (array.header.dtype != DType{'<', 'u', 8})
        throw NpzError(fmt::format("{}: expected dtype '<u8' (unsigned 64-bit, little-endian), found '{}'", what,
                                   array.header.dtype.descr()));
    std::vector<std::uint64_t> values(array.header.shape[0]);
    if constexpr (std::endian::native == std::endian::little) {
        // An empty vector or string may have no usable pointer, and memcpy requires valid ones
        // even for zero bytes.
        if (!values.empty()) std::memcpy(values.data(), array.data.data(), values.size() * sizeof(std::uint64_t));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = raw_element(array, i);
    }
    return values;
}

// Widens integers of up to 64 bits in either byte order. A value that does not fit is an error,
// never wrapped.
std::vector<std::int64_t> to_int64(const Array& array, std::string_view what) {
    require_one_dimension(array, what);
    const DType& dtype = array.header.dtype;
    if (!dtype.is_integer() || dtype.itemsize > 8)
        throw NpzError(fmt::format("{}: expected an integer dtype, found '{}'", what, dtype.descr()));
    const int bits = dtype.itemsize * 8;
    std::vector<std::int64_t> values(array.header.shape[0]);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t raw = raw_element(array, i);
        if (dtype.kind == 'u') {
            // Only an unsigned 64-bit element can get here with such a value, 2^63 or above.
            if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw NpzError(fmt::format("{}: element {} does not fit a signed 64-bit integer", what, i));
            values[i] = static_cast<std::int64_t>(raw);
        } else if (bits == 64) {
            // The bits already are the signed value. The formula below would overflow at this
            // width: for -1 it would subtract the lowest 64-bit integer from the highest.
            values[i] = static_cast<std::int64_t>(raw);
        } else {
            // Extends the sign by flipping the top bit and subtracting its weight. In 8 bits, 0xFF
            // becomes 0x7F, and 127 - 128 is -1; 0x05 becomes 0x85, and 133 - 128 is 5.
            const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
            values[i] = static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
        }
    }
    return values;
}

// --- Archives --------------------------------------------------------------------

Members read_zip_members(const std::filesystem::path& path) {
    // Members are returned in archive order with their full contents in memory, and repeated names
    // are not merged.
    ZipHandle archive = open_zip_for_reading(path);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throw NpzError(fmt::format("{}: {}", path.string(), zip_strerror(archive.get())));
    Members members;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* name = zip_get_name(archive.get(), i, 0);
        if (name == nullptr) throw NpzError(fmt::format("{}: {}", path.string(), zip_strerror(archive.get())));
        members.emplace_back(name, read_member(archive.get(), i, name, path));
    }
    return members;
}

void write_zip_members(const std::filesystem::path& path, const Members& members) {
    ZipHandle archive = open_zip(path, ZIP_CREATE | ZIP_TRUNCATE);
    for (const auto& [name, bytes] : members) {
        // The last argument leaves the buffer with the caller: libzip does not copy it, so members
        // must stay unchanged until zip_close has read it.
        zip_source_t* source = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
        if (source == nullptr) throw NpzError(fmt::format("{}: {}", path.string(), zip_strerror(archive.get())));
        // A name that occurs twice replaces the earlier entry instead of failing.
        const zip_int64_t index =
            zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip takes over the source only when the add succeeds; freeing it after that would
            // free it twice.
            zip_source_free(source);
            throw NpzError(fmt::format("{}: member {}: {}", path.string(), name, zip_strerror(archive.get())));
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
            throw NpzError(fmt::format("{}: member {}: {}", path.string(), name, zip_strerror(archive.get())));
    }
    // zip_close writes the file; on failure the handle stays ours to discard.
    if (zip_close(archive.get()) != 0)
        throw NpzError(fmt::format("{}: cannot write: {}", path.string(), zip_strerror(archive.get())));
    // A successful zip_close has already freed the archive, so the handle must let go of it or
    // ZipCloser would discard it a second time.
    static_cast<void>(archive.release());
}

std::vector<std::pair<std::string, Array>> read_npz(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, Array>> arrays;
    for (auto& [name, bytes] : read_zip_members(path)) {
        std::string key = name;
        // "weights.npy" becomes "weights", while a member called just ".npy" keeps its name so
        // that no key is empty.
        if (key.size() > 4 && key.ends_with(".npy")) key.resize(key.size() - 4);
        const std::string what = fmt::format("{}: member {}", path.string(), name);
        // The key has lost its suffix, but errors use the full member name. One member that is not
        // valid NPY makes the whole read fail.
        arrays.emplace_back(std::move(key), parse_npy(bytes, what));
    }
    return arrays;
}

// The result refers into the caller's vector and is valid only while that lives unchanged. With
// repeated keys the first one is returned.
const Array& find_array(const std::vector<std::pair<std::string, Array>>& arrays, std::string_view name,
                        const std::filesystem::path& path) {
    for (const auto& [key, array] : arrays)
        if (key == name) return array;
    throw NpzError(fmt::format("{}: no array named '{}'", path.string(), name));
}

}  // namespace ostrimel::npy
