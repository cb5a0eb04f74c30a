// Heights for the generated test terrains: an integer hash instead of libm,
// so the meshes are the same bit for bit in every build.
#pragma once

#include <cstdint>

namespace wntest {

inline float TerrainHeight(int x, int z, uint32_t seed, float amplitude) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(z) * 19349663u ^ seed;
    h = (h ^ (h >> 13)) * 0x5BD1E995u;
    h ^= h >> 15;
    const float bump = static_cast<float>(h % 1000u) / 1000.0f;
    return static_cast<float>((x * 3 + z * 5) % 17) / 4.0f + bump * amplitude;
}

}  // namespace wntest
