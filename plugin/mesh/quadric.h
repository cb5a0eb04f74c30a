// Quadric error metric: the per-vertex error quadrics of the simplifier and
// the small operations that build and evaluate them. Stateless; no
// allocation. Positions are float32, everything quadric is float64, and every
// product and sum is rounded by itself (the library is built without FMA
// contraction).
#pragma once

#include <cmath>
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

// target += q, field by field. Inline: a collapse and every border
// constraint add whole quadrics.
inline void Add(Quadric& target, const Quadric& q) {
    target.aa = target.aa + q.aa;
    target.ab = target.ab + q.ab;
    target.ac = target.ac + q.ac;
    target.bb = target.bb + q.bb;
    target.bc = target.bc + q.bc;
    target.cc = target.cc + q.cc;
    target.ad = target.ad + q.ad;
    target.bd = target.bd + q.bd;
    target.cd = target.cd + q.cd;
    target.dd = target.dd + q.dd;
}

// PlaneQuadric(n, p0) of each of `count` triangles, n being the normal
// TriangleNormal gives for the positions of i0, i1 and i2: the same bits,
// four triangles side by side where the processor has the registers for it.
void FacePlanes(const Vector3* vertices, const Triangle* triangles, int32_t count, Quadric* planes);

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

// AddBorderConstraint for each of `count` edges in turn, edge e = 3 t + j
// being the one between corners j and (j + 1) mod 3 of triangles[t]: the
// same bits, the planes of four edges side by side where the processor has
// the registers for it.
void AddBorderConstraints(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, const int32_t* edges,
                          int64_t count);

// Writes the optimal position of the merged vertex and the candidate's cost.
// Inline: the simplifier's passes call it for almost every step they take.
[[gnu::always_inline]] inline void EvaluateCollapse(const Vector3* vertices, const Quadric* quadrics,
                                                    EdgeCandidate& candidate, Vector3& position) {
    const Quadric& qk = quadrics[candidate.keep];
    const Quadric& qd = quadrics[candidate.drop];
    const double aa = qk.aa + qd.aa, ab = qk.ab + qd.ab, ac = qk.ac + qd.ac;
    const double bb = qk.bb + qd.bb, bc = qk.bc + qd.bc, cc = qk.cc + qd.cc;
    const double ad = qk.ad + qd.ad, bd = qk.bd + qd.bd, cd = qk.cd + qd.cd;
    const double dd = qk.dd + qd.dd;

    const double det = aa * (bb * cc - bc * bc) - ab * (ab * cc - bc * ac) + ac * (ab * bc - bb * ac);
    // A NaN determinant fails the comparison and takes the midpoint.
    if (std::fabs(det) >= 0.0001) {
        const double c00 = bb * cc - bc * bc;
        const double c01 = ac * bc - ab * cc;
        const double c02 = ab * bc - ac * bb;
        const double c11 = aa * cc - ac * ac;
        const double c12 = ab * ac - aa * bc;
        const double c22 = aa * bb - ab * ab;
        const double x = (c00 * ad + c01 * bd + c02 * cd) / det;
        const double y = (c01 * ad + c11 * bd + c12 * cd) / det;
        const double z = (c02 * ad + c12 * bd + c22 * cd) / det;
        // The cost uses the unrounded solution, not the float32 position.
        candidate.cost = static_cast<float>(dd - (ad * x + bd * y + cd * z));
        position.x = static_cast<float>(-x);
        position.y = static_cast<float>(-y);
        position.z = static_cast<float>(-z);
        return;
    }

    const Vector3 s = vertices[candidate.keep];
    const Vector3 t = vertices[candidate.drop];
    const float mx = (s.x + t.x) * 0.5f, my = (s.y + t.y) * 0.5f, mz = (s.z + t.z) * 0.5f;
    const double x = mx, y = my, z = mz;
    const double error = x * (aa * x + ab * y + ac * z) + y * (ab * x + bb * y + bc * z) +
                         z * (ac * x + bc * y + cc * z) + 2.0 * (ad * x + bd * y + cd * z) + dd;
    candidate.cost = static_cast<float>(error);
    position.x = mx;
    position.y = my;
    position.z = mz;
}

// EvaluateCollapse without the position: the same operations, so the same
// cost bits. A pass needs only the cost until it collapses the candidate, and
// then the position comes out the same again as long as neither quadric nor
// either vertex has changed since.
[[gnu::always_inline]] inline void EvaluateCollapseCost(const Vector3* vertices, const Quadric* quadrics,
                                                        EdgeCandidate& candidate) {
    Vector3 unused;
    EvaluateCollapse(vertices, quadrics, candidate, unused);
}

// EvaluateCollapseCost for each of `count` candidates, four side by side
// where the processor has the registers for it (two in WebAssembly's 128-bit
// SIMD). Every lane does the scalar operations in the scalar order, one
// rounding each, and takes the branch its own determinant picks, so every
// cost has the scalar bits. A candidate may be listed more than once.
void EvaluateCollapseCosts(const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* const* candidates,
                           int32_t count);

}  // namespace worldnative
