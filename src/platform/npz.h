// NPY arrays and NPZ archives (a ZIP of NPY members), as numpy writes them.
//
// Reading parses the NPY header for real (magic, version 1 to 3, the Python
// dict literal with 'descr', 'fortran_order' and 'shape') and checks that the
// data that follows has exactly the size the header promises. Every fault in
// a file is an NpzError whose message names the member and what is wrong.
//
// Writing produces version 1.0 files with the header padded to 64 bytes, as
// numpy does; archives store their members uncompressed, like numpy.savez.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrimel::npy {

class NpzError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DType {
    char byte_order = '|';  // '<' little, '>' big, '|' not applicable (one byte)
    char kind = 'u';        // numpy kind letter: 'u' unsigned, 'i' signed, 'f' float, 'b' bool, ...
    int itemsize = 1;       // bytes per element

    std::string descr() const;  // "<u8", "|u1", ...
    bool is_integer() const { return kind == 'u' || kind == 'i'; }
    friend bool operator==(const DType&, const DType&) = default;
};

// Parses a numpy type string such as "<u8" or "|i1". Refuses anything that is
// not a plain scalar type (structured types, sub-arrays, unknown letters).
DType parse_descr(std::string_view descr);

struct Header {
    DType dtype;
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;

    std::uint64_t element_count() const;
};

struct Array {
    Header header;
    std::string data;  // raw element bytes in the header's byte order
};

// One NPY file in memory. `what` names it in error messages.
Array parse_npy(std::string_view bytes, std::string_view what = "array");
// Header and its offset, without touching the data.
std::pair<Header, std::size_t> parse_npy_header(std::string_view bytes, std::string_view what = "array");

// The whole NPY file: header then data.
std::string format_npy_header(const Header& header);
std::string write_npy(const Header& header, std::string_view data);
std::string write_npy_u64(std::span<const std::uint64_t> values);  // "<u8", one dimension
std::string write_npy_u8(std::span<const std::uint8_t> values);    // "|u1", one dimension
std::string write_npy_i64(std::span<const std::int64_t> values);   // "<i8", one dimension

// Element decoders; each refuses arrays that are not one-dimensional.
// Exactly "<u8" (unsigned 64-bit, little-endian).
std::vector<std::uint64_t> to_u64_le(const Array& array, std::string_view what);
// Any integer type of any width and byte order; values must fit int64.
std::vector<std::int64_t> to_int64(const Array& array, std::string_view what);

// An archive's members by name ("hi.npy"), in archive order.
using Members = std::vector<std::pair<std::string, std::string>>;
Members read_zip_members(const std::filesystem::path& path);
void write_zip_members(const std::filesystem::path& path, const Members& members);

// The archive's arrays by name without the ".npy" suffix, as numpy.load names them.
std::vector<std::pair<std::string, Array>> read_npz(const std::filesystem::path& path);
const Array& find_array(const std::vector<std::pair<std::string, Array>>& arrays, std::string_view name,
                        const std::filesystem::path& path);

}  // namespace ostrimel::npy
