#include "demo.h"

namespace demo {

void RunVoxelStage(const VoxelWindow&) {}

}  // namespace demo
