// Material-border edge table: a fixed-size, per-thread hash table of the edges
// met in one pass, so that finding borders needs no heap memory per call.
#include "mesh/edge_table.h"

#include <cstdio>
#include <type_traits>

namespace worldnative {

namespace {

// Zero-filled static storage with no constructor or destructor: the table
// costs nothing to create and nothing runs when a thread exits.
static_assert(std::is_trivial_v<EdgeBucket> && std::is_trivially_destructible_v<EdgeBucket>);
static_assert(sizeof(EdgeBucket) * kEdgeBucketCount == 1602596);
thread_local EdgeBucket edgeTable[kEdgeBucketCount];

// Arithmetic right shift of a 32-bit pattern; the hash is defined on wrapping
// int32 arithmetic, which uint32 gives without signed overflow.
uint32_t ShiftRightArithmetic(uint32_t k, int n) {
    return static_cast<uint32_t>(static_cast<int32_t>(k) >> n);
}

int32_t CornerIndex(const Triangle& triangle, int32_t corner) {
    return corner == 0 ? triangle.i0 : (corner == 1 ? triangle.i1 : triangle.i2);
}

}  // namespace

EdgeEntry* EdgeBucket::FindOrAdd(int32_t lo, int32_t hi, bool* found) {
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].lo == lo && entries[i].hi == hi) {
            *found = true;
            return &entries[i];
        }
    }
    if (count >= kEdgeBucketCapacity) {
        std::fprintf(stderr, "EdgeBucket::FindOrAdd bucket exceeded max size (%d)!\n", kEdgeBucketCapacity);
        return nullptr;
    }
    EdgeEntry* entry = &entries[count];
    entry->lo = lo;
    entry->hi = hi;
    ++count;
    *found = false;
    return entry;
}

uint64_t HashInt(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    uint32_t k = (u ^ 61u) ^ ShiftRightArithmetic(u, 16);
    k = k * 9u;
    k = k ^ ShiftRightArithmetic(k, 4);
    k = k * 0x27D4EB2Du;
    k = k ^ ShiftRightArithmetic(k, 15);
    return k;  // the sign bit cancelled in the last step
}

uint64_t HashEdge(int32_t lo, int32_t hi) {
    uint64_t h = HashInt(lo);
    h = h ^ (HashInt(hi) + 0x9E3779B9ull + (h << 6) + (h >> 2));
    return h;
}

EdgeBucket* ThreadEdgeTable() {
    return edgeTable;
}

void MarkMaterialBorders(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, int32_t triangleCount) {
    // One thread-local lookup per call (emulated TLS makes each one a call).
    EdgeBucket* table = edgeTable;
    // Only the counters: entries past a bucket's count are never read.
    for (int32_t b = 0; b < kEdgeBucketCount; ++b) table[b].count = 0;

    for (int32_t t = 0; t < triangleCount; ++t) {
        const Triangle& triangle = triangles[t];
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t k = (j + 1) % 3;
            const int32_t a = CornerIndex(triangle, j);
            const int32_t b = CornerIndex(triangle, k);
            const int32_t lo = a < b ? a : b;
            const int32_t hi = a < b ? b : a;
            EdgeBucket& bucket = table[HashEdge(lo, hi) % static_cast<uint64_t>(kEdgeBucketCount)];
            bool found = false;
            EdgeEntry* entry = bucket.FindOrAdd(lo, hi, &found);
            // A full bucket ends the pass; the constraints added so far stay.
            if (entry == nullptr) return;
            if (!found) {
                entry->material = triangle.material;
            } else if (entry->material != triangle.material) {
                entry->material = -1;
                AddBorderConstraint(vertices, quadrics, triangle, j, k);
            }
        }
    }
}

}  // namespace worldnative
