// `ostrimel_eval move-model`: how often move models predict the masters'
// moves in their held-out games, the common model and each master's own
// identity side by side (docs/move_model.md).
#pragma once

namespace ostrimel::tools {

int move_model_main(int argc, char** argv);

}  // namespace ostrimel::tools
