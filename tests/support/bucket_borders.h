// The border pass as it ran over the fixed table of 521 buckets of 256 edges
// each: the twin that the sized table must match wherever this one held
// every edge. Returns false where it overflowed and stopped. A larger
// `bucketCapacity` gives the same pass without that limit.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/edge_table.h"
#include "mesh/quadric.h"

namespace wntest {

inline bool MarkMaterialBordersInBuckets(const Vector3* vertices, worldnative::Quadric* quadrics,
                                         const Triangle* triangles, int32_t triangleCount,
                                         int32_t bucketCapacity = 256) {
    constexpr int32_t kBuckets = 521;
    std::vector<std::vector<worldnative::EdgeEntry>> table(kBuckets);
    for (int32_t t = 0; t < triangleCount; ++t) {
        const Triangle& triangle = triangles[t];
        const int32_t corners[3] = {triangle.i0, triangle.i1, triangle.i2};
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t k = (j + 1) % 3;
            const int32_t lo = corners[j] < corners[k] ? corners[j] : corners[k];
            const int32_t hi = corners[j] < corners[k] ? corners[k] : corners[j];
            auto& bucket = table[worldnative::HashEdge(lo, hi) % kBuckets];
            worldnative::EdgeEntry* entry = nullptr;
            for (auto& e : bucket) {
                if (e.lo == lo && e.hi == hi) {
                    entry = &e;
                    break;
                }
            }
            if (entry == nullptr) {
                if (static_cast<int32_t>(bucket.size()) >= bucketCapacity) return false;
                bucket.push_back({lo, hi, triangle.material});
            } else if (entry->material != triangle.material) {
                entry->material = -1;
                worldnative::AddBorderConstraint(vertices, quadrics, triangle, j, k);
            }
        }
    }
    return true;
}

}  // namespace wntest
