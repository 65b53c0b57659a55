/*
 * Connects the front end to the style engine: the factory turns start arguments into an adapter
 * that owns its engine, and the engine's played line comes back as UCI info text.
 */
#include "uci/style_engine_adapter.h"

#include <fmt/format.h>

namespace ostrimel::uci {

namespace {

engine::StyleEngineOptions options_of(const StyleEngineArgs& args) {
    engine::StyleEngineOptions options;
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
    // Both kinds of score share one value field, so is_mate() picks the unit: 3 gives "score mate
    // 3" for a mate, otherwise "score cp 3".
    text += line.score.is_mate() ? fmt::format(" score mate {}", line.score.value)
                                 : fmt::format(" score cp {}", line.score.value);
    if (!line.pv.empty()) text += fmt::format(" pv {}", line.pv);
    return text;
}

StyleEngineAdapter::StyleEngineAdapter(const StyleEngineArgs& args) : engine_(options_of(args)) {}

std::optional<std::string> StyleEngineAdapter::played_move_info() const {
    const auto line = engine_.played_line();
    if (!line) return std::nullopt;
    return played_move_info_line(*line);
}

StyleEngineFactory style_engine_factory() {
    // A constructor's exception passes through to the caller; create_style_engine needs it to fall
    // back to the first personality.
    return [](const StyleEngineArgs& args) -> std::unique_ptr<StyleEnginePort> {
        return std::make_unique<StyleEngineAdapter>(args);
    };
}

}  // namespace ostrimel::uci
