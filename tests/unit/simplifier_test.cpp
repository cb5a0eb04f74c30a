#include "mesh/simplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "exports.h"
#include "support/bits.h"
#include "support/mesh.h"
#include "support/temp_dir.h"
#include "support/terrain.h"
#include "support/thread_storage.h"
#include "workloads.h"

namespace {

using worldnative::AddFaceQuadrics;
using worldnative::BuildEdgeCandidates;
using worldnative::CountEdgeCandidates;
using worldnative::EdgeCandidate;
using worldnative::Quadric;
using worldnative::SimplifyMeshWith;

using wntest::Bits;
using wntest::Mesh;
using wntest::SameBytes;

// What a call leaves behind: the kept prefixes, the counts and the whole remap.
struct Result {
    std::vector<Vector3> vertices;
    std::vector<Triangle> triangles;
    std::vector<int32_t> remap;
    int32_t vertexCount = 0;  // as returned, before clamping to the input size
    int32_t triangleCount = 0;
};

void ExpectSame(const Result& actual, const Result& expected) {
    EXPECT_EQ(actual.vertexCount, static_cast<int32_t>(expected.vertices.size()));
    EXPECT_EQ(actual.triangleCount, static_cast<int32_t>(expected.triangles.size()));
    EXPECT_TRUE(SameBytes(actual.vertices, expected.vertices));
    ASSERT_EQ(actual.vertices.size(), expected.vertices.size());
    for (size_t i = 0; i < actual.vertices.size(); ++i) {
        EXPECT_EQ(actual.vertices[i].x, expected.vertices[i].x) << "vertex " << i;
        EXPECT_EQ(actual.vertices[i].y, expected.vertices[i].y) << "vertex " << i;
        EXPECT_EQ(actual.vertices[i].z, expected.vertices[i].z) << "vertex " << i;
    }
    EXPECT_TRUE(SameBytes(actual.triangles, expected.triangles));
    ASSERT_EQ(actual.triangles.size(), expected.triangles.size());
    for (size_t i = 0; i < actual.triangles.size(); ++i) {
        EXPECT_EQ(actual.triangles[i].i0, expected.triangles[i].i0) << "triangle " << i;
        EXPECT_EQ(actual.triangles[i].i1, expected.triangles[i].i1) << "triangle " << i;
        EXPECT_EQ(actual.triangles[i].i2, expected.triangles[i].i2) << "triangle " << i;
        EXPECT_EQ(actual.triangles[i].material, expected.triangles[i].material) << "triangle " << i;
    }
    EXPECT_EQ(actual.remap, expected.remap);
}

void ExpectSameBits(const Result& a, const Result& b) {
    EXPECT_EQ(a.vertexCount, b.vertexCount);
    EXPECT_EQ(a.triangleCount, b.triangleCount);
    EXPECT_TRUE(SameBytes(a.vertices, b.vertices));
    EXPECT_TRUE(SameBytes(a.triangles, b.triangles));
    EXPECT_EQ(a.remap, b.remap);
}

// No assertions in here: it also runs on other threads.
Result Simplify(Mesh mesh, float maxError, float regularizerWeight, bool exhaustiveOnly, bool debug = false) {
    int32_t vertexCount = static_cast<int32_t>(mesh.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(mesh.triangles.size());
    // Whatever remap held before must not matter.
    std::vector<int32_t> remap(mesh.vertices.size(), 0x5A5A5A5A);
    SimplifyMesh(maxError, regularizerWeight, mesh.vertices.data(), mesh.locked.data(), &vertexCount,
                 mesh.triangles.data(), &triangleCount, remap.data(), exhaustiveOnly, debug);
    Result r;
    r.vertexCount = vertexCount;
    r.triangleCount = triangleCount;
    const auto keep = [](int32_t count, size_t size) {
        return static_cast<ptrdiff_t>(std::clamp<size_t>(count < 0 ? 0 : count, 0, size));
    };
    r.vertices.assign(mesh.vertices.begin(), mesh.vertices.begin() + keep(vertexCount, mesh.vertices.size()));
    r.triangles.assign(mesh.triangles.begin(), mesh.triangles.begin() + keep(triangleCount, mesh.triangles.size()));
    r.remap = remap;
    return r;
}

// Output that any call must give, whatever the numbers: indices inside the
// kept range, no triangle with a repeated corner, remap onto kept vertices.
void ExpectWellFormed(const Result& r) {
    const int32_t n = static_cast<int32_t>(r.vertices.size());
    EXPECT_EQ(r.vertexCount, n);
    EXPECT_EQ(r.triangleCount, static_cast<int32_t>(r.triangles.size()));
    for (const Triangle& t : r.triangles) {
        for (const int32_t i : {t.i0, t.i1, t.i2}) {
            EXPECT_GE(i, 0);
            EXPECT_LT(i, n);
        }
        EXPECT_TRUE(t.i0 != t.i1 && t.i1 != t.i2 && t.i2 != t.i0);
    }
    for (const int32_t e : r.remap) {
        EXPECT_GE(e, -1);
        EXPECT_LT(e, n);
    }
}

// A heightfield of (n + 1)^2 vertices and 2n^2 triangles, in two materials
// split along a diagonal, heights from wntest::TerrainHeight.
Mesh Terrain(int n, uint32_t seed, float amplitude) {
    Mesh m;
    for (int z = 0; z <= n; ++z) {
        for (int x = 0; x <= n; ++x) {
            const float y = wntest::TerrainHeight(x, z, seed, amplitude);
            m.vertices.push_back({static_cast<float>(x), y, static_cast<float>(z)});
            m.locked.push_back(0);
        }
    }
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + (n + 1), d = c + 1;
            const int32_t material = x + z < n ? 1 : 2;
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, material});
        }
    }
    return m;
}

