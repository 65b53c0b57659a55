// The data builder's move model commands: `train-model` (the base model of
// all the masters' games), `personalise-model` (one master's model, from
// the base) and `pretrain-model` (the common model of the corpus and the
// masters, told who moves).
#pragma once

namespace ostrimel::tools {

int train_model_main(int argc, char** argv);
int personalise_model_main(int argc, char** argv);
int pretrain_model_main(int argc, char** argv);

}  // namespace ostrimel::tools
