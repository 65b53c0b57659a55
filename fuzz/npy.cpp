// NPY bytes from outside: every input either parses or fails with NpzError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto array = ostrimel::npy::parse_npy(bytes, "fuzz");
        // Each conversion has its own try, so an array that to_int64 refuses is still given to
        // to_u64_le. An exception other than NpzError escapes all the handlers and libFuzzer
        // reports it as a crash.
        try {
            static_cast<void>(ostrimel::npy::to_int64(array, "fuzz"));
        } catch (const ostrimel::npy::NpzError&) {
        }
        try {
            static_cast<void>(ostrimel::npy::to_u64_le(array, "fuzz"));
        } catch (const ostrimel::npy::NpzError&) {
        }
    } catch (const ostrimel::npy::NpzError&) {
    }
    return 0;
}
