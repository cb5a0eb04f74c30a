// The simplifier benchmarks' meshes, shared by the native benchmark and the
// wasm one under node: smooth fBm terrains and a blocky voxel surface. Double
// arithmetic rounded as IEEE 754 says (no fused multiply-add), so every build
// generates the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "workloads.h"

namespace wnbench {

inline uint32_t FbmHash(int32_t x, int32_t z, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(z) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

// Value noise with smooth interpolation, summed over octaves (fBm).
inline double Fbm(double x, double z, int octaves) {
    double sum = 0, amplitude = 1, frequency = 1.0 / 64;
    for (int o = 0; o < octaves; ++o) {
        const double fx = x * frequency, fz = z * frequency;
        const int32_t ix = static_cast<int32_t>(std::floor(fx)), iz = static_cast<int32_t>(std::floor(fz));
        const double tx = fx - ix, tz = fz - iz;
        const double sx = tx * tx * (3 - 2 * tx), sz = tz * tz * (3 - 2 * tz);
        auto corner = [&](int dx, int dz) { return (FbmHash(ix + dx, iz + dz, o) % 10000) / 10000.0 - 0.5; };
        const double a = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * sx;
        const double b = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * sx;
        sum += amplitude * (a + (b - a) * sz);
        amplitude *= 0.5;
        frequency *= 2;
    }
    return sum;
}

// n x n quads of a smooth fBm heightfield; two materials by height band, the
// border running through shared vertices; corners and every 64th rim vertex locked.
inline Mesh SmoothTerrain(int n) {
    Mesh m;
    for (int z = 0; z <= n; ++z) {
        for (int x = 0; x <= n; ++x) {
            const float y = static_cast<float>(24.0 * Fbm(x, z, 5));
            m.vertices.push_back({static_cast<float>(x), y, static_cast<float>(z)});
            const bool rim = x == 0 || z == 0 || x == n || z == n;
            const bool corner = (x == 0 || x == n) && (z == 0 || z == n);
            m.locked.push_back(corner || (rim && (x + z) % 64 == 0) ? 1 : 0);
        }
    }
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            const float mean = (m.vertices[a].y + m.vertices[b].y + m.vertices[c].y + m.vertices[d].y) * 0.25f;
            const int32_t material = mean > 0.0f ? 1 : 0;
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, material});
        }
    }
    return m;
}

// The exposed faces of a 128 x 64 x 128 heightmap world (stone under dirt
// under grass, sand low down), welded, material = block type. Faces at the
// box's sides and bottom are not part of the surface.
inline Mesh VoxelSurface() {
    constexpr int X = 128, Y = 64, Z = 128;
    std::vector<uint8_t> type(static_cast<size_t>(X) * Y * Z, 0);
    auto at = [&](int x, int y, int z) -> uint8_t& { return type[(static_cast<size_t>(x) * Y + y) * Z + z]; };
    for (int x = 0; x < X; ++x) {
        for (int z = 0; z < Z; ++z) {
            const int h = std::clamp(static_cast<int>(28 + 40 * Fbm(x * 1.5, z * 1.5, 4)), 1, Y - 1);
            for (int y = 0; y < h; ++y) {
                at(x, y, z) = y < h - 4 ? 1 : (y == h - 1 ? (h < 22 ? 4 : 3) : 2);
            }
        }
    }
    Mesh m;
    std::unordered_map<uint64_t, int32_t> welded;
    auto vertex = [&](int x, int y, int z) {
        const uint64_t key = (static_cast<uint64_t>(x) << 40) | (static_cast<uint64_t>(y) << 20) | z;
        auto [it, added] = welded.emplace(key, static_cast<int32_t>(m.vertices.size()));
        if (added) {
            m.vertices.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
            m.locked.push_back(x == 0 || x == X || z == 0 || z == Z ? 1 : 0);
        }
        return it->second;
    };
    const int dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int x = 0; x < X; ++x) {
        for (int y = 0; y < Y; ++y) {
            for (int z = 0; z < Z; ++z) {
                const uint8_t t = at(x, y, z);
                if (t == 0) continue;
                for (const auto& d : dirs) {
                    const int nx = x + d[0], ny = y + d[1], nz = z + d[2];
                    if (nx < 0 || ny < 0 || nz < 0 || nx >= X || ny >= Y || nz >= Z || at(nx, ny, nz) != 0) continue;
                    // The face's four corners, wound outwards.
                    const int axis = d[0] != 0 ? 0 : (d[1] != 0 ? 1 : 2);
                    const int side = d[axis] > 0 ? 1 : 0;
                    int p[4][3];
                    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                    const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                    for (int k = 0; k < 4; ++k) {
                        const int c = side ? k : 3 - k;
                        p[k][axis] = (axis == 0 ? x : axis == 1 ? y : z) + side;
                        p[k][u] = (u == 0 ? x : u == 1 ? y : z) + corners[c][0];
                        p[k][v] = (v == 0 ? x : v == 1 ? y : z) + corners[c][1];
                    }
                    int32_t q[4];
                    for (int k = 0; k < 4; ++k) q[k] = vertex(p[k][0], p[k][1], p[k][2]);
                    m.triangles.push_back({q[0], q[1], q[2], t});
                    m.triangles.push_back({q[0], q[2], q[3], t});
                }
            }
        }
    }
    return m;
}

}  // namespace wnbench
