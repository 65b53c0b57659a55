// The personality report: one self-contained HTML page (inline CSS and SVG,
// no script, nothing loaded from elsewhere) that shows how a master's moves
// differ from the analysis engine's first choice, his openings, the
// evaluation he gives away, the fitted choice and its held-out fidelity, and
// where his choices differ from the masters' move model.
// The same input gives the same bytes: no dates, no paths but those given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fitted/fitted_model.h"
#include "report/fidelity.h"
#include "report/model_view.h"
#include "report/study.h"

namespace ostrimel::report {

struct PageInput {
    std::string title;         // the player's name as shown
    std::string player_query;  // as matched in the PGN tags
    std::vector<std::string> pgn_names;
    std::string personality_name;
    std::string cache_name;
    int hold_out_every = 0;
    const Study* study = nullptr;
    std::optional<fitted::FittedModel> model;
    std::string model_note;  // why there is no fitted model
    std::optional<Fidelity> fidelity;
    std::string fidelity_name;  // the replay JSON as given; empty when none
    // His moves against the masters' move model; none without that model.
    std::optional<ModelView> model_view;
    std::string model_view_note;  // why there is none
};

std::string render_page(const PageInput& input);

}  // namespace ostrimel::report
