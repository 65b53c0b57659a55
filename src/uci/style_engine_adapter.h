// The front end's port onto the real style engine, and the factory that
// main passes to the front end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/candidates.h"
#include "engine/style_engine.h"
#include "uci/engine_port.h"

namespace ostrimel::uci {

// "info depth {d} score cp {cp} pv {moves}" ("score mate {n}" for a mate);
// the depth is left out when the line had none.
std::string played_move_info_line(const engine::SearchLine& line);

class StyleEngineAdapter final : public StyleEnginePort {
public:
    explicit StyleEngineAdapter(const StyleEngineArgs& args);

    void set_skill_level(int elo) override { engine_.set_skill_level(elo); }
    void set_style_weight(double weight) override { engine_.set_style_weight(weight); }
    void start_engine(int threads, int hash_mb, const std::string& syzygy_path) override {
        engine_.start_engine(threads, hash_mb, syzygy_path);
    }
    void renew_plan_memory() override { engine_.renew_plan_memory(); }
    void set_depth_override(std::optional<int> depth) override { engine_._depth_override = depth; }
    std::optional<chess::Move> select_move(const chess::Board& board, long long time_left_ms,
                                           const engine::InfoCallback& on_info,
                                           const engine::GoParams& params) override {
        return engine_.select_move(board, time_left_ms, on_info, params);
    }
    void request_stop() override { engine_.request_stop(); }
    void clear_stop_request() override { engine_.clear_stop_request(); }
    void close() override { engine_.close(); }
    std::optional<std::string> played_move_info() const override;

    engine::OstrimelStyleEngine& engine() { return engine_; }

private:
    engine::OstrimelStyleEngine engine_;
};

// Builds the style engine from the front end's arguments.
StyleEngineFactory style_engine_factory();

}  // namespace ostrimel::uci
