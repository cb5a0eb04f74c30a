// Quadric error metric. Every step is written in the order and precision the
// results are pinned to: float32 for positions and normals, float64 for
// anything that touches a quadric, one rounding per product and per sum.
#include "mesh/quadric.h"

#include <cmath>

namespace worldnative {

namespace {

int32_t CornerIndex(const Triangle& triangle, int32_t corner) {
    return corner == 0 ? triangle.i0 : (corner == 1 ? triangle.i1 : triangle.i2);
}

}  // namespace

void Normalize(Vector3& v) {
    const float length = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    // The comparison is false for NaN too, which leaves such a vector alone.
    if (length > 0.0f) {
        const float r = 1.0f / length;
        v.x = v.x * r;
        v.y = v.y * r;
        v.z = v.z * r;
    }
}

void TriangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2, Vector3& normal) {
    const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
    const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
    Vector3 n;
    n.x = e1y * e2z - e1z * e2y;
    n.y = e1z * e2x - e1x * e2z;
    n.z = e1x * e2y - e1y * e2x;
    Normalize(n);
    normal = n;  // written last, so `normal` may alias a corner
}

Quadric PlaneQuadric(const Vector3& normal, const Vector3& point) {
    const double a = normal.x, b = normal.y, c = normal.z;
    const double px = point.x, py = point.y, pz = point.z;
    const double d = -((a * px + b * py) + c * pz);
    Quadric q;
    q.aa = a * a;
    q.ab = a * b;
    q.ac = a * c;
    q.bb = b * b;
    q.bc = b * c;
    q.cc = c * c;
    q.ad = a * d;
    q.bd = b * d;
    q.cd = c * d;
    q.dd = d * d;
    return q;
}

void Add(Quadric& target, const Quadric& q) {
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

void AddWeighted(Quadric& target, const Quadric& q, double weight) {
    target.aa = target.aa + q.aa * weight;
    target.ab = target.ab + q.ab * weight;
    target.ac = target.ac + q.ac * weight;
    target.bb = target.bb + q.bb * weight;
    target.bc = target.bc + q.bc * weight;
    target.cc = target.cc + q.cc * weight;
    target.ad = target.ad + q.ad * weight;
    target.bd = target.bd + q.bd * weight;
    target.cd = target.cd + q.cd * weight;
    target.dd = target.dd + q.dd * weight;
}

void AddAxisRegularizer(float weight, const Vector3* vertices, int32_t vertexCount, Quadric* quadrics) {
    const double w = weight;
    const Vector3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int32_t i = 0; i < vertexCount; ++i) {
        // Each axis plane is added whole, zero products included: that keeps
        // signed zeros and NaN propagation the same as three separate planes.
        for (const Vector3& axis : axes) AddWeighted(quadrics[i], PlaneQuadric(axis, vertices[i]), w);
    }
}

void AddBorderConstraint(const Vector3* vertices, Quadric* quadrics, const Triangle& triangle, int32_t cornerA,
                         int32_t cornerB) {
    Vector3 n;
    TriangleNormal(vertices[triangle.i0], vertices[triangle.i1], vertices[triangle.i2], n);
    const int32_t a = CornerIndex(triangle, cornerA);
    const int32_t b = CornerIndex(triangle, cornerB);
    const Vector3 pa = vertices[a];
    const Vector3 pb = vertices[b];
    const float ex = pa.x - pb.x, ey = pa.y - pb.y, ez = pa.z - pb.z;
    Vector3 m;
    m.x = n.y * ez - n.z * ey;
    m.y = n.z * ex - n.x * ez;
    m.z = n.x * ey - n.y * ex;
    Normalize(m);
    const Quadric plane = PlaneQuadric(m, pa);
    AddWeighted(quadrics[a], plane, 10.0);
    AddWeighted(quadrics[b], plane, 10.0);
}

}  // namespace worldnative
