// The MD5 sums of the 3- and 4-man Syzygy files as their publishers serve
// them (taken from a complete set downloaded from a publisher's mirror), so
// that a damaged download is found before the prober reads it. Larger sets
// are checked against the publisher's list placed in the table folder.
#include "engine/tablebase_checksums.h"

#include <algorithm>
#include <array>
#include <istream>
#include <optional>
#include <utility>

#include "platform/input_file.h"
#include "platform/log.h"

namespace ostrimel::engine {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Each file has its own row, so the .rtbw and .rtbz of one material are looked up apart and one
// can be known without the other. The array's size is deduced from its rows, so adding one needs
// no count changed. The views point into string literals, which live as long as the program.
constexpr std::array PUBLISHED = {
    Entry{"KBBvK.rtbw", "fe6032049d634cc7a11ca0a660b680d2"}, Entry{"KBBvK.rtbz", "32d0952579b85763948c1c83cecfc324"},
    Entry{"KBNvK.rtbw", "539ce74a5178232af38c5babb0ba897f"}, Entry{"KBNvK.rtbz", "b7354d9a0a22a69d5b19e1545ef4e6b8"},
    Entry{"KBPvK.rtbw", "91f36fbfe04a113f057bb62cff382532"}, Entry{"KBPvK.rtbz", "4afb53fc5e0edefd5f842b04431af77e"},
    Entry{"KBvK.rtbw", "99bf9b05295781611cdd7c5c3d51bf85"},  Entry{"KBvK.rtbz", "88d5f823e67448b279bb045977a80a39"},
    Entry{"KBvKB.rtbw", "2ebcb69aa6056b3aa6850ee361de6068"}, Entry{"KBvKB.rtbz", "9ce5a78c4b4658d9ff491c36120f6132"},
    Entry{"KBvKN.rtbw", "153e09e0c2368253105c0b38465b2f43"}, Entry{"KBvKN.rtbz", "b5888d4b3048e2497de862dedbac2f64"},
    Entry{"KBvKP.rtbw", "f1c9768b8c1c9246f435114afffabf52"}, Entry{"KBvKP.rtbz", "d18e5006db3ec441b51e51851702b382"},
    Entry{"KNNvK.rtbw", "cacb5b44e7caaf278cbfb8b8889e28f5"}, Entry{"KNNvK.rtbz", "a6eda4e7f7a41380692ccee771ad1954"},
    Entry{"KNPvK.rtbw", "f7cb347a6718ad8ce0301bcf9aa86d7f"}, Entry{"KNPvK.rtbz", "9eba34d537700260f6f5d127308ef074"},
    Entry{"KNvK.rtbw", "b6781a75ffe2ab41507f91151869a418"},  Entry{"KNvK.rtbz", "42893523156bbc5d8c3c7207a7710ad7"},
    Entry{"KNvKN.rtbw", "267d1315e295cebd435ecec0098a2a44"}, Entry{"KNvKN.rtbz", "fec4e44f3033ac6b7ded59a3b74e29a5"},
    Entry{"KNvKP.rtbw", "5f1246ee6463e850dbbeacc1cd5f50c2"}, Entry{"KNvKP.rtbz", "0bdd9dc0737f0783803d782fe8325b3f"},
    Entry{"KPPvK.rtbw", "c5925dc7b607c33fb70d7b4fbca4e1e9"}, Entry{"KPPvK.rtbz", "0f6d692f16facd5e5f6400588f6e0527"},
    Entry{"KPvK.rtbw", "f3cce67836b0fff3fb28f72c003d1ba1"},  Entry{"KPvK.rtbz", "7bc6496b47e5f949491e1f0edd256d05"},
    Entry{"KPvKP.rtbw", "e9390be76079250caba06f353f758536"}, Entry{"KPvKP.rtbz", "17cec6d51197c92b97b3ad9bc5559ee0"},
    Entry{"KQBvK.rtbw", "857572f7b99c5e0be0fb96a57c9cbe6e"}, Entry{"KQBvK.rtbz", "0f45d19517393701b1b33f87039db415"},
    Entry{"KQNvK.rtbw", "8ddf2322cdcc3fce831c87351c935196"}, Entry{"KQNvK.rtbz", "a3ad3665457dd33922d3a0cf8980684e"},
    Entry{"KQPvK.rtbw", "60d8fa169b5c37b088f3191b70d66429"}, Entry{"KQPvK.rtbz", "05bf4c378944da51d1b6fa117c1deda3"},
    Entry{"KQQvK.rtbw", "21070fc6c230cce12f6f6b615c9f1eb4"}, Entry{"KQQvK.rtbz", "fccaac715e6b2d5540db71ebe6284b49"},
    Entry{"KQRvK.rtbw", "be9f868b7ce101e1c7532fa7e476d3ab"}, Entry{"KQRvK.rtbz", "87ddd18e9780ffc7a2ad3e99bd6be493"},
    Entry{"KQvK.rtbw", "bc91c5d49b48f4dfef1d1485fad8b272"},  Entry{"KQvK.rtbz", "04b8d08bde6d4e004040d05f0aa6d1c9"},
    Entry{"KQvKB.rtbw", "b7118e15bcf741db15f2bd09a0c638c9"}, Entry{"KQvKB.rtbz", "4c4e0dbfc725ed89e99196c2a38b8260"},
    Entry{"KQvKN.rtbw", "87ec78000e4413e1afeda4838402afbd"}, Entry{"KQvKN.rtbz", "d694bcf4e8c771ed3ab7140e9072ad4d"},
    Entry{"KQvKP.rtbw", "063fc377284f3184bff26fa6a6f76cfe"}, Entry{"KQvKP.rtbz", "cf578ef24e623d2f4da087ce72741053"},
    Entry{"KQvKQ.rtbw", "71f3830d337c0fc73517de3b8a0b7d70"}, Entry{"KQvKQ.rtbz", "0b33fada9adbf8fb8d64cfa0e9525942"},
    Entry{"KQvKR.rtbw", "044b30304aec99aad41ced55994aa2d6"}, Entry{"KQvKR.rtbz", "1a76e02ba0c13c440c33cb95124ad06a"},
    Entry{"KRBvK.rtbw", "4221c8a8649cebb409b96abd866a8f4e"}, Entry{"KRBvK.rtbz", "880e485aa1b27fe205e765fdf4bee8d7"},
    Entry{"KRNvK.rtbw", "33c74aca8b8b0d0b3204c246d6d72a16"}, Entry{"KRNvK.rtbz", "6ac53c8df77c996488e291ca9f7f5698"},
    Entry{"KRPvK.rtbw", "38264a0e71c821357545cad9e1e34087"}, Entry{"KRPvK.rtbz", "fd6704cf9fbb78c0143a1a7eb2280e98"},
    Entry{"KRRvK.rtbw", "635435e4e68af0ba562124c052d93089"}, Entry{"KRRvK.rtbz", "f471929cd43839b15b8f764e15a735ba"},
    Entry{"KRvK.rtbw", "4117da58cb273d6bfe1153c4a1320d98"},  Entry{"KRvK.rtbz", "715f23e13f4a1dbf2eeaf0f1972f3e8b"},
    Entry{"KRvKB.rtbw", "c8add566d88bfbc4328db6de3be5cc4b"}, Entry{"KRvKB.rtbz", "ced507ec717b6031f42ef53cd1df860b"},
    Entry{"KRvKN.rtbw", "5f2c91dd8fa2e6fdf2664560d4d02bc2"}, Entry{"KRvKN.rtbz", "f8b6e95250e5f6657e0333a43dc43251"},
    Entry{"KRvKP.rtbw", "e2a2840c209739832061042a7496e5ae"}, Entry{"KRvKP.rtbz", "83c8d5a129868fbcfd61ff46c5c10d5a"},
    Entry{"KRvKR.rtbw", "88cb37a24802cd708120e91569710667"}, Entry{"KRvKR.rtbz", "1f1e820be4700fcba83b900c231c1098"},
};

// An MD5 is 128 bits, hence exactly 32 hex digits. Upper-case digits are refused, so a caller has
// to lower-case the text first, as read_md5_list does.
bool is_hex_digest(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// A linear search by the exact name, case and extension included: "KQvK.rtbw" is found, while
// "kqvk.rtbw" or "KQvK" gives no value.
std::optional<std::string> published_md5(std::string_view file_name) {
    const auto it =
        std::find_if(PUBLISHED.begin(), PUBLISHED.end(), [&](const Entry& entry) { return entry.first == file_name; });
    if (it == PUBLISHED.end()) return std::nullopt;
    return std::string(it->second);
}

// Works line by line and drops whatever does not have the expected form, so headings or notes in a
// list do no harm. When a name occurs twice, the later line wins.
std::map<std::string, std::string> read_md5_list(const std::filesystem::path& path) {
    std::map<std::string, std::string> sums;
    // The optional lets the opened file outlive the try block, which covers the opening alone; the
    // stream taken from it below stays valid until the function returns.
    std::optional<InputFile> file;
    try {
        file.emplace(InputFile::open(path));
    } catch (const InputFileError& e) {
        // A folder without a list is an ordinary case and stays silent; a list that is there but
        // cannot be opened is worth a warning. Both give an empty map.
        if (!e.missing()) log::warning("Syzygy checksum list left out: {}", e.what());
        return sums;
    }
    std::istream& in = file->stream();
    for (std::string line; std::getline(in, line);) {
        // getline removes only the '\n'. In a list with Windows line ends the '\r' would otherwise
        // become part of the file name, and a lookup by the real name would miss it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<digest>  <name>" or "<digest> *<name>", as md5sum writes them.
        const auto blank = line.find(' ');
        // A line that starts with a blank passes this test with an empty digest and is dropped by
        // is_hex_digest below.
        if (blank == std::string::npos) continue;
        std::string digest = line.substr(0, blank);
        // The parameter is an unsigned char because std::tolower is undefined for negative values,
        // which a plain char may hold for bytes outside ASCII.
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // With a 32-digit digest the first blank is at 32. Two blanks put the name at 34; with "
        // *" this finds the star at 33, and the step below moves on to 34.
        std::size_t name_at = line.find_first_not_of(' ', blank);
        // The npos test has to come before line[name_at] is read: a digest followed by nothing but
        // blanks has no name at all.
        if (name_at == std::string::npos || !is_hex_digest(digest)) continue;
        if (line[name_at] == '*') ++name_at;
        // Only the last path component is kept, so "./tables/KQvK.rtbw" is stored under
        // "KQvK.rtbw", the same form of key that published_md5 takes.
        const std::string name = std::filesystem::path(line.substr(name_at)).filename().string();
        // The name is empty when the path ends in a slash or nothing follows the star.
        if (!name.empty()) sums[name] = digest;
    }
    return sums;
}

}  // namespace ostrimel::engine