// -- Hand-checked meshes ------------------------------------------------------

// The square 0 (0,0,0), 1 (2,0,0), 2 (2,2,0), 3 (0,2,0) as (0,1,2), (0,2,3).
// Flat, so every collapse costs 0 at the midpoint of its edge.
Mesh FlatSquare() {
    return {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {0, 0, 0, 0}, {{0, 1, 2, 3}, {0, 2, 3, 3}}};
}

// A flat strip of two quads, all locked but 1 and 4, in materials 5 | 6:
//   3 --- 4 --- 5
//   | T1/ | T3/ |
//   | /T0 | /T2 |
//   0 --- 1 --- 2
// The only candidate is (1, 4), found by T0; T3 lists it as (4, 1). The border
// constraint on 1-4 is the plane x = 2, so the midpoint (2, 1, 0) costs 0.
Mesh LockedStrip() {
    return {{{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {0, 2, 0}, {2, 2, 0}, {4, 2, 0}},
            {1, 0, 0xFF, 1, 0, 7},
            {{0, 1, 4, 5}, {0, 4, 3, 5}, {1, 2, 5, 6}, {1, 5, 4, 6}}};
}

// Collinear corners add no face planes; with regulariser weight 1 a merged
// group of vertices sits at its centroid and costs the sum of squared
// distances to it. All y = 1 and z = 2, so only x matters.
Mesh Line(std::vector<float> xs, std::vector<Triangle> triangles) {
    Mesh m;
    for (const float x : xs) {
        m.vertices.push_back({x, 1, 2});
        m.locked.push_back(0);
    }
    m.triangles = std::move(triangles);
    return m;
}

TEST(SimplifyMesh, CandidatesComeInWalkOrder) {
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        std::vector<uint8_t> locked;
        std::vector<std::pair<int32_t, int32_t>> expected;
        std::vector<int32_t> expectedRemap;
    };
    const Case cases[] = {
        // The open edge 3-0 is listed descending by its only triangle.
        {"square", {{0, 1, 2, 0}, {0, 2, 3, 0}}, {0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {0, 2}, {2, 3}}, {0, 1, 2, 3, -1}},
        {"locked 2", {{0, 1, 2, 0}, {0, 2, 3, 0}}, {0, 0, 9, 0, 0}, {{0, 1}}, {0, 1, 2, 3, -1}},
        // Two triangles both listing 0-1 ascending: a duplicate, kept.
        {"duplicate",
         {{0, 1, 2, 0}, {0, 1, 3, 0}},
         {0, 0, 0, 0, 0},
         {{0, 1}, {1, 2}, {0, 1}, {1, 3}},
         {0, 1, 2, 3, -1}},
        // Edges (4,4), (4,2), (2,4): only the last qualifies.
        {"repeated corner", {{4, 4, 2, 0}}, {0, 0, 0, 0, 0}, {{2, 4}}, {-1, -1, 2, -1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t triangleCount = static_cast<int32_t>(c.triangles.size());
        // The face quadrics mark the corners as used.
        std::vector<int32_t> remap(5, -1);
        const std::vector<Vector3> positions(5, Vector3{0, 0, 0});
        std::vector<Quadric> quadrics(5);
        AddFaceQuadrics(positions.data(), 5, c.triangles.data(), triangleCount, quadrics.data(), remap.data());
        EXPECT_EQ(remap, c.expectedRemap);
        const int64_t count = CountEdgeCandidates(c.triangles.data(), triangleCount, c.locked.data());
        std::vector<EdgeCandidate> candidates(static_cast<size_t>(count) + 1, EdgeCandidate{-7, -7, 0});
        BuildEdgeCandidates(c.triangles.data(), triangleCount, c.locked.data(), nullptr, nullptr, candidates.data(),
                            static_cast<int32_t>(count), false);
        ASSERT_EQ(count, static_cast<int64_t>(c.expected.size()));
        for (size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_EQ(candidates[k].keep, c.expected[k].first) << "slot " << k;
            EXPECT_EQ(candidates[k].drop, c.expected[k].second) << "slot " << k;
        }
        EXPECT_EQ(candidates[c.expected.size()].keep, -7) << "written past the count";
    }
}

TEST(SimplifyMesh, FaceQuadricsArePlanesThroughTheFirstCornerUnweighted) {
    // Tilted, off the origin, of different sizes; the fourth repeats a vertex,
    // the last has an infinite corner (a NaN plane on vertices of their own).
    const Vector3 vertices[] = {{1000.7f, 0.001f, -3}, {4.75f, 0.1f, 2},     {-1.3f, 7, 0.3f},
                                {2.2f, -2.9f, 5.5f},   {INFINITY, 1.5f, -2}, {0.5f, 0.25f, 3}};
    const Triangle triangles[] = {{0, 1, 2, 0}, {3, 1, 0, 4}, {2, 3, 1, 0}, {3, 3, 0, 1}, {4, 5, 5, 2}};
    // Every quadric is written, whatever the array held: the seventh vertex,
    // which no triangle uses, gets zero and stays unmarked.
    Quadric actual[7];
    std::memset(actual, 0x5A, sizeof(actual));
    int32_t remap[7] = {-1, -1, -1, -1, -1, -1, -1};
    AddFaceQuadrics(vertices, 7, triangles, 5, actual, remap);
    for (int v = 0; v < 7; ++v) EXPECT_EQ(remap[v], v < 6 ? v : -1) << "vertex " << v;
    EXPECT_TRUE(std::all_of(&actual[6].aa, &actual[6].aa + 10, [](double f) { return Bits(f) == 0; }));

    Quadric expected[6] = {};
    for (const Triangle& t : triangles) {
        Vector3 n;
        worldnative::TriangleNormal(vertices[t.i0], vertices[t.i1], vertices[t.i2], n);
        const Quadric plane = worldnative::PlaneQuadric(n, vertices[t.i0]);
        for (const int32_t corner : {t.i0, t.i1, t.i2}) worldnative::AddWeighted(expected[corner], plane, 1.0);
    }
    // Finite planes bit for bit; in the NaN plane the same fields are NaN (the
    // sign of a NaN is the compiler's choice and never reaches a result: a NaN
    // cost never collapses).
    EXPECT_EQ(std::memcmp(actual, expected, 4 * sizeof(Quadric)), 0);
    EXPECT_NE(actual[0].dd, 0.0);
    for (int v = 4; v < 6; ++v) {
        const double* a = &actual[v].aa;
        const double* e = &expected[v].aa;
        for (int f = 0; f < 10; ++f) {
            if (std::isnan(e[f])) {
                EXPECT_TRUE(std::isnan(a[f])) << "vertex " << v << " field " << f;
            } else {
                EXPECT_EQ(std::bit_cast<uint64_t>(a[f]), std::bit_cast<uint64_t>(e[f]))
                    << "vertex " << v << " field " << f;
            }
        }
    }
    EXPECT_TRUE(std::isnan(actual[5].dd));
}

TEST(SimplifyMesh, NoTrianglesKeepsNoVertex) {
    Mesh m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {0, 1, 0}, {}};
    for (const bool exhaustiveOnly : {false, true}) {
        const Result r = Simplify(m, 1e30f, 1.0f, exhaustiveOnly);
        EXPECT_TRUE(r.vertices.empty());
        EXPECT_TRUE(r.triangles.empty());
        EXPECT_EQ(r.remap, (std::vector<int32_t>{-1, -1, -1}));
    }
    // Empty arrays are not read, so null pointers are fine; counts become 0.
    int32_t vertexCount = 0, triangleCount = 0;
    SimplifyMesh(1.0f, 1.0f, nullptr, nullptr, &vertexCount, nullptr, &triangleCount, nullptr, false, false);
    EXPECT_EQ(vertexCount, 0);
    EXPECT_EQ(triangleCount, 0);
}

// Counts of zero or less: the arrays behind them are not read (null here), the
// triangle count comes back as given (it is what remains after compaction),
// the vertex count as 0 (no vertex kept), and the dump records both as given.
TEST(SimplifyMesh, CountsOfZeroOrLess) {
    wntest::ScopedWorkDir dir;
    const Vector3 vertices[] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const uint8_t locked[] = {0, 1, 0};
    struct Case {
        int32_t vertexCount, triangleCount;
        int32_t keptVertices, keptTriangles;
    };
    const Case cases[] = {{0, -3, 0, -3},
                          {-2, -3, 0, -3},
                          {-2, 0, 0, 0},
                          {-1, -1, 0, -1},
                          {3, -3, 0, -3},
                          {3, 0, 0, 0},
                          {0, INT32_MIN, 0, INT32_MIN},
                          {INT32_MIN, -7, 0, -7}};
    for (const Case& c : cases) {
        for (const bool exhaustiveOnly : {false, true}) {
            for (const bool debug : {false, true}) {
                SCOPED_TRACE(std::to_string(c.vertexCount) + " vertices, " + std::to_string(c.triangleCount) +
                             " triangles" + (exhaustiveOnly ? ", exhaustive only" : "") + (debug ? ", debug" : ""));
                const bool any = c.vertexCount > 0;
                std::vector<Vector3> v(vertices, vertices + (any ? 3 : 0));
                std::vector<int32_t> remap(any ? 3 : 0, 0x5A5A5A5A);
                int32_t vertexCount = c.vertexCount, triangleCount = c.triangleCount;
                SimplifyMesh(1e30f, 0.5f, any ? v.data() : nullptr, any ? locked : nullptr, &vertexCount, nullptr,
                             &triangleCount, any ? remap.data() : nullptr, exhaustiveOnly, debug);
                EXPECT_EQ(vertexCount, c.keptVertices);
                EXPECT_EQ(triangleCount, c.keptTriangles);
                // No triangle uses a vertex: none is kept.
                EXPECT_EQ(remap, std::vector<int32_t>(remap.size(), -1));
                if (!debug) continue;
                std::ifstream dump("debugOutputFromUnity.bin", std::ios::binary);
                const std::vector<char> bytes(std::istreambuf_iterator<char>(dump), {});
                ASSERT_EQ(bytes.size(), 16u + (any ? 13u * 3 : 0u));
                int32_t dumped[2];
                std::memcpy(&dumped[0], bytes.data() + 8, 4);
                std::memcpy(&dumped[1], bytes.data() + bytes.size() - 4, 4);
                EXPECT_EQ(dumped[0], c.vertexCount);
                EXPECT_EQ(dumped[1], c.triangleCount);
            }
        }
    }
}

// Each case: input, parameters, and the output worked out by hand.
struct HandCase {
    const char* name;
    Mesh mesh;
    float maxError;
    float regularizerWeight;
    std::vector<bool> modes;  // exhaustiveOnly values the result holds for
    Result expected;
};

std::vector<HandCase> HandCases() {
    std::vector<HandCase> cases;
    // Nothing collapses (every cost is about 0). Vertex 1 is unused and dropped,
    // the others keep their order; triangle 0 repeats a corner and takes the
    // last triangle into its slot.
    cases.push_back({"below every cost, unused vertex, repeated corner",
                     {{{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                      {0, 0, 0, 0, 0},
                      {{0, 0, 2, 7}, {0, 2, 3, 1}, {2, 4, 3, 2}}},
                     -1.0f,
                     0.0f,
                     {false, true},
                     {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{1, 3, 2, 2}, {0, 1, 2, 1}}, {0, -1, 1, 2, 3}}});
    // The plane z = 1: every midpoint costs exactly 0 once the plane offsets
    // (cd, dd) are in, so nothing is below -1.
    cases.push_back({"below every cost, plane off the origin",
                     {{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}}, {0, 0, 0, 0}, FlatSquare().triangles},
                     -1.0f,
                     0.0f,
                     {false, true},
                     {{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}}, FlatSquare().triangles, {0, 1, 2, 3}}});
    // No triangle removed: order, positions and indices unchanged.
    cases.push_back({"below every cost, nothing removed",
                     LockedStrip(),
                     -1.0f,
                     0.0f,
                     {false, true},
                     {LockedStrip().vertices, LockedStrip().triangles, {0, 1, 2, 3, 4, 5}}});
    // (1, 4) costs exactly 0 = maxError and is collapsed: 1 moves to (2, 1, 0),
    // 4 merges into it. T0 and T3 lose a corner: T0 takes T3, then T2; T1 stays.
    // Locked vertices keep their places and are renumbered (5 -> 4).
    cases.push_back(
        {"cost equal to maxError, locked, triangles removed",
         LockedStrip(),
         0.0f,
         0.0f,
         {false, true},
         {{{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}}, {{1, 2, 4, 6}, {0, 1, 3, 5}}, {0, 1, 2, 3, 1, 4}}});
    // Slots (0,1) 0.5, (1,2) 0.5, (2,3) 12.5, (3,4) 0.125. The cheapest, slot 3,
    // goes first (4 joins 3 at x = 8.25); then slot 0 beats the equal slot 1 (1
    // joins 0 at x = 1.5). The re-evaluated (2,3) now costs 18.5 and (0,2) 2,
    // both removed.
    cases.push_back({"exhaustive: cheapest first, lowest slot on ties",
                     Line({1, 2, 3, 8, 8.5f}, {{0, 1, 2, 0}, {2, 3, 4, 0}}),
                     1.0f,
                     1.0f,
                     {true},
                     {{{1.5f, 1, 2}, {3, 1, 2}, {8.25f, 1, 2}}, {}, {0, 0, 1, 2, 2}}});
    // Slots (0,1) (1,2) (0,2) (2,3), all 0. Slot 0 collapses (1 joins 0 at
    // (1,0,0)); (1,2) becomes (0,2) and with (0,2) is re-evaluated to 0 =
    // maxError, so both are dropped; (2,3) kept its stored 0 and collapses (3
    // joins 2 at (1,2,0)).
    cases.push_back({"exhaustive: re-evaluated cost equal to maxError is dropped",
                     FlatSquare(),
                     0.0f,
                     0.0f,
                     {true},
                     {{{1, 0, 0}, {1, 2, 0}}, {}, {0, 0, 1, 1}}});
    // Same, but re-evaluated zeros stay: 1 joins 0, 3 joins 2, then 2 joins 0
    // at (1, 1, 0). remap[3] follows 3 -> 2 -> 0.
    cases.push_back({"exhaustive: merge chain", FlatSquare(), 1e-6f, 0.0f, {true}, {{{1, 1, 0}}, {}, {0, 0, 0, 0}}});
    // Sampling, all costs 0: the first of equal draws wins. Draws 0..9 mod 4
    // start at slot 0, (0,1): 1 joins 0 at (1,0,0). Draws 10..19 mod 3 start at
    // slot 2, (0,2): 2 joins 0 at (1.5,1,0). Draw 20 mod 2 takes slot 0, (2,3)
    // resolved to (0,3); draw 21 finds slot 1 degenerate; 3 joins 0 at
    // (0.75,1.5,0).
    cases.push_back({"sampling: first of equal draws wins",
                     FlatSquare(),
                     0.0f,
                     0.0f,
                     {false},
                     {{{0.75f, 1.5f, 0}}, {}, {0, 0, 0, 0}}});
    // A negative weight adds no regulariser: as with weight 0.
    cases.push_back({"negative regulariser weight is not applied",
                     FlatSquare(),
                     1e-6f,
                     -1.0f,
                     {true},
                     {{{1, 1, 0}}, {}, {0, 0, 0, 0}}});
    // The square in materials 1 | 2 split along 0-2: the border plane x = y
    // makes (0,1), (1,2) and (2,3) cost about 5 (sampling draws only these and
    // stops), while (0,2) costs exactly 0. After 2 joins 0 at (1, 1, 0), every
    // re-evaluated edge costs about 10.
    cases.push_back({"material border holds the diagonal",
                     {FlatSquare().vertices, {0, 0, 0, 0}, {{0, 1, 2, 1}, {0, 2, 3, 2}}},
                     1.0f,
                     0.0f,
                     {false, true},
                     {{{1, 1, 0}, {2, 0, 0}, {0, 2, 0}}, {}, {0, 1, 0, 2}}});
    // Slots (0,2) 12.5, (0,2) 12.5, (0,1) 0.5, (1,2) 8. The ten draws (0 3 1 ...)
    // never reach slot 2 and stop at 8; the refresh gives slot 2 its cost and
    // the exhaustive pass collapses it (1 joins 0 at x = 3.5). Every other edge
    // then costs 14.
    cases.push_back({"refresh evaluates slots never drawn",
                     Line({3, 4, 8}, {{0, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}}),
                     1.5f,
                     1.0f,
                     {false, true},
                     {{{3.5f, 1, 2}, {8, 1, 2}}, {}, {0, 0, 1}}});
    return cases;
}

