// The data builder's move model commands: `train-model` (the base model of
// all the masters' games) and `personalise-model` (one master's model, from
// the base).
#pragma once

namespace ostrimel::tools {

int train_model_main(int argc, char** argv);
int personalise_model_main(int argc, char** argv);

}  // namespace ostrimel::tools
