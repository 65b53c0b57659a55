/*
 * Turns a player's JSON file of signed tendencies into two normalised weight maps. Reading is kept
 * apart from policy: read_tendencies throws for a document it cannot use, and load_fixed_harmonics
 * catches that and returns a result with neither map. In between, the values travel as a plain
 * array in PLAYER_METRICS order, and the metric names are attached again only when a map is built.
 */
#include "handset/fixed_harmonics.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "knowledge/personality_layout.h"
#include "platform/input_file.h"
#include "platform/json_document.h"
#include "platform/log.h"

namespace ostrimel::handset {

namespace {

using Json = nlohmann::ordered_json;

// Rewraps a read failure as FixedHarmonicsError, the one type load_fixed_harmonics catches; an
// InputFileError let through would escape the loader.
std::string read_text(const std::filesystem::path& path) {
    try {
        return read_input_file(path);
    } catch (const InputFileError& e) {
        throw FixedHarmonicsError(fmt::format("Fixed-harmonics profile {}", e.what()));
    }
}

// The ten signed tendencies in reading order; 0.0 for a metric the file lacks.
std::array<double, positional::PLAYER_METRICS.size()> read_tendencies(const std::filesystem::path& path) {
    const auto read = read_json<Json>(read_text(path));
    if (!read.document)
        throw FixedHarmonicsError(fmt::format("Fixed-harmonics profile {} refused: {}", path.string(), read.problem));
    const Json& document = *read.document;
    if (!document.is_object())
        throw FixedHarmonicsError(fmt::format("Fixed-harmonics profile {} is not a JSON object", path.string()));

    std::array<double, positional::PLAYER_METRICS.size()> values{};
    // A document without the tendencies object is no error: it reads as all zeros, which later
    // leaves both maps without a value.
    const auto member = document.find(knowledge::layout::fixed_harmonics::TENDENCIES);
    if (member == document.end()) return values;
    if (!member->is_object())
        throw FixedHarmonicsError(
            fmt::format("Fixed-harmonics profile {}: harmonic_tendencies_signed is not an object", path.string()));
    for (std::size_t i = 0; i < positional::PLAYER_METRICS.size(); ++i) {
        const auto value = member->find(positional::PLAYER_METRICS[i]);
        if (value == member->end()) continue;
        if (!value->is_number())
            throw FixedHarmonicsError(fmt::format("Fixed-harmonics profile {}: {} is {}, not a number", path.string(),
                                                  positional::PLAYER_METRICS[i], json_excerpt(*value)));
        values[i] = value->get<double>();
    }
    return values;
}

template <class Normalise>
WeightMap profile_of(const std::array<double, positional::PLAYER_METRICS.size()>& values, Normalise normalise) {
    // Zero tendencies get an entry too, so a map that exists names every metric.
    WeightMap profile;
    for (std::size_t i = 0; i < values.size(); ++i)
        profile.emplace(std::string(positional::PLAYER_METRICS[i]), normalise(values[i]));
    return profile;
}

}  // namespace

std::filesystem::path fixed_harmonics_path(const std::filesystem::path& data_dir, std::string_view player) {
    return data_dir / knowledge::layout::fixed_harmonics_file(player);
}

FixedHarmonics load_fixed_harmonics(const std::filesystem::path& data_dir, std::string_view player) {
    const std::filesystem::path path = fixed_harmonics_path(data_dir, player);
    // With an error code, a failing file check counts as "not found" here instead of throwing.
    std::error_code ec;
    // Anything else in its place (a FIFO, a device) is refused by the read.
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) {
        log::warning("Fixed-harmonics profile not found: {}", path.string());
        return {};
    }
    std::array<double, positional::PLAYER_METRICS.size()> values{};
    try {
        values = read_tendencies(path);
    } catch (const FixedHarmonicsError& e) {
        log::warning("{}; the profile is left out", e.what());
        return {};
    }

    // Both divisors come from absolute values. Tendencies of 0.4 and -0.8 with zeros elsewhere
    // give largest 0.8 and sum 1.2, so the signed map holds 0.5 and -1 and the magnitude map about
    // 0.33 and 0.67.
    double largest = 0.0;
    double sum = 0.0;
    for (const double v : values) {
        largest = std::max(largest, std::abs(v));
        sum += std::abs(v);
    }
    FixedHarmonics result;
    // The checks against zero keep an all-zero profile from being divided by zero and filling the
    // maps with NaN.
    if (largest > 0.0) result.fixed_harmonics_signed = profile_of(values, [&](double v) { return v / largest; });
    if (sum > 0.0) result.fixed_harmonics_mag = profile_of(values, [&](double v) { return std::abs(v) / sum; });
    log::info("Loaded FIXED harmonics for {} from {}", player, path.filename().string());
    return result;
}

}  // namespace ostrimel::handset
