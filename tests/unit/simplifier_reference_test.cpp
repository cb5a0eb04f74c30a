// The indexed exhaustive pass against the plain scan it replaces: every output
// bit, both counts, the remap and the trace must agree on generated meshes of
// many shapes (terrains, soups with duplicate and degenerate triangles, locked
// vertices, several materials, non-finite positions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "exports.h"
#include "mesh/simplifier.h"
#include "support/bits.h"
#include "support/mesh.h"
#include "support/temp_dir.h"
#include "support/terrain.h"

namespace {

using wntest::Mesh;
using wntest::SameBytes;
using worldnative::ExhaustiveSearch;

struct Outcome {
    std::vector<Vector3> vertices;
    std::vector<Triangle> triangles;
    std::vector<int32_t> remap;
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    std::string trace;
};

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A heightfield of 2 n^2 triangles; materials in bands, some vertices locked.
Mesh Terrain(int n, uint32_t seed, int materials, int lockPercent) {
    Mesh m;
    uint32_t state = seed * 747796405u + 1u;
    for (int z = 0; z <= n; ++z) {
        for (int x = 0; x <= n; ++x) {
            m.vertices.push_back({x * 0.5f, wntest::TerrainHeight(x, z, seed, 0.8f), z * 0.5f});
            m.locked.push_back(static_cast<int>(Next(state) % 100) < lockPercent ? 1 : 0);
        }
    }
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            const int32_t material = ((x / 5 + z / 7) % materials);
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, (x * 3 + z) % 11 == 0 ? (material + 1) % materials : material});
        }
    }
    return m;
}

// Random triangles over few vertices: repeated edges, duplicate and
// degenerate triangles, candidates listed twice.
Mesh Soup(int vertexCount, int triangleCount, uint32_t seed, int materials) {
    Mesh m;
    uint32_t state = seed * 2891336453u + 7u;
    for (int v = 0; v < vertexCount; ++v) {
        const float x = static_cast<float>(Next(state) % 1000) / 100.0f;
        const float y = static_cast<float>(Next(state) % 1000) / 500.0f;
        const float z = static_cast<float>(Next(state) % 1000) / 100.0f;
        m.vertices.push_back({x, y, z});
        m.locked.push_back(Next(state) % 10 == 0 ? 1 : 0);
    }
    for (int t = 0; t < triangleCount; ++t) {
        const int32_t a = static_cast<int32_t>(Next(state) % vertexCount);
        const int32_t b = static_cast<int32_t>(Next(state) % vertexCount);
        const int32_t c = static_cast<int32_t>(Next(state) % 4 == 0 ? a : Next(state) % vertexCount);
        m.triangles.push_back({a, b, c, static_cast<int32_t>(Next(state) % materials)});
        if (Next(state) % 8 == 0) m.triangles.push_back(m.triangles.back());  // the same triangle again
    }
    return m;
}

Outcome Simplify(Mesh mesh, float maxError, float weight, bool exhaustiveOnly, bool debug, ExhaustiveSearch search) {
    Outcome o;
    o.vertexCount = static_cast<int32_t>(mesh.vertices.size());
    o.triangleCount = static_cast<int32_t>(mesh.triangles.size());
    o.remap.assign(mesh.vertices.size(), 0x5A5A5A5A);
    if (debug) testing::internal::CaptureStderr();
    worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, maxError, weight,
                                  mesh.vertices.data(), mesh.locked.data(), &o.vertexCount, mesh.triangles.data(),
                                  &o.triangleCount, o.remap.data(), exhaustiveOnly, debug, search);
    if (debug) o.trace = testing::internal::GetCapturedStderr();
    o.vertices.assign(mesh.vertices.begin(), mesh.vertices.begin() + o.vertexCount);
    o.triangles.assign(mesh.triangles.begin(), mesh.triangles.begin() + o.triangleCount);
    return o;
}

void ExpectSameBits(const Outcome& indexed, const Outcome& scan) {
    EXPECT_EQ(indexed.vertexCount, scan.vertexCount);
    EXPECT_EQ(indexed.triangleCount, scan.triangleCount);
    EXPECT_TRUE(SameBytes(indexed.vertices, scan.vertices));
    EXPECT_TRUE(SameBytes(indexed.triangles, scan.triangles));
    EXPECT_EQ(indexed.remap, scan.remap);
    EXPECT_EQ(indexed.trace, scan.trace);
}

