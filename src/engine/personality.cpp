/*
 * Opens the database once, then fills each requested part in a try block of its own, so a standard
 * exception becomes a debug line and an empty field.
 */
#include "engine/personality.h"

#include <exception>
#include <system_error>

#include "engine/deciders.h"
#include "knowledge/personality_db.h"
#include "platform/log.h"
#include "platform/sqlite.h"

namespace ostrimel::engine {

namespace fs = std::filesystem;

PersonalityDescription describe_personality(const fs::path& database, DescriptionParts parts) {
    PersonalityDescription description;
    if (!parts.player && !parts.fitted_style_weight) return description;
    // Declared outside the try block so that the open database outlives it and serves both reads.
    std::optional<Database> db;
    try {
        // With an error code, exists() reports a failed check as false instead of throwing; a
        // missing file thus returns without a log line.
        std::error_code error;
        if (!fs::exists(database, error)) return description;
        db.emplace(Database::open_unlocked(database));
    } catch (const std::exception& e) {
        log::debug("Personality {} not described: {}", database.string(), e.what());
        return description;
    }
    // One part failing leaves the other to be read.
    if (parts.player) {
        try {
            description.player = knowledge::read_player(*db);
        } catch (const std::exception& e) {
            log::debug("Player of {} unknown: {}", database.string(), e.what());
        }
    }
    if (parts.fitted_style_weight) {
        try {
            description.fitted_style_weight = fitted_style_weight(*db);
        } catch (const std::exception& e) {
            log::debug("No fitted Style Weight in {}: {}", database.string(), e.what());
        }
    }
    return description;
}

}  // namespace ostrimel::engine
