/*
 * Chooses between the fitted and the hand-set decider by a single read of the fitted model, which
 * both answers the question and supplies the model. fitted_style_weight makes the same read, so
 * the two agree on one database.
 */
#include "engine/deciders.h"

#include <vector>

#include "engine/engine_move_decider.h"
#include "fitted/fitted_decider.h"
#include "handset/handset_decider.h"
#include "knowledge/personality_layout.h"

namespace ostrimel::engine {

namespace fs = std::filesystem;

namespace {

namespace layout = knowledge::layout;

// The Polyglot books a hand-set personality may play, in order. Books
// beside the executable belong to the default personality only.
std::vector<fs::path> book_files(const PersonalityPlace& place) {
    const std::string opening = layout::opening_book_file(layout::DEFAULT_PLAYER_KEY);
    const std::string career = layout::career_book_file(layout::DEFAULT_PLAYER_KEY);
    const fs::path& data = place.data_dir;
    const fs::path& base = place.base_dir;
    // Paths are compared as spelled, not as folders on disk: with a base of `/app`, `/app/./` plus
    // DATA_DIR names the same folder but gets only its own two books.
    if (data != base / layout::DATA_DIR) return {data / opening, data / career};
    // Both opening books come before either career book, and within each kind the personality's
    // folder precedes the executable's.
    return {data / opening, base / opening, data / career, base / career};
}

}  // namespace

std::unique_ptr<decision::Decider> personality_decider(const Database& db, const PersonalityPlace& place,
                                                       uci_client::Connection& client) {
    if (auto model = fitted::read_fitted_model(db)) {
        const fitted::MoveModelFiles files{place.data_dir / layout::PERSONAL_MOVE_MODEL_FILE,
                                           place.base_dir / layout::MASTERS_MOVE_MODEL_FILE};
        // The model is moved out here, so `model` must not be read afterwards.
        return std::make_unique<fitted::FittedDecider>(std::move(*model), db, files);
    }
    return std::make_unique<handset::HandSetDecider>(db, place.data_dir, place.player_name, book_files(place), client);
}

std::unique_ptr<decision::Decider> engine_move_decider() { return std::make_unique<EngineMoveDecider>(); }

std::optional<double> fitted_style_weight(const Database& db) {
    const auto model = fitted::read_fitted_model(db);
    if (!model) return std::nullopt;
    return model->style_weight;
}

}  // namespace ostrimel::engine