struct Shape {
    const char* name;
    Mesh mesh;
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        shapes.push_back({"terrain 4, one material", Terrain(4, seed, 1, 0)});
        shapes.push_back({"terrain 12, three materials", Terrain(12, seed, 3, 0)});
        shapes.push_back({"terrain 20, locks", Terrain(20, seed, 2, 15)});
        shapes.push_back({"terrain 31, five materials, locks", Terrain(31, seed, 5, 5)});
        shapes.push_back({"soup 30 x 200", Soup(30, 200, seed, 3)});
        shapes.push_back({"soup 300 x 900", Soup(300, 900, seed, 2)});
        shapes.push_back({"soup 8 x 60", Soup(8, 60, seed, 4)});
    }
    Mesh doubled = Terrain(16, 8, 2, 3);
    // Every triangle twice, one copy reversed: each interior edge then gives
    // several candidates, some of them duplicates.
    const size_t count = doubled.triangles.size();
    for (size_t t = 0; t < count; ++t) {
        const Triangle tri = doubled.triangles[t];
        doubled.triangles.push_back(t % 2 ? tri : Triangle{tri.i0, tri.i2, tri.i1, tri.material + 1});
    }
    shapes.push_back({"terrain 16 doubled", doubled});
    Mesh poisoned = Terrain(14, 9, 2, 0);
    poisoned.vertices[20].y = std::numeric_limits<float>::quiet_NaN();
    poisoned.vertices[77].x = std::numeric_limits<float>::infinity();
    poisoned.vertices[130].z = -std::numeric_limits<float>::infinity();
    shapes.push_back({"terrain 14, NaN and infinite positions", poisoned});
    Mesh flat = Terrain(18, 10, 2, 0);
    for (Vector3& v : flat.vertices) v.y = 0.0f;  // ties everywhere: slot order decides
    shapes.push_back({"flat terrain 18", flat});
    return shapes;
}

TEST(SimplifyMeshReference, IndexedPassMatchesTheScanOnGeneratedMeshes) {
    wntest::ScopedWorkDir dir;  // the debug calls write the simplifier's dump
    const float inf = std::numeric_limits<float>::infinity();
    const float maxErrors[] = {0.0f, 1e-6f, 0.01f, 0.5f, 1e30f, inf};
    int shrunk = 0, runs = 0;
    const std::vector<Shape> shapes = Shapes();
    for (const Shape& shape : shapes) {
        for (const float maxError : maxErrors) {
            for (const bool exhaustiveOnly : {false, true}) {
                for (const float weight : {0.0f, 0.01f}) {
                    SCOPED_TRACE(std::string(shape.name) + " #" + std::to_string(&shape - shapes.data()) +
                                 " maxError " + std::to_string(maxError) +
                                 (exhaustiveOnly ? " exhaustive only" : " sampling") + " weight " +
                                 std::to_string(weight));
                    const bool debug = maxError == 0.5f && weight == 0.0f;
                    const Outcome indexed =
                        Simplify(shape.mesh, maxError, weight, exhaustiveOnly, debug, ExhaustiveSearch::Indexed);
                    const Outcome scan =
                        Simplify(shape.mesh, maxError, weight, exhaustiveOnly, debug, ExhaustiveSearch::Scan);
                    ExpectSameBits(indexed, scan);
                    ++runs;
                    if (scan.triangleCount < static_cast<int32_t>(shape.mesh.triangles.size())) ++shrunk;
                }
            }
        }
    }
    EXPECT_GT(shrunk, runs / 2);  // the comparison must see many collapses, not just empty passes
}

TEST(SimplifyMeshReference, IndexedPassMatchesTheScanOnLargeMeshes) {
    // Up to 20k triangles: long chains of collapses through the same index.
    struct Case {
        int n;
        int materials;
        int lockPercent;
        float maxError;
        bool exhaustiveOnly;
    };
    const Case cases[] = {{100, 1, 0, 1e30f, false}, {100, 4, 2, 0.05f, true}, {70, 3, 1, 1e30f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        const Mesh mesh = Terrain(c.n, 31u + c.n, c.materials, c.lockPercent);
        const Outcome indexed = Simplify(mesh, c.maxError, 0.0f, c.exhaustiveOnly, false, ExhaustiveSearch::Indexed);
        const Outcome scan = Simplify(mesh, c.maxError, 0.0f, c.exhaustiveOnly, false, ExhaustiveSearch::Scan);
        ExpectSameBits(indexed, scan);
        EXPECT_LT(scan.triangleCount, static_cast<int32_t>(mesh.triangles.size()) * 9 / 10);
    }
}

}  // namespace
