// The demo: one pipeline through the built library, a stage per file.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "exports.h"

namespace demo {

// A rasterized window of the generated world, in the dense voxel layout.
struct VoxelWindow {
    Int3 extent{};
    Int3 dims{};
    std::vector<uint8_t> types;
    std::vector<uint8_t> densities;
};

VoxelWindow RunOctreeStage();
void RunVoxelStage(const VoxelWindow& window);
void RunMeshStage();

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace demo
