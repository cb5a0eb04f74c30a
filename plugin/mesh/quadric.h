// Quadric error metric: the per-vertex error quadrics of the simplifier and
// the small operations that build and evaluate them. Stateless; no
// allocation. Positions are float32, everything quadric is float64, and every
// product and sum is rounded by itself (the library is built without FMA
// contraction).
#pragma once

#include <cstdint>

#include "exports.h"

namespace worldnative {

// Symmetric 4x4 matrix: the 3x3 block row by row (aa ab ac bb bc cc), then
// g = (ad, bd, cd), then the constant dd. Every reader and writer uses this order.
struct Quadric {
    double aa, ab, ac, bb, bc, cc, ad, bd, cd, dd;
};

// An edge that may be collapsed: `drop` merges into `keep`, which survives.
struct EdgeCandidate {
    int32_t keep;
    int32_t drop;
    float cost;
};

// Scales v to unit length (multiplying by the reciprocal length); a vector of
// zero or NaN length stays as it is.
void Normalize(Vector3& v);

// Unit normal of (p1 - p0) x (p2 - p0); zero for a degenerate triangle.
void TriangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2, Vector3& normal);

// Quadric of the plane with `normal` through `point`.
Quadric PlaneQuadric(const Vector3& normal, const Vector3& point);

// target += q, field by field.
void Add(Quadric& target, const Quadric& q);

// target += weight * q, field by field (each product rounded, then each sum).
void AddWeighted(Quadric& target, const Quadric& q, double weight);

// Adds the three axis planes through each vertex's position, weighted by
// `weight`, to the first `vertexCount` quadrics.
void AddAxisRegularizer(float weight, const Vector3* vertices, int32_t vertexCount, Quadric* quadrics);

// Adds, with weight 10, the plane through the edge between corners cornerA and
// cornerB (0, 1 or 2) of `triangle` that stands perpendicular to the triangle,
// to the quadrics of both edge vertices.
void AddBorderConstraint(const Vector3* vertices, Quadric* quadrics, const Triangle& triangle, int32_t cornerA,
                         int32_t cornerB);

// Writes the optimal position of the merged vertex and the candidate's cost.
void EvaluateCollapse(const Vector3* vertices, const Quadric* quadrics, EdgeCandidate& candidate, Vector3& position);

}  // namespace worldnative
