// Which way a personality decides: the fitted choice (fitted/) when its
// database holds a fitted document, else the hand-set one (handset/); an
// engine whose personality cannot be loaded plays the analysis engine's own
// move (engine_move_decider.h). The one place that knows the deciders: the
// rest of the engine sees decision::Decider only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "decision/decider.h"
#include "platform/sqlite.h"
#include "uci_client/connection.h"

namespace ostrimel::engine {

// Where a personality's parts lie besides its database.
struct PersonalityPlace {
    std::filesystem::path data_dir;  // the database's folder, which holds everything of the personality
    std::filesystem::path base_dir;  // the executable's: the masters' move model, the default books
    std::string player_name;         // lower case, as the files beside the database name him
};

// The decider of the personality whose database is `db`. It keeps the
// addresses of `db` and of `client` (the hand-set choice's verification
// searches): both must outlive it. Parts a decider can do without cost a
// WARNING; what it cannot do without throws.
std::unique_ptr<decision::Decider> personality_decider(const Database& db, const PersonalityPlace& place,
                                                       uci_client::Connection& client);

// The decider of an engine without a personality.
std::unique_ptr<decision::Decider> engine_move_decider();

// The Style Weight (0 to 1) the personality in `db` was fitted at; no value
// when it has no fitted document (or one that is refused): the one test of
// whether it is fitted, for a caller that builds no decider
// (describe_personality, engine/personality.h).
std::optional<double> fitted_style_weight(const Database& db);

}  // namespace ostrimel::engine