TEST(SimplifyMesh, HandCheckedMeshes) {
    for (const HandCase& c : HandCases()) {
        for (const bool exhaustiveOnly : c.modes) {
            SCOPED_TRACE(std::string(c.name) + (exhaustiveOnly ? " / exhaustive only" : " / sampling"));
            ExpectSame(Simplify(c.mesh, c.maxError, c.regularizerWeight, exhaustiveOnly), c.expected);
        }
    }
}

// Line 3, 5, 5, 3 as (1,2,0), (2,3,1); slots (1,2) (0,1) (2,3) (1,2). Draws
// 0..9 mod 4: (1,2) costs 0 and collapses. Draws 10..19 mod 3 = 2 2 0 ...: slot
// 2 is evaluated first and is the best; slot 0 is then degenerate and takes
// slot 2, so the best moves to slot 0; that draw still counts, so the next
// iteration starts at draw 20. Vertex 3 joins 1, then 1 joins 0 at x = 4.
Mesh TraceLine() {
    return Line({3, 5, 5, 3}, {{1, 2, 0, 0}, {2, 3, 1, 0}});
}
const char* const kTraceLineTrace =
    "0\n3\n1\n0\n3\n3\n3\n3\n1\n3\n"   // live 4
    "2\n2\n0\n1\n0\n0\n0\n0\n0\n1\n"   // live 3, then 2
    "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";  // live 1

