#include "demo.h"

namespace demo {

void RunMeshStage() {}

}  // namespace demo
