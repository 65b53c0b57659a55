/*
 * Checks the NPY header writer and parser, the decoders that turn raw elements into integers, and
 * the reading of zipped NPZ archives. Three small builders assemble header and element bytes by
 * hand, so the parser also meets input that the library's own writer did not produce. Valid input
 * goes through parse_npy into an Array, which to_u64_le or to_int64 then decodes. Refusals are
 * expected as NpzError, and the tables of bad input pair the bytes with a piece of the message.
 * The archive tests write real files into a temporary directory.
 */
#include "platform/npz.h"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ostrimel::npy {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Builds a version 1 header: six magic bytes, two version bytes, then the dictionary length as two
// bytes, low byte first. The explicit count of 8 keeps the final zero byte, where a plain C string
// would stop at 7. A 300-byte dictionary gets the length bytes 0x2C 0x01. Two bytes hold at most
// 65535, so a longer dictionary would get a wrong length.
std::string magic_v1(std::string_view dict) {
    std::string out("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(dict.size() & 0xFF);
    out += static_cast<char>(dict.size() >> 8);
    out += dict;
    return out;
}

// Version 2 differs in its four-byte length field, so the dictionary starts at byte 12 instead of
// byte 10.
std::string magic_v2(std::string_view dict) {
    std::string out("\x93NUMPY\x02\x00", 8);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((dict.size() >> (8 * i)) & 0xFF);
    out += dict;
    return out;
}

// Emits the lowest byte first, so le_bytes(5, 8) is 05 followed by seven zero bytes. The width
// must not exceed 8, since shifting a 64-bit value by 64 or more is undefined. A width below the
// element size yields a cut-off element.
std::string le_bytes(std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

TEST(Npy, WrittenHeadersParseBackAndAreAlignedLikeNumpys) {
    // The shapes include an array with no elements, {0}, and a scalar with no dimensions, {},
    // which must stay distinct after the round trip.
    const Header cases[] = {
        {{'<', 'u', 8}, false, {3}},
        {{'|', 'u', 1}, false, {0}},
        {{'>', 'i', 4}, true, {2, 5}},
        {{'<', 'f', 8}, false, {}},
    };
    for (const Header& header : cases) {
        const std::string bytes = format_npy_header(header);
        // The multiple of 64 covers the whole header, magic and length field included, so the
        // element data that follows starts on a 64-byte boundary.
        EXPECT_EQ(bytes.size() % 64, 0u) << header.dtype.descr();
        EXPECT_EQ(bytes.back(), '\n');
        const auto [parsed, offset] = parse_npy_header(bytes);
        // No data follows the header here, so the offset where data would begin equals the total
        // size.
        EXPECT_EQ(offset, bytes.size());
        EXPECT_EQ(parsed.dtype, header.dtype);
        EXPECT_EQ(parsed.fortran_order, header.fortran_order);
        EXPECT_EQ(parsed.shape, header.shape);
    }
    EXPECT_THAT(format_npy_header({{'<', 'u', 8}, false, {3}}),
                HasSubstr("{'descr': '<u8', 'fortran_order': False, 'shape': (3,), }"));
}

TEST(Npy, HeadersAsOtherWritersSpellThemAreRead) {
    // The rows vary padding, quote style, spacing, key order, the Python 2 suffix in 2L and the
    // width of the length field. The row with Fortran order decodes to the same values because
    // order makes no difference in one dimension.
    const std::string cases[] = {
        magic_v1("{'descr': '<u8', 'fortran_order': False, 'shape': (2,), }        \n"),
        magic_v1("{\"descr\":\"<u8\",\"fortran_order\":False,\"shape\":(2,)}\n"),
        magic_v1("{'shape': (2L,), 'fortran_order': True, 'descr': '<u8'}\n"),
        magic_v2("{'descr': '<u8', 'fortran_order': False, 'shape': (2,), }\n"),
    };
    for (const std::string& header : cases) {
        // Shape (2,) of '<u8' needs exactly 16 bytes. The value 1ULL << 63 sets the top bit, so a
        // detour through a signed type would show.
        const Array array = parse_npy(header + le_bytes(5, 8) + le_bytes(1ULL << 63, 8));
        EXPECT_EQ(to_u64_le(array, "a"), (std::vector<std::uint64_t>{5, 1ULL << 63})) << header;
    }
}

TEST(Npy, MalformedFilesAreRefusedWithAReason) {
    const std::string good_dict = "{'descr': '<u8', 'fortran_order': False, 'shape': (1,), }\n";
    // Rows with a sound header carry just enough data for the intended fault to be the one
    // reported. The cut at 30 bytes leaves 10 bytes of preamble and 20 of dictionary.
    // 99999999999999999999 does not fit in 64 bits by itself, while 4294967296 does, but its
    // square is 2^64 and would wrap to 0. A wrapped count would then match the absent data and let
    // the file through.
    const std::pair<std::string, std::string> cases[] = {
        {"NOTNUMPY" + std::string(20, ' '), "bad magic"},
        {std::string("\x93NUMPY\x04\x00\x00\x00", 10), "unsupported NPY version 4"},
        {magic_v1(good_dict).substr(0, 30), "truncated NPY header"},
        {magic_v1("{'descr': '<u8', 'shape': (1,)}\n") + le_bytes(1, 8), "are all required"},
        {magic_v1("{'descr': '<u8', 'fortran_order': False, 'shape': (1,), 'x': 1}\n") + le_bytes(1, 8),
         "unexpected key 'x'"},
        {magic_v1("{'descr': '|O', 'fortran_order': False, 'shape': (1,)}\n") + le_bytes(1, 8), "unsupported dtype"},
        {magic_v1("{'descr': '<U5', 'fortran_order': False, 'shape': (1,)}\n") + le_bytes(1, 8), "unsupported dtype"},
        {magic_v1("{'descr': [('a', '<u8')], 'fortran_order': False, 'shape': (1,)}\n") + le_bytes(1, 8),
         "expected a quoted text"},
        {magic_v1("{'descr': '<u8', 'fortran_order': 0, 'shape': (1,)}\n") + le_bytes(1, 8), "True or False"},
        {magic_v1("{'descr': '<u8', 'fortran_order': False, 'shape': 1}\n") + le_bytes(1, 8), "expected '('"},
        {magic_v1("{'descr': '<u8', 'fortran_order': False, 'shape': (1,)} junk\n") + le_bytes(1, 8),
         "after the closing"},
        {magic_v1(good_dict) + le_bytes(1, 5), "truncated data"},
        {magic_v1(good_dict) + le_bytes(1, 8) + "x", "longer than the header says"},
        {magic_v1("{'descr': '<u8', 'fortran_order': False, 'shape': (99999999999999999999,)}\n"),
         "dimension too large"},
        {magic_v1("{'descr': '<u8', 'fortran_order': False, 'shape': (4294967296, 4294967296)}\n"), "too large"},
    };
    for (const auto& [bytes, reason] : cases) {
        try {
            static_cast<void>(parse_npy(bytes, "m.npy"));
            // ADD_FAILURE records the failure without throwing or returning, so the remaining rows
            // still run.
            ADD_FAILURE() << "accepted: " << reason;
        } catch (const NpzError& e) {
            EXPECT_THAT(e.what(), HasSubstr(reason));
            EXPECT_THAT(e.what(), HasSubstr("m.npy")) << "the member is named";
        }
    }
}

TEST(Npy, IntegerElementsOfEveryWidthAndByteOrderDecode) {
    struct Case {
        DType dtype;
        std::string data;
        std::vector<std::int64_t> expected;
    };
    // Byte 0xff reads as 255 unsigned and -1 signed, and fe ff in little-endian order is 0xfffe,
    // which is -2 in 16 bits. Strings with embedded zeros need their explicit length, or they
    // would end at the first zero.
    const Case cases[] = {
        {{'|', 'u', 1}, "\x05\xff", {5, 255}},
        {{'|', 'i', 1}, "\x05\xff", {5, -1}},
        {{'<', 'i', 2}, std::string("\x34\x12\xfe\xff", 4), {0x1234, -2}},
        {{'>', 'i', 4}, std::string("\x00\x00\x00\x3f\xff\xff\xff\xfd", 8), {63, -3}},
        {{'<', 'u', 4}, std::string("\x3f\x00\x00\x00", 4), {63}},
        {{'>', 'u', 8}, std::string("\x00\x00\x00\x00\x00\x00\x00\x24", 8), {36}},
        {{'<', 'i', 8}, le_bytes(static_cast<std::uint64_t>(-7), 8), {-7}},
    };
    for (const Case& c : cases) {
        // The expected count becomes the only dimension, so a row's data must be that count times
        // the item size.
        const Header header{c.dtype, false, {c.expected.size()}};
        EXPECT_EQ(to_int64(parse_npy(write_npy(header, c.data)), "d"), c.expected) << c.dtype.descr();
    }
}

TEST(Npy, DecodersRefuseTheWrongKindOfArray) {
    // Sizes the zero-filled data from the header itself, so parsing succeeds and a refusal comes
    // from the decoder under test.
    const auto array_of = [](DType dtype, std::vector<std::uint64_t> shape) {
        const Header header{dtype, false, shape};
        return parse_npy(write_npy(header, std::string(header.element_count() * dtype.itemsize, '\0')));
    };
    // to_u64_le takes one-dimensional '<u8' arrays and converts nothing: a different byte order,
    // sign or width is refused, as are two dimensions and a scalar.
    const std::pair<Array, std::string> u64_cases[] = {
        {array_of({'>', 'u', 8}, {1}), "found '>u8'"},    {array_of({'<', 'i', 8}, {1}), "found '<i8'"},
        {array_of({'<', 'u', 4}, {1}), "found '<u4'"},    {array_of({'<', 'u', 8}, {1, 1}), "one-dimensional"},
        {array_of({'<', 'u', 8}, {}), "one-dimensional"},
    };
    for (const auto& [array, reason] : u64_cases) {
        try {
            static_cast<void>(to_u64_le(array, "hi"));
            ADD_FAILURE() << "accepted: " << reason;
        } catch (const NpzError& e) {
            EXPECT_THAT(e.what(), HasSubstr(reason));
        }
    }
    EXPECT_THROW(static_cast<void>(to_int64(array_of({'<', 'f', 8}, {1}), "dests")), NpzError);
    EXPECT_THROW(static_cast<void>(to_int64(array_of({'|', 'b', 1}, {1}), "dests")), NpzError);
    // Eight 0xff bytes are 2^64 - 1, above the int64 maximum. The dtype is acceptable to to_int64,
    // so here the value itself causes the refusal.
    const Array huge = parse_npy(write_npy({{'<', 'u', 8}, false, {1}}, std::string(8, '\xff')));
    EXPECT_THROW(static_cast<void>(to_int64(huge, "dests")), NpzError);
}

TEST(Npz, ArchivesRoundTripAndNameArraysWithoutSuffix) {
    TempDir dir;
    const auto path = dir.path() / "x.npz";
    const std::vector<std::uint64_t> hi = {1, 2, 0xFFFFFFFFFFFFFFFFULL};
    const std::vector<std::uint8_t> dests = {0, 63, 28};
    write_zip_members(path, {{"hi.npy", write_npy_u64(hi)}, {"dests.npy", write_npy_u8(dests)}});
    const auto arrays = read_npz(path);
    // ASSERT stops the test here, because the next line indexes the list.
    ASSERT_EQ(arrays.size(), 2u);
    EXPECT_EQ(arrays[0].first, "hi");
    EXPECT_EQ(to_u64_le(find_array(arrays, "hi", path), "hi"), hi);
    EXPECT_EQ(to_int64(find_array(arrays, "dests", path), "dests"), (std::vector<std::int64_t>{0, 63, 28}));
    EXPECT_THROW(static_cast<void>(find_array(arrays, "lo", path)), NpzError);
}

TEST(Npz, DamagedArchivesFailWithAnNpzError) {
    TempDir dir;
    const auto good = dir.path() / "good.npz";
    const std::vector<std::uint64_t> values(64, 0x0123456789ABCDEFULL);
    write_zip_members(good, {{"hi.npy", write_npy_u64(values)}});
    const std::string bytes = testing::read_file(good);

    std::string flipped = bytes;
    // These are the low four bytes of 0x0123456789ABCDEF as stored in little-endian order. They
    // can be found in the archive only if the member is stored uncompressed, which the assertion
    // below confirms before the byte is changed.
    const auto data_at = flipped.find("\xEF\xCD\xAB\x89", 0);
    ASSERT_NE(data_at, std::string::npos);
    flipped[data_at] = 'X';  // stored data no longer matches its checksum

    // Half of the file loses the zip directory, which sits at the end of an archive. The flipped
    // copy keeps its length and structure, so only the checksum can reveal it.
    const std::pair<std::string, std::string> cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"checksum", flipped},
        {"not a zip", std::string(300, 'z')},
        {"empty", ""},
    };
    for (const auto& [name, content] : cases) {
        const auto path = dir.path() / (name + ".npz");
        testing::write_file(path, content);
        EXPECT_THROW(static_cast<void>(read_npz(path)), NpzError) << name;
    }
    EXPECT_THROW(static_cast<void>(read_npz(dir.path() / "absent.npz")), NpzError);
}

}  // namespace
}  // namespace ostrimel::npy
