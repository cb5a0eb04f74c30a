/*
 * Runs the stages in order; the voxel stage reads the window the octree stage returns.
 */
#include <cstdio>

#include "demo.h"

int main() {
    std::printf("worldnative demo (GetTestValue = %f)\n", static_cast<double>(GetTestValue()));
    const demo::VoxelWindow window = demo::RunOctreeStage();
    demo::RunVoxelStage(window);
    demo::RunMeshStage();
    return 0;
}
