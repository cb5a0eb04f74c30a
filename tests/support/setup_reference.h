// The simplifier's set-up and compaction written the plain way, one step at a
// time: the reference the library's fused and branch-free versions are
// compared with, bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "exports.h"
#include "mesh/quadric.h"

namespace wntest {

// Quadrics zeroed, then each triangle's plane through i0 added to its three
// corners in turn; every corner marked used in remap.
inline void ReferenceFaceQuadrics(const Vector3* vertices, int32_t vertexCount, const Triangle* triangles,
                                  int32_t triangleCount, worldnative::Quadric* quadrics, int32_t* remap) {
    if (vertexCount > 0) std::memset(quadrics, 0, static_cast<size_t>(vertexCount) * sizeof(worldnative::Quadric));
    for (int32_t t = 0; t < triangleCount; ++t) {
        const Triangle& tri = triangles[t];
        Vector3 n;
        worldnative::TriangleNormal(vertices[tri.i0], vertices[tri.i1], vertices[tri.i2], n);
        const worldnative::Quadric plane = worldnative::PlaneQuadric(n, vertices[tri.i0]);
        for (const int32_t corner : {tri.i0, tri.i1, tri.i2}) {
            remap[corner] = corner;
            worldnative::Add(quadrics[corner], plane);
        }
    }
}

inline bool ReferenceIsCandidate(int32_t a, int32_t b, const uint8_t* locked) {
    return a < b && locked[a] == 0 && locked[b] == 0;
}

// The candidates of the walk (i0, i1), (i1, i2), (i2, i0), each evaluated as
// it is built when asked to.
inline std::vector<worldnative::EdgeCandidate> ReferenceCandidates(const Vector3* vertices,
                                                                   const worldnative::Quadric* quadrics,
                                                                   const Triangle* triangles, int32_t triangleCount,
                                                                   const uint8_t* locked, bool evaluate) {
    std::vector<worldnative::EdgeCandidate> candidates;
    for (int32_t t = 0; t < triangleCount; ++t) {
        const int32_t c[3] = {triangles[t].i0, triangles[t].i1, triangles[t].i2};
        for (int j = 0; j < 3; ++j) {
            const int32_t a = c[j], b = c[j == 2 ? 0 : j + 1];
            if (!ReferenceIsCandidate(a, b, locked)) continue;
            worldnative::EdgeCandidate candidate = {a, b, 0.0f};
            if (evaluate) worldnative::EvaluateCollapseCost(vertices, quadrics, candidate);
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

// Compaction as first written: kept vertices down in order, merge links
// followed one entry at a time, triangles renumbered slot by slot, each
// degenerate one replaced by the last.
inline void ReferenceCompact(Vector3* vertices, int32_t vertexCount, Triangle* triangles, int32_t* triangleCount,
                             int32_t* remap, int32_t* newVertexCount) {
    int32_t n = 0;
    for (int32_t v = 0; v < vertexCount; ++v) {
        if (remap[v] == v) {
            vertices[n] = vertices[v];
            remap[v] = n;
            ++n;
        }
    }
    for (int32_t v = 0; v < vertexCount; ++v) {
        int32_t e = remap[v];
        while (e <= -2) e = remap[-(e + 2)];
        remap[v] = e;
    }
    int32_t count = *triangleCount;
    int32_t t = 0;
    while (t < count) {
        Triangle& tri = triangles[t];
        tri.i0 = remap[tri.i0];
        tri.i1 = remap[tri.i1];
        tri.i2 = remap[tri.i2];
        if (tri.i0 == tri.i1 || tri.i1 == tri.i2 || tri.i2 == tri.i0) {
            triangles[t] = triangles[count - 1];
            --count;
            continue;
        }
        ++t;
    }
    *newVertexCount = n;
    *triangleCount = count;
}

// A border constraint as first written: the triangle's normal, the edge's
// perpendicular plane through the corner at cornerA, added with weight 10 to
// the quadric at cornerA and then to the one at cornerB.
inline void ReferenceBorderConstraint(const Vector3* vertices, worldnative::Quadric* quadrics, const Triangle& triangle,
                                      int32_t cornerA, int32_t cornerB) {
    Vector3 n;
    worldnative::TriangleNormal(vertices[triangle.i0], vertices[triangle.i1], vertices[triangle.i2], n);
    const int32_t corners[3] = {triangle.i0, triangle.i1, triangle.i2};
    const int32_t a = corners[cornerA], b = corners[cornerB];
    const Vector3 pa = vertices[a], pb = vertices[b];
    const float ex = pa.x - pb.x, ey = pa.y - pb.y, ez = pa.z - pb.z;
    Vector3 m = {n.y * ez - n.z * ey, n.z * ex - n.x * ez, n.x * ey - n.y * ex};
    worldnative::Normalize(m);
    const worldnative::Quadric plane = worldnative::PlaneQuadric(m, pa);
    worldnative::AddWeighted(quadrics[a], plane, 10.0);
    worldnative::AddWeighted(quadrics[b], plane, 10.0);
}

}  // namespace wntest
