// The front end's port onto the real style engine, and the factory that
// main passes to the front end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/style_engine.h"
#include "uci/engine_port.h"

namespace ostrimel::uci {

// "info depth {d} score cp {cp} pv {moves}" ("score mate {n}" for a mate);
// the depth is left out when the line had none.
std::string played_move_info_line(const engine::SearchLine& line);

class StyleEngineAdapter final : public StyleEnginePort {
public:
    explicit StyleEngineAdapter(const StyleEngineArgs& args);

    void start_engine(int threads, int hash_mb, const std::string& syzygy_path) override {
        engine_.start_engine(threads, hash_mb, syzygy_path);
    }
    void new_game() override { engine_.new_game(); }
    MoveAnswer decide(const decision::DecisionRequest& request, const decision::InfoCallback& on_info) override;
    void request_stop() override { engine_.request_stop(); }
    void clear_stop_request() override { engine_.clear_stop_request(); }
    void switch_personality(const std::filesystem::path& database) override { engine_.switch_personality(database); }
    void close() override { engine_.close(); }

    engine::StyleEngine& engine() { return engine_; }

private:
    engine::StyleEngine engine_;
};

// Builds the style engine from the front end's arguments.
StyleEngineFactory style_engine_factory();

}  // namespace ostrimel::uci
