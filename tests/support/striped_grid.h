// A flat grid of side x side vertices in the plane y = 0, two triangles per
// cell, materials in stripes 20 cells wide along x, every rim vertex locked:
// simplified, each stripe should shrink to a few triangles held at its borders.
#pragma once

#include <cstdint>

#include "support/mesh.h"

namespace wntest {

inline int32_t StripeOf(int32_t cellX) {
    return cellX / 20;
}

inline Mesh MakeStripedGrid(int32_t side) {
    Mesh g;
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            g.vertices.push_back({static_cast<float>(x), 0.0f, static_cast<float>(z)});
            g.locked.push_back(x == 0 || z == 0 || x == side - 1 || z == side - 1 ? 1 : 0);
        }
    }
    for (int32_t z = 0; z + 1 < side; ++z) {
        for (int32_t x = 0; x + 1 < side; ++x) {
            const int32_t a = z * side + x, b = a + 1, c = a + side, d = c + 1;
            g.triangles.push_back({a, c, b, StripeOf(x)});
            g.triangles.push_back({b, c, d, StripeOf(x)});
        }
    }
    return g;
}

inline uint64_t Fnv1a(uint64_t h, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace wntest
