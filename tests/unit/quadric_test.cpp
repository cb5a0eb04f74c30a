// Quadric error metric: normals, plane quadrics, the regulariser, border
// constraints and collapse evaluation, compared bit for bit.
#include "mesh/quadric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/quadric_bits.h"

namespace {

using wntest::Bits;
using wntest::ExpectSameBits;
using worldnative::AddAxisRegularizer;
using worldnative::AddBorderConstraint;
using worldnative::AddWeighted;
using worldnative::EdgeCandidate;
using worldnative::EvaluateCollapse;
using worldnative::EvaluateCollapseCosts;
using worldnative::Normalize;
using worldnative::PlaneQuadric;
using worldnative::Quadric;
using worldnative::TriangleNormal;

void ExpectSameBits(const Vector3& actual, const Vector3& expected) {
    EXPECT_EQ(Bits(actual.x), Bits(expected.x)) << actual.x << " vs " << expected.x;
    EXPECT_EQ(Bits(actual.y), Bits(expected.y)) << actual.y << " vs " << expected.y;
    EXPECT_EQ(Bits(actual.z), Bits(expected.z)) << actual.z << " vs " << expected.z;
}

TEST(TriangleNormal, UnitNormalsAndDegenerateTriangles) {
    struct Case {
        Vector3 p0, p1, p2, normal;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        // Collinear and coincident corners: the zero cross product stays zero.
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
        {{3, 4, 5}, {3, 4, 5}, {3, 4, 5}, {0, 0, 0}},
        // Cross product (1, 1, 3): multiplying by 1/L rounds z differently
        // from dividing by L (which would give 0x1.cf1f14p-1).
        {{0, 0, 0}, {1, -1, 0}, {0, 3, -1}, {0x1.34bf64p-2f, 0x1.34bf64p-2f, 0x1.cf1f16p-1f}},
        // Corners away from the origin: the edges are differences first.
        {{10, 10, 10}, {11, 9, 10}, {10, 13, 9}, {0x1.34bf64p-2f, 0x1.34bf64p-2f, 0x1.cf1f16p-1f}},
    };
    for (const Case& c : cases) {
        Vector3 normal{7, 7, 7};
        TriangleNormal(c.p0, c.p1, c.p2, normal);
        ExpectSameBits(normal, c.normal);
    }
}

TEST(Normalize, ScalesByReciprocalAndLeavesZeroAndNaNAlone) {
    Vector3 v{1, 0, 6};
    Normalize(v);
    ExpectSameBits(v, {0x1.50b06ap-3f, 0, 0x1.f908ap-1f});  // division would give z = 0x1.f9089ep-1

    Vector3 negativeZero{-0.0f, 0.0f, -0.0f};
    Normalize(negativeZero);
    ExpectSameBits(negativeZero, {-0.0f, 0.0f, -0.0f});

    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vector3 withNaN{1, nan, 2};
    Normalize(withNaN);
    EXPECT_EQ(Bits(withNaN.x), Bits(1.0f));
    EXPECT_TRUE(std::isnan(withNaN.y));
    EXPECT_EQ(Bits(withNaN.z), Bits(2.0f));
}

TEST(PlaneQuadric, ProductsOfTheWidenedPlane) {
    // z = 3 through (1, 2, 3): d = -3; the zero products keep their signs.
    ExpectSameBits(PlaneQuadric({0, 0, 1}, {1, 2, 3}), {0, 0, 0, 0, 0, 1, -0.0, -0.0, -3, 9});

    // A normal that is not exact in decimal: every product is of float64 values.
    const Vector3 n{0x1.34bf64p-2f, 0x1.34bf64p-2f, 0x1.cf1f16p-1f};
    const Vector3 p{0.1f, -2.5f, 7.0f};
    const double a = n.x, b = n.y, c = n.z;
    const double d = -((a * double(p.x) + b * double(p.y)) + c * double(p.z));
    ExpectSameBits(PlaneQuadric(n, p), {a * a, a * b, a * c, b * b, b * c, c * c, a * d, b * d, c * d, d * d});
}

TEST(AddWeighted, MultipliesEachFieldThenAdds) {
    Quadric target{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    AddWeighted(target, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}, 3.0);
    ExpectSameBits(target, {1 + 0.1 * 3.0, 2 + 0.2 * 3.0, 3 + 0.3 * 3.0, 4 + 0.4 * 3.0, 5 + 0.5 * 3.0, 6 + 0.6 * 3.0,
                            7 + 0.7 * 3.0, 8 + 0.8 * 3.0, 9 + 0.9 * 3.0, 10 + 1.0 * 3.0});
}

TEST(AddAxisRegularizer, PullsEachVertexToItsPosition) {
    const Vector3 vertices[] = {{1, 2, 3}};
    Quadric quadrics[1] = {};
    AddAxisRegularizer(0.5f, vertices, 1, quadrics);
    ExpectSameBits(quadrics[0], {0.5, 0, 0, 0.5, 0, 0.5, -0.5, -1, -1.5, 7});
}

TEST(AddAxisRegularizer, AddsThreeWholePlanesZeroProductsIncluded) {
    // Starting from -0.0, the +0 products of the axis planes turn ab, ac, bc into +0.
    const Vector3 vertices[] = {{1, 2, 3}};
    Quadric quadrics[1];
    for (double* f = &quadrics[0].aa; f <= &quadrics[0].dd; ++f) *f = -0.0;
    AddAxisRegularizer(0.5f, vertices, 1, quadrics);
    ExpectSameBits(quadrics[0], {0.5, 0, 0, 0.5, 0, 0.5, -0.5, -1, -1.5, 7});

    // An infinite coordinate: 0 * inf in the other planes' products makes the
    // g and constant fields NaN, as three separate plane additions must.
    const Vector3 infinite[] = {{std::numeric_limits<float>::infinity(), 2, 3}};
    Quadric q[1] = {};
    AddAxisRegularizer(1.0f, infinite, 1, q);
    EXPECT_EQ(Bits(q[0].aa), Bits(1.0));
    EXPECT_EQ(Bits(q[0].bb), Bits(1.0));
    EXPECT_EQ(Bits(q[0].cc), Bits(1.0));
    EXPECT_EQ(Bits(q[0].ab), Bits(0.0));
    EXPECT_TRUE(std::isnan(q[0].ad));
    EXPECT_TRUE(std::isnan(q[0].bd));
    EXPECT_TRUE(std::isnan(q[0].cd));
    EXPECT_TRUE(std::isnan(q[0].dd));
}

TEST(AddAxisRegularizer, NonPositiveCountChangesNothing) {
    Quadric quadrics[1] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    AddAxisRegularizer(0.5f, nullptr, 0, quadrics);
    AddAxisRegularizer(0.5f, nullptr, -3, quadrics);
    ExpectSameBits(quadrics[0], {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
}

TEST(AddBorderConstraint, PlaneThroughTheEdgePerpendicularToTheTriangle) {
    const Vector3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Quadric quadrics[3] = {};
    AddBorderConstraint(vertices, quadrics, {0, 1, 2, 5}, 0, 1);
    // m = (0, -1, 0): the plane y = 0 with weight 10.
    ExpectSameBits(quadrics[0], {0, 0, 0, 10, 0, 0, 0, 0, 0, 0});
    ExpectSameBits(quadrics[1], {0, 0, 0, 10, 0, 0, 0, 0, 0, 0});
    ExpectSameBits(quadrics[2], {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(AddBorderConstraint, DiagonalEdgeUsesCornerIndicesAndWholeTriangleNormal) {
    // Triangle stored as (2, 0, 1): corners 0 and 2 are vertices 2 and 1, the
    // diagonal edge; the normal comes from all three corners in stored order.
    const Vector3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Quadric quadrics[3] = {};
    AddBorderConstraint(vertices, quadrics, {2, 0, 1, 0}, 0, 2);
    // n = (0, 0, 1); e = (0,1,0) - (1,0,0) = (-1, 1, 0); m = n x e = (-1, -1, 0) normalised.
    const float s = -1.0f * (1.0f / std::sqrt(2.0f));
    const double a = s, b = s, c = 0.0;
    const double d = -((a * 0.0 + b * 1.0) + c * 0.0);
    const Quadric plane{a * a, a * b, a * c, b * b, b * c, c * c, a * d, b * d, c * d, d * d};
    Quadric expected{};
    AddWeighted(expected, plane, 10.0);
    ExpectSameBits(quadrics[2], expected);
    ExpectSameBits(quadrics[1], expected);
    ExpectSameBits(quadrics[0], {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Bits(quadrics[1].aa), Bits(10.0 * (double(s) * double(s))));
}

TEST(AddBorderConstraint, DegenerateTriangleAddsNothing) {
    const Vector3 vertices[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    Quadric quadrics[3] = {};
    quadrics[0].dd = 4;
    AddBorderConstraint(vertices, quadrics, {0, 1, 2, 0}, 0, 1);
    ExpectSameBits(quadrics[0], {0, 0, 0, 0, 0, 0, 0, 0, 0, 4});
    ExpectSameBits(quadrics[1], {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// The quadric of the axis regulariser with weight w at p, written out.
Quadric Regularizer(double w, double x, double y, double z) {
    Quadric q{};
    const Vector3 p{float(x), float(y), float(z)};
    AddAxisRegularizer(float(w), &p, 1, &q);
    return q;
}

TEST(EvaluateCollapse, SolvesForTheOptimalPosition) {
    const Vector3 vertices[] = {{0, 0, 0}, {2, 0, 0}};
    const Quadric quadrics[] = {Regularizer(1, 0, 0, 0), Regularizer(1, 2, 0, 0)};
    EdgeCandidate candidate{0, 1, -1.0f};
    Vector3 position{9, 9, 9};
    EvaluateCollapse(vertices, quadrics, candidate, position);
    // det = 8; Y and Z come out +0, so the position holds their negation, -0.
    ExpectSameBits(position, {1, -0.0f, -0.0f});
    EXPECT_EQ(Bits(candidate.cost), Bits(2.0f));
    EXPECT_EQ(candidate.keep, 0);
    EXPECT_EQ(candidate.drop, 1);
}

TEST(EvaluateCollapse, KeepEqualToDropUsesTheQuadricTwice) {
    const Vector3 vertices[] = {{1, 2, 3}};
    const Quadric quadrics[] = {Regularizer(1, 1, 2, 3)};
    EdgeCandidate candidate{0, 0, -1.0f};
    Vector3 position{};
    EvaluateCollapse(vertices, quadrics, candidate, position);
    ExpectSameBits(position, {1, 2, 3});
    EXPECT_EQ(Bits(candidate.cost), Bits(0.0f));
}

TEST(EvaluateCollapse, SingularMatricesTakeTheFloat32Midpoint) {
    struct Case {
        const char* name;
        Quadric keep, drop;
        Vector3 s, t, position;
        float cost;
    };
    const Quadric zero{};
    const Quadric planeZ0{0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // face plane z = 0
    const Case cases[] = {
        {"all zero", zero, zero, {1, 2, 3}, {3, 5, 7}, {2, 3.5f, 5}, 0.0f},
        {"flat region, both in the plane", planeZ0, planeZ0, {1, 2, 0}, {4, 8, 0}, {2.5f, 5, 0}, 0.0f},
        // Off the plane: z = 2 under cc = 2 costs 2 * 2 * 2.
        {"flat region, off the plane", planeZ0, planeZ0, {0, 0, 1}, {0, 0, 3}, {0, 0, 2}, 8.0f},
        // 0.1f + 0.2f rounds in float32 before the halving.
        {"float32 midpoint", zero, zero, {0.1f, 0, 0}, {0.2f, 0, 0}, {(0.1f + 0.2f) * 0.5f, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3 vertices[] = {c.s, c.t};
        const Quadric quadrics[] = {c.keep, c.drop};
        EdgeCandidate candidate{0, 1, -1.0f};
        Vector3 position{9, 9, 9};
        EvaluateCollapse(vertices, quadrics, candidate, position);
        ExpectSameBits(position, c.position);
        EXPECT_EQ(Bits(candidate.cost), Bits(c.cost));
    }
}

TEST(EvaluateCollapse, DeterminantThresholdIsAbsoluteAndInclusive) {
    // aa = bb = 1, cc = t, nothing else in M: det is exactly t.
    const double threshold = 0.0001;
    const double below = std::nextafter(threshold, 0.0);
    const Vector3 vertices[] = {{10, 20, 30}, {12, 22, 32}};
    struct Case {
        double cc;
        bool solves;
    };
    const Case cases[] = {
        {threshold, true}, {-threshold, true}, {below, false},
        {-below, false},   {0.0, false},       {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cc);
        const Quadric keep{1, 0, 0, 1, 0, c.cc, -2, -4, 0, 25};
        const Quadric quadrics[] = {keep, Quadric{}};
        EdgeCandidate candidate{0, 1, -1.0f};
        Vector3 position{};
        EvaluateCollapse(vertices, quadrics, candidate, position);
        if (c.solves) {
            // X = -2, Y = -4, Z = +0 / det; the position is their negation.
            ExpectSameBits(position, {2, 4, c.cc > 0 ? -0.0f : 0.0f});
            EXPECT_EQ(Bits(candidate.cost), Bits(5.0f));  // 25 - (4 + 16)
        } else {
            ExpectSameBits(position, {11, 21, 31});
            const double x = 11, y = 21, z = 31, cc = c.cc;
            const double e = x * (1 * x + 0 * y + 0 * z) + y * (0 * x + 1 * y + 0 * z) + z * (0 * x + 0 * y + cc * z) +
                             2 * (-2 * x + -4 * y + 0 * z) + 25;
            if (std::isnan(cc)) {
                EXPECT_TRUE(std::isnan(candidate.cost));
            } else {
                EXPECT_EQ(Bits(candidate.cost), Bits(float(e)));
            }
        }
    }
}

TEST(EvaluateCollapse, CostComesFromTheUnroundedSolutionAndIsNotClamped) {
    // X = -0.1 exactly in float64; position.x is 0.1f. The cost uses X itself:
    // 0.01 - 0.1 * 0.1 is a tiny negative number, kept as it is.
    const Vector3 vertices[] = {{0, 0, 0}, {0, 0, 0}};
    const Quadric quadrics[] = {{1, 0, 0, 1, 0, 1, -0.1, 0, 0, 0.01}, {}};
    EdgeCandidate candidate{0, 1, 0};
    Vector3 position{};
    EvaluateCollapse(vertices, quadrics, candidate, position);
    EXPECT_EQ(Bits(position.x), Bits(0.1f));
    const float expected = float(0.01 - (-0.1 * -0.1 + 0.0 * 0.0 + 0.0 * 0.0));
    EXPECT_LT(expected, 0.0f);
    EXPECT_EQ(Bits(candidate.cost), Bits(expected));
    // From the narrowed position it would be a different number.
    EXPECT_NE(Bits(expected), Bits(float(0.01 - (-0.1 * -double(0.1f)))));
}

TEST(EvaluateCollapse, GeneralMatrixFollowsTheCofactorSolution) {
    // Every field non-zero, values with long binary expansions.
    const Quadric keep{2.3, 0.7, -0.4, 3.1, 0.25, 1.9, -1.3, 0.6, 2.2, 5.5};
    const Quadric drop{0.9, -0.2, 0.15, 1.1, -0.35, 0.8, 0.45, -0.75, 0.3, 1.25};
    const Vector3 vertices[] = {{0, 0, 0}, {1, 1, 1}};
    const Quadric quadrics[] = {keep, drop};
    EdgeCandidate candidate{0, 1, 0};
    Vector3 position{};
    EvaluateCollapse(vertices, quadrics, candidate, position);

    const double aa = keep.aa + drop.aa, ab = keep.ab + drop.ab, ac = keep.ac + drop.ac, bb = keep.bb + drop.bb,
                 bc = keep.bc + drop.bc, cc = keep.cc + drop.cc, ad = keep.ad + drop.ad, bd = keep.bd + drop.bd,
                 cd = keep.cd + drop.cd, dd = keep.dd + drop.dd;
    const double det = aa * (bb * cc - bc * bc) - ab * (ab * cc - bc * ac) + ac * (ab * bc - bb * ac);
    const double c00 = bb * cc - bc * bc, c01 = ac * bc - ab * cc, c02 = ab * bc - ac * bb;
    const double c11 = aa * cc - ac * ac, c12 = ab * ac - aa * bc, c22 = aa * bb - ab * ab;
    const double x = (c00 * ad + c01 * bd + c02 * cd) / det;
    const double y = (c01 * ad + c11 * bd + c12 * cd) / det;
    const double z = (c02 * ad + c12 * bd + c22 * cd) / det;
    ExpectSameBits(position, {float(-x), float(-y), float(-z)});
    EXPECT_EQ(Bits(candidate.cost), Bits(float(dd - (ad * x + bd * y + cd * z))));
}

// The batched costs against EvaluateCollapse one by one: every branch and
// hazard in every lane, with every batch length and the short tails.
TEST(EvaluateCollapseCosts, EachLaneHasTheScalarBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double threshold = 0.0001;
    const double below = std::nextafter(threshold, 0.0);
    // Pairs of quadrics (keep, drop) and the positions of their vertices.
    struct Pair {
        const char* name;
        Quadric keep, drop;
        Vector3 s, t;
    };
    const Quadric planeZ0{0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const Pair pairs[] = {
        {"solve, regularised", Regularizer(1, 0, 0, 0), Regularizer(1, 2, 0, 0), {0, 0, 0}, {2, 0, 0}},
        {"solve, general",
         {2.3, 0.7, -0.4, 3.1, 0.25, 1.9, -1.3, 0.6, 2.2, 5.5},
         {0.9, -0.2, 0.15, 1.1, -0.35, 0.8, 0.45, -0.75, 0.3, 1.25},
         {0.1f, 0.2f, 0.3f},
         {1, 1, 1}},
        {"solve, negative cost", {1, 0, 0, 1, 0, 1, -0.1, 0, 0, 0.01}, {}, {0, 0, 0}, {0, 0, 0}},
        {"midpoint, zero", {}, {}, {0.1f, 2, 3}, {0.2f, 5, 7}},
        {"midpoint, flat region off the plane", planeZ0, planeZ0, {0, 0, 1}, {0, 0, 3}},
        {"determinant at the threshold", {1, 0, 0, 1, 0, threshold, -2, -4, 0, 25}, {}, {10, 20, 30}, {12, 22, 32}},
        {"determinant at minus the threshold", {1, 0, 0, 1, 0, -threshold, -2, -4, 0, 25}, {}, {10, 20, 30}, {1, 2, 3}},
        {"determinant just below", {1, 0, 0, 1, 0, below, -2, -4, 0, 25}, {}, {10, 20, 30}, {12, 22, 32}},
        {"NaN in the matrix", {1, 0, 0, 1, 0, nan, -2, -4, 0, 25}, {}, {1, 2, 3}, {4, 5, 6}},
        {"NaN in g", Regularizer(1, 0, 0, 0), {0, 0, 0, 0, 0, 0, nan, 0, 0, 0}, {0, 0, 0}, {2, 0, 0}},
        {"infinite dd", Regularizer(1, 0, 0, 0), {0, 0, 0, 0, 0, 0, 0, 0, 0, inf}, {0, 0, 0}, {2, 0, 0}},
        {"infinite matrix", {inf, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {}, {0, 0, 0}, {2, 0, 0}},
        {"infinities that cancel",
         {inf, 0, 0, 1, 0, 1, 0, 0, 0, 0},
         {-inf, 0, 0, 1, 0, 1, 0, 0, 0, 0},
         {1, 1, 1},
         {3, 3, 3}},
        {"NaN position, singular", {}, {}, {float(nan), 0, 0}, {1, 1, 1}},
        {"infinite position, singular", planeZ0, {}, {0, 0, float(inf)}, {0, 0, 1}},
    };
    constexpr int32_t kPairs = static_cast<int32_t>(std::size(pairs));
    std::vector<Vector3> vertices;
    std::vector<Quadric> quadrics;
    for (const Pair& pair : pairs) {
        vertices.push_back(pair.s);
        vertices.push_back(pair.t);
        quadrics.push_back(pair.keep);
        quadrics.push_back(pair.drop);
    }
    // Every batch length up to ten (four lanes, then a tail), with the pairs
    // rotated through every lane, and a pair listed twice in one batch.
    for (int32_t count = 1; count <= 10; ++count) {
        for (int32_t first = 0; first < kPairs; ++first) {
            std::vector<EdgeCandidate> candidates;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t pair = (first + i * (i == count - 1 && count > 2 ? 0 : 1)) % kPairs;
                candidates.push_back({2 * pair, 2 * pair + 1, -7.0f});
            }
            std::vector<EdgeCandidate*> batch;
            for (EdgeCandidate& c : candidates) batch.push_back(&c);
            EvaluateCollapseCosts(vertices.data(), quadrics.data(), batch.data(), count);
            for (int32_t i = 0; i < count; ++i) {
                SCOPED_TRACE(std::string(pairs[candidates[i].keep / 2].name) + ", lane " + std::to_string(i) + " of " +
                             std::to_string(count));
                EdgeCandidate expected = {candidates[i].keep, candidates[i].drop, -7.0f};
                Vector3 position;
                EvaluateCollapse(vertices.data(), quadrics.data(), expected, position);
                EXPECT_EQ(Bits(candidates[i].cost), Bits(expected.cost));
                EXPECT_EQ(candidates[i].keep, expected.keep);
                EXPECT_EQ(candidates[i].drop, expected.drop);
            }
        }
    }
}

}  // namespace
