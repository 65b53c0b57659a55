// The player's fixed-harmonics profile: a signed tendency per positional
// metric, read once when the style engine is built. Two normalised forms are
// kept: the signed profile for the decision-formula term of the candidate
// score, and the magnitude profile that becomes the harmonics engine's
// weights.
//
// Contracts:
// - The file is optional: when it is missing, unreadable, not valid JSON
//   (an empty file included), a document of another shape, or holds a metric
//   value that is not a number, one WARNING says so and both profiles have
//   no value; the rest of the personality is used as it is.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "handset/enhanced_formula.h"
#include "knowledge/errors.h"
#include "positional/harmonics.h"

namespace ostrimel::handset {

// Multiplier of the profile's dot product with a move's metric changes, and
// the bound of the resulting score in both directions.
inline constexpr double FIXED_HARM_SCALE = 1.0;
inline constexpr double FIXED_HARM_CAP = 0.15;

// A profile file of a shape the reader cannot use.
class FixedHarmonicsError : public knowledge::MalformedDocument {
public:
    using knowledge::MalformedDocument::MalformedDocument;
};

struct FixedHarmonics {
    // Each metric over the largest absolute value: in [-1, 1], the largest
    // exactly 1 or -1. No value when the file is missing or all values are 0.
    std::optional<WeightMap> fixed_harmonics_signed;
    // Each absolute value over the sum of them: in [0, 1], summing to 1.
    std::optional<WeightMap> fixed_harmonics_mag;
};

// The profile file of `player` in `data_dir` (layout::fixed_harmonics_file).
std::filesystem::path fixed_harmonics_path(const std::filesystem::path& data_dir, std::string_view player);

// Reads the profile of `player` (the player key, already in lower case) from
// `data_dir` and logs "Loaded FIXED harmonics for {player} from {file}".
FixedHarmonics load_fixed_harmonics(const std::filesystem::path& data_dir, std::string_view player);

}  // namespace ostrimel::handset
