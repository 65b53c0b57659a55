/*
 * Runs the front end's move decisions on the real style engine. Start arguments become engine
 * options once, at construction; each decision then passes its request and info callback straight
 * through, and the line of the chosen move comes back as ready-made info text beside the move.
 */
#include "uci/style_engine_adapter.h"

#include <fmt/format.h>

namespace ostrimel::uci {

namespace {

engine::StyleEngineOptions options_of(const StyleEngineArgs& args) {
    engine::StyleEngineOptions options;
    // FrontEnd::without_personality clears the path to get here after a failed load.
    if (args.database.empty())
        options.without_personality = true;
    else
        options.db_path = args.database;
    options.engine_path = args.analysis_engine;
    options.player_name = args.player_name;
    // The analysis engine and the default personality's folder lie beside
    // the engine's executable, wherever the chosen personality is.
    options.base_dir = args.base_dir;
    return options;
}

}  // namespace

std::string played_move_info_line(const engine::SearchLine& line) {
    std::string text = "info";
    if (line.depth) text += fmt::format(" depth {}", *line.depth);
    text += line.score.is_mate() ? fmt::format(" score mate {}", line.score.value)
                                 : fmt::format(" score cp {}", line.score.value);
    // Without a variation the key goes too: depth 12 and 35 centipawns give "info depth 12 score
    // cp 35".
    if (!line.pv.empty()) text += fmt::format(" pv {}", line.pv);
    return text;
}

// An exception from the engine's constructor leaves no adapter; create_style_engine catches it and
// falls back.
StyleEngineAdapter::StyleEngineAdapter(const StyleEngineArgs& args) : engine_(options_of(args)) {}

MoveAnswer StyleEngineAdapter::decide(const decision::DecisionRequest& request, const decision::InfoCallback& on_info) {
    const engine::DecidedMove decision = engine_.decide(request, on_info);
    return {decision.move, decision.line ? std::optional(played_move_info_line(*decision.line)) : std::nullopt};
}

StyleEngineFactory style_engine_factory() {
    return [](const StyleEngineArgs& args) -> std::unique_ptr<StyleEnginePort> {
        return std::make_unique<StyleEngineAdapter>(args);
    };
}

}  // namespace ostrimel::uci
