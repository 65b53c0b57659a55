// What a personality says of itself before it is loaded: what the front
// end offers and shows of it (the player it plays, the Style Weight its
// fitted choice plays at) without building its way of deciding.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrimel::engine {

struct PersonalityDescription {
    // The player the personality was learned from, as its database names
    // him (the text as stored: it may be empty or hold blanks).
    std::optional<std::string> player;
    // The Style Weight its fitted choice was fitted at; none for a
    // personality without a fitted choice that reads.
    std::optional<double> fitted_style_weight;
};

// The parts to read. Each is a look of its own into the database, and a
// damaged part says so with a WARNING, so a caller asks only for what it
// uses.
struct DescriptionParts {
    bool player = false;
    bool fitted_style_weight = false;
};

// Reads the database without a lock and without a file beside it: a glance
// at `uci` must neither wait for nor change a personality that another
// program may be writing. Never throws: a part that cannot be read (the
// database missing or broken) is absent; the engine reports the damage
// when it loads the personality.
PersonalityDescription describe_personality(const std::filesystem::path& database, DescriptionParts parts);

}  // namespace ostrimel::engine
