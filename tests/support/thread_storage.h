// Meshes around the size of SimplifyMesh's per-thread storage: grid terrains
// (wnbench::TerrainMesh with material bands) whose scratch block just fits
// in it and just does not. The unit tests check that they straddle it; the
// threads test runs both.
#pragma once

namespace wntest {

constexpr int kGridSideFittingThreadStorage = 91;
constexpr int kGridSideOverThreadStorage = 92;

}  // namespace wntest