TEST(SimplifyMesh, SamplingTraceAndBestSlotThatMoves) {
    wntest::ScopedWorkDir dir;
    const Result expected{{{4, 1, 2}}, {}, {0, 0, 0, 0}};
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStderr();
        const Result r = Simplify(TraceLine(), 15.0f, 1.0f, false, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kTraceLineTrace) << "call " << call;
        ExpectSame(r, expected);
    }
    // Without debug: the same result and no line.
    testing::internal::CaptureStderr();
    const Result quiet = Simplify(TraceLine(), 15.0f, 1.0f, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ExpectSame(quiet, expected);
}

TEST(SimplifyMesh, ExhaustiveOnlyWritesNoTrace) {
    wntest::ScopedWorkDir dir;
    testing::internal::CaptureStderr();
    const Result r = Simplify(TraceLine(), 15.0f, 1.0f, true, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::exists("debugOutputFromUnity.bin"));
    ExpectWellFormed(r);
}

TEST(SimplifyMesh, DebugDumpHoldsTheInputAsReceived) {
    wntest::ScopedWorkDir dir;
    Mesh m = TraceLine();
    m.locked = {0, 0, 0, 0};
    m.triangles[1].material = -3;
    const float maxError = 15.0f, weight = 1.0f;

    std::string expected;
    auto put = [&expected](const void* p, size_t n) { expected.append(static_cast<const char*>(p), n); };
    const int32_t v = 4, t = 2;
    put(&maxError, 4);
    put(&weight, 4);
    put(&v, 4);
    put(m.vertices.data(), 12 * 4);
    put(m.locked.data(), 4);
    put(&t, 4);
    put(m.triangles.data(), 16 * 2);
    ASSERT_EQ(expected.size(), 16u + 13u * 4u + 16u * 2u);

    testing::internal::CaptureStderr();
    const Result r = Simplify(m, maxError, weight, false, true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.vertices.size(), 1u);  // the arrays did change afterwards
    std::ifstream in("debugOutputFromUnity.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
}

TEST(SimplifyMesh, LockedVerticesNeverMoveNorMerge) {
    Mesh m = Terrain(16, 7u, 0.5f);
    const int32_t n = 17;
    std::vector<int32_t> lockedIds;
    for (int32_t i = 0; i < static_cast<int32_t>(m.vertices.size()); i += 5) lockedIds.push_back(i);
    lockedIds.push_back(n * n - 1);
    for (const int32_t i : lockedIds) m.locked[i] = static_cast<uint8_t>(1 + i % 255);
    for (const bool exhaustiveOnly : {false, true}) {
        SCOPED_TRACE(exhaustiveOnly ? "exhaustive only" : "sampling");
        const Result r = Simplify(m, 1e30f, 0.0f, exhaustiveOnly);
        ExpectWellFormed(r);
        EXPECT_LT(r.triangles.size(), m.triangles.size() / 4) << "the huge maxError should remove most";
        std::vector<int32_t> owners(r.vertices.size(), 0);
        for (const int32_t e : r.remap)
            if (e >= 0) ++owners[e];
        for (const int32_t i : lockedIds) {
            const int32_t e = r.remap[i];
            ASSERT_GE(e, 0);
            EXPECT_EQ(std::bit_cast<uint32_t>(r.vertices[e].x), std::bit_cast<uint32_t>(m.vertices[i].x));
            EXPECT_EQ(std::bit_cast<uint32_t>(r.vertices[e].y), std::bit_cast<uint32_t>(m.vertices[i].y));
            EXPECT_EQ(std::bit_cast<uint32_t>(r.vertices[e].z), std::bit_cast<uint32_t>(m.vertices[i].z));
            EXPECT_EQ(owners[e], 1) << "something merged into locked vertex " << i;
        }
        // Locked vertices keep their relative order too.
        for (size_t k = 1; k < lockedIds.size(); ++k) EXPECT_LT(r.remap[lockedIds[k - 1]], r.remap[lockedIds[k]]);
    }
}

// -- Scratch block ------------------------------------------------------------

std::vector<size_t> requestedSizes;
void* RecordingAllocator(size_t size) {
    requestedSizes.push_back(size);
    return std::malloc(size);
}
void* FailingAllocator(size_t size) {
    requestedSizes.push_back(size);
    return nullptr;
}

TEST(SimplifyMesh, OneScratchBlockOfQuadricsCandidatesAndIndex) {
    Mesh m = FlatSquare();
    m.vertices.push_back({5, 5, 5});  // unused, still gets a quadric
    m.locked.push_back(0);
    int32_t vertexCount = 5, triangleCount = 2;
    std::vector<int32_t> remap(5);
    requestedSizes.clear();
    SimplifyMeshWith(RecordingAllocator, 1.0f, 0.0f, m.vertices.data(), m.locked.data(), &vertexCount,
                     m.triangles.data(), &triangleCount, remap.data(), false, false);
    // 5 quadrics, 4 candidates, then the exhaustive pass's index, which also
    // holds the border table: up to a cache line of alignment, a tree of two
    // 16-key levels (leaves padded to a group, and the top), five link, list
    // and visit ints per candidate (a mesh this small visits by slot alone)
    // and a list head per vertex.
    EXPECT_EQ(requestedSizes, (std::vector<size_t>{5 * 80 + 4 * 12 + 64 + 4 * (16 + 16) + 4 * (5 + 5 * 4)}));
    EXPECT_EQ(vertexCount, 1);
}

TEST(SimplifyMesh, WithoutScratchBlockTheInputComesBackUnchanged) {
    Mesh m = LockedStrip();
    m.vertices.push_back({7, 7, 7});  // unused: identity too
    m.locked.push_back(0);
    for (const bool exhaustiveOnly : {false, true}) {
        Mesh copy = m;
        int32_t vertexCount = 7, triangleCount = 4;
        std::vector<int32_t> remap(7, 0x5A5A5A5A);
        requestedSizes.clear();
        testing::internal::CaptureStderr();
        SimplifyMeshWith(FailingAllocator, 0.0f, 1.0f, copy.vertices.data(), copy.locked.data(), &vertexCount,
                         copy.triangles.data(), &triangleCount, remap.data(), exhaustiveOnly, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(requestedSizes.size(), 1u);
        EXPECT_EQ(vertexCount, 7);
        EXPECT_EQ(triangleCount, 4);
        EXPECT_TRUE(SameBytes(copy.vertices, m.vertices));
        EXPECT_TRUE(SameBytes(copy.triangles, m.triangles));
        EXPECT_EQ(remap, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    }
}

// The export's block: the calling thread's storage when it fits, the heap
// otherwise; the same results either way.
TEST(SimplifyMesh, ThreadStorageHoldsBlocksUpToItsSizeAndTheHeapTheRest) {
    using worldnative::kThreadScratchBytes;
    auto blockOf = [](const wnbench::Mesh& m) {
        const int32_t t = static_cast<int32_t>(m.triangles.size());
        return worldnative::SimplifyScratchBytes(static_cast<int32_t>(m.vertices.size()), t,
                                                 worldnative::CountEdgeCandidates(m.triangles.data(), t,
                                                                                  m.locked.data()));
    };
    const wnbench::Mesh fitting = wnbench::TerrainMesh(wntest::kGridSideFittingThreadStorage, true);
    const wnbench::Mesh over = wnbench::TerrainMesh(wntest::kGridSideOverThreadStorage, true);
    // The threads test relies on these two sitting either side of the storage's size.
    EXPECT_LE(blockOf(fitting), kThreadScratchBytes);
    EXPECT_GT(blockOf(over), kThreadScratchBytes);
    EXPECT_GT(blockOf(fitting), kThreadScratchBytes * 9 / 10);
    // The chunks the threads timing simplifies fit as well.
    for (const Int3 size : {Int3{16, 64, 16}, Int3{32, 64, 32}})
        for (int c = 0; c < 8; ++c) {
            const wnbench::Mesh chunk = wnbench::ChunkMesh(wnbench::CaveChunk(size, c % 4, c / 4), FindExposedFaces);
            EXPECT_LE(blockOf(chunk), kThreadScratchBytes) << size.x << "x" << size.y << "x" << size.z << " chunk " << c;
        }

    const worldnative::ScratchSource source = worldnative::ThreadScratch();
    void* mine = source.take(kThreadScratchBytes);
    EXPECT_EQ(source.take(1), mine);
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)  // a wasm module without threads has one
    void* other = nullptr;
    std::thread([&] { other = source.take(kThreadScratchBytes); }).join();
    EXPECT_NE(other, mine);
#endif
    void* heap = source.take(kThreadScratchBytes + 1);
    EXPECT_NE(heap, mine);
    std::memset(heap, 0, kThreadScratchBytes + 1);
    source.release(heap, kThreadScratchBytes + 1);  // freed: LeakSanitizer would report it otherwise
    source.release(mine, kThreadScratchBytes);

    for (const wnbench::Mesh* m : {&fitting, &over}) {
        for (const bool exhaustiveOnly : {false, true}) {
            const Mesh mesh = {m->vertices, m->locked, m->triangles};
            Result heap;
            heap.vertices = mesh.vertices;
            heap.triangles = mesh.triangles;
            heap.remap.resize(mesh.vertices.size());
            heap.vertexCount = static_cast<int32_t>(mesh.vertices.size());
            heap.triangleCount = static_cast<int32_t>(mesh.triangles.size());
            SimplifyMeshWith([](size_t size) { return std::malloc(size); }, 0.05f, 0.0f, heap.vertices.data(),
                             mesh.locked.data(), &heap.vertexCount, heap.triangles.data(), &heap.triangleCount,
                             heap.remap.data(), exhaustiveOnly, false);
            heap.vertices.resize(size_t(heap.vertexCount));
            heap.triangles.resize(size_t(heap.triangleCount));
            ExpectSameBits(Simplify(mesh, 0.05f, 0.0f, exhaustiveOnly), heap);
        }
    }
}

// -- Numbers outside the contract ----------------------------------------------

TEST(SimplifyMesh, NonFiniteInputsStillEnd) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float maxError;
        float weight;
        int poisoned;  // vertex given a non-finite position, or -1
        float poison;
    };
    const Case cases[] = {
        {"NaN maxError", nan, 0.0f, -1, 0},           {"NaN maxError, regulariser", nan, 0.1f, -1, 0},
        {"infinite maxError", inf, 0.0f, -1, 0},      {"-infinite maxError", -inf, 0.0f, -1, 0},
        {"NaN position", 1.0f, 0.0f, 40, nan},        {"infinite position", 1.0f, 0.0f, 40, inf},
        {"-infinite position", 1e30f, 0.1f, 0, -inf}, {"NaN regulariser weight", 1.0f, nan, -1, 0},
    };
    for (const Case& c : cases) {
        Mesh m = Terrain(10, 3u, 2.0f);
        if (c.poisoned >= 0) m.vertices[c.poisoned].y = c.poison;
        for (const bool exhaustiveOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exhaustiveOnly ? " / exhaustive only" : " / sampling"));
            const Result r = Simplify(m, c.maxError, c.weight, exhaustiveOnly);
            ExpectWellFormed(r);
            ExpectSameBits(Simplify(m, c.maxError, c.weight, exhaustiveOnly), r);
            if (std::isnan(c.maxError)) {
                // A bound that is not a number admits no collapse.
                EXPECT_EQ(r.vertices.size(), m.vertices.size());
                EXPECT_EQ(r.triangles.size(), m.triangles.size());
            }
        }
    }
}

// -- Purity ------------------------------------------------------------------------

TEST(SimplifyMesh, TwoThreadsGetTheSequentialResults) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    GTEST_SKIP() << "a wasm module without threads starts none: the wasm tree's thread test runs the library built "
                    "with threads";
#endif
    const Mesh a = Terrain(20, 11u, 1.0f);
    Mesh b = Terrain(18, 29u, 3.0f);
    b.locked[5] = 1;
    const Result soloA = Simplify(a, 0.05f, 0.0f, false);
    const Result soloB = Simplify(b, 0.2f, 0.01f, false);
    EXPECT_LT(soloA.triangles.size(), a.triangles.size());
    EXPECT_LT(soloB.triangles.size(), b.triangles.size());
    for (int round = 0; round < 3; ++round) {
        Result fromA, fromB;
        std::thread ta([&] { fromA = Simplify(a, 0.05f, 0.0f, false); });
        std::thread tb([&] { fromB = Simplify(b, 0.2f, 0.01f, false); });
        ta.join();
        tb.join();
        ExpectSameBits(fromA, soloA);
        ExpectSameBits(fromB, soloB);
    }
}

}  // namespace
