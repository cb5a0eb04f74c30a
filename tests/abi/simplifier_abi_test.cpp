// SimplifyMesh through the library bound by name: the same inputs must give
// the same bytes from the .so and from the DLL, and the flags are read as
// one-byte booleans.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/library.h"
#include "support/mesh.h"
#include "support/striped_grid.h"
#include "support/temp_dir.h"
#include "support/terrain.h"

namespace {

using wntest::Mesh;

// A heightfield of (n + 1)^2 vertices, 2n^2 triangles, materials in diagonal
// bands, heights from wntest::TerrainHeight.
Mesh Terrain(int n, uint32_t seed, float amplitude, int materials) {
    Mesh m;
    for (int z = 0; z <= n; ++z) {
        for (int x = 0; x <= n; ++x) {
            const float y = wntest::TerrainHeight(x, z, seed, amplitude);
            m.vertices.push_back({static_cast<float>(x) * 0.5f, y, static_cast<float>(z) * 0.5f});
            // The outer ring every third vertex is locked.
            const bool ring = x == 0 || z == 0 || x == n || z == n;
            m.locked.push_back(ring && (x + z) % 3 == 0 ? 1 : 0);
        }
    }
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + (n + 1), d = c + 1;
            const int32_t material = ((x + z) * materials) / (2 * n);
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, material});
        }
    }
    return m;
}

struct Output {
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    std::vector<Vector3> vertices;
    std::vector<Triangle> triangles;
    std::vector<int32_t> remap;
};

uint64_t Fnv1a(uint64_t h, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint64_t Hash(const Output& o) {
    uint64_t h = 0xCBF29CE484222325ull;
    h = Fnv1a(h, &o.vertexCount, 4);
    h = Fnv1a(h, &o.triangleCount, 4);
    h = Fnv1a(h, o.vertices.data(), o.vertices.size() * sizeof(Vector3));
    h = Fnv1a(h, o.triangles.data(), o.triangles.size() * sizeof(Triangle));
    h = Fnv1a(h, o.remap.data(), o.remap.size() * sizeof(int32_t));
    return h;
}

// The engine marshals a bool however it likes; only the low byte may count.
using WideFlagSimplify = void (*)(float, float, Vector3*, const uint8_t*, int32_t*, Triangle*, int32_t*, int32_t*,
                                  int32_t, int32_t);

// Four-byte flags with bits above the low byte: false, false, false, and true.
// The wasm C ABI passes a bool as an i32 that the caller has extended from its
// low bit (C and IL2CPP callers always do), so there a four-byte flag holds 0 or 1.
#if defined(__wasm__)
constexpr int32_t kWideFalse[] = {0, 0, 0}, kWideTrue = 1;
#else
constexpr int32_t kWideFalse[] = {0x100, 0x7FFFFF00, 0x200}, kWideTrue = 0xABCD01;
#endif

template <class Fn, class Flag>
Output Call(Fn simplify, Mesh mesh, float maxError, float weight, Flag exhaustiveOnly, Flag debug) {
    Output o;
    o.vertexCount = static_cast<int32_t>(mesh.vertices.size());
    o.triangleCount = static_cast<int32_t>(mesh.triangles.size());
    o.remap.assign(mesh.vertices.size(), 0x5A5A5A5A);
    simplify(maxError, weight, mesh.vertices.data(), mesh.locked.data(), &o.vertexCount, mesh.triangles.data(),
             &o.triangleCount, o.remap.data(), exhaustiveOnly, debug);
    EXPECT_GE(o.vertexCount, 0);
    EXPECT_GE(o.triangleCount, 0);
    if (o.vertexCount < 0 || o.vertexCount > static_cast<int32_t>(mesh.vertices.size())) return o;
    if (o.triangleCount < 0 || o.triangleCount > static_cast<int32_t>(mesh.triangles.size())) return o;
    o.vertices.assign(mesh.vertices.begin(), mesh.vertices.begin() + o.vertexCount);
    o.triangles.assign(mesh.triangles.begin(), mesh.triangles.begin() + o.triangleCount);
    return o;
}

bool Same(const Output& a, const Output& b) {
    return a.vertexCount == b.vertexCount && a.triangleCount == b.triangleCount && a.remap == b.remap &&
           wntest::SameBytes(a.vertices, b.vertices) && wntest::SameBytes(a.triangles, b.triangles);
}

// The golden hashes were recorded from one build; every build must match them
// (the DLL under Wine and the .so alike), so the two give identical bytes.
TEST(SimplifyMeshAbi, SameBytesInEveryBuild) {
    WN_BIND(SimplifyMesh);
    struct Case {
        const char* name;
        Mesh mesh;
        float maxError;
        float weight;
        bool exhaustiveOnly;
        int32_t expectedTriangles;
        uint64_t expectedHash;
    };
    const Case cases[] = {
        {"sampling, two materials", Terrain(24, 1u, 1.0f, 2), 0.05f, 0.0f, false, 780, 0x881174CFA22B4463ull},
        {"exhaustive only, two materials", Terrain(24, 1u, 1.0f, 2), 0.05f, 0.0f, true, 788, 0xA5FE10EFE96A6691ull},
        {"sampling, regulariser, three materials", Terrain(20, 9u, 2.5f, 3), 0.5f, 0.01f, false, 401,
         0x78B0BFBE90F7EBF3ull},
        {"exhaustive only, regulariser, rough", Terrain(16, 4u, 6.0f, 4), 2.0f, 0.25f, true, 233,
         0xCE3C0FD97F077FC8ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Output o = Call(SimplifyMesh, c.mesh, c.maxError, c.weight, c.exhaustiveOnly, false);
        EXPECT_LT(o.triangleCount, static_cast<int32_t>(c.mesh.triangles.size()));
        EXPECT_EQ(o.triangleCount, c.expectedTriangles);
        EXPECT_EQ(Hash(o), c.expectedHash) << std::hex << "0x" << Hash(o);
    }
}

TEST(SimplifyMeshAbi, FlagsReadOnlyTheirLowByte) {
    WN_BIND(SimplifyMesh);
    // The same export, bound as a caller that passes four-byte flags would.
    const auto wide = wntest::Resolve<WideFlagSimplify>("SimplifyMesh");
    ASSERT_NE(wide, nullptr);
    const Mesh mesh = Terrain(12, 5u, 1.5f, 2);
    const Output sampling = Call(SimplifyMesh, mesh, 0.1f, 0.0f, false, false);
    const Output exhaustive = Call(SimplifyMesh, mesh, 0.1f, 0.0f, true, false);
    ASSERT_FALSE(Same(sampling, exhaustive)) << "the mesh should tell the two modes apart";

    wntest::ScopedWorkDir dir;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Same(Call(wide, mesh, 0.1f, 0.0f, kWideFalse[0], kWideFalse[0]), sampling));
    EXPECT_TRUE(Same(Call(wide, mesh, 0.1f, 0.0f, kWideTrue, kWideFalse[0]), exhaustive));
    EXPECT_TRUE(Same(Call(wide, mesh, 0.1f, 0.0f, kWideFalse[1], 0), sampling));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists("debugOutputFromUnity.bin"));

    // debug as kWideTrue is true: the dump and the same trace as debug = true.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Same(Call(SimplifyMesh, mesh, 0.1f, 0.0f, false, true), sampling));
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(trace.empty());
    std::filesystem::remove("debugOutputFromUnity.bin");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Same(Call(wide, mesh, 0.1f, 0.0f, kWideFalse[2], kWideTrue), sampling));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), trace);
    EXPECT_EQ(std::filesystem::file_size("debugOutputFromUnity.bin"), 16u + 13u * 169u + 16u * 288u);
}

// Stripes of material on a flat grid with a locked rim. At 150 x 150 the
// output is the one recorded before the border table was sized from the mesh;
// at 300 x 300, beyond what the old fixed table held, every border is held
// too: no triangle reaches into a neighbouring stripe, and nothing is written
// to stderr.
TEST(SimplifyMeshAbi, StripedGridKeepsEveryBorderAtAnySize) {
    WN_BIND(SimplifyMesh);
    struct Case {
        int32_t side;
        int32_t expectedTriangles;
        uint64_t expectedHash;
    };
    const Case cases[] = {{150, 624, 0xD39AF4789CC88CFBull}, {300, 1252, 0x23EC123567F92EC6ull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        Mesh grid = wntest::MakeStripedGrid(c.side);
        int32_t vertexCount = static_cast<int32_t>(grid.vertices.size());
        int32_t triangleCount = static_cast<int32_t>(grid.triangles.size());
        std::vector<int32_t> remap(grid.vertices.size());
        testing::internal::CaptureStderr();
        SimplifyMesh(0.5f, 0.0f, grid.vertices.data(), grid.locked.data(), &vertexCount, grid.triangles.data(),
                     &triangleCount, remap.data(), false, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(triangleCount, c.expectedTriangles);
        uint64_t h = 0xCBF29CE484222325ull;
        h = wntest::Fnv1a(h, &vertexCount, 4);
        h = wntest::Fnv1a(h, &triangleCount, 4);
        h = wntest::Fnv1a(h, grid.vertices.data(), vertexCount * sizeof(Vector3));
        h = wntest::Fnv1a(h, grid.triangles.data(), triangleCount * sizeof(Triangle));
        h = wntest::Fnv1a(h, remap.data(), remap.size() * sizeof(int32_t));
        EXPECT_EQ(h, c.expectedHash) << std::hex << "0x" << h;
        int outside = 0;
        for (int32_t t = 0; t < triangleCount; ++t) {
            const Triangle& tri = grid.triangles[t];
            const float left = 20.0f * tri.material, right = left + 20.0f;
            for (const int32_t v : {tri.i0, tri.i1, tri.i2}) {
                if (grid.vertices[v].x < left - 1e-3f || grid.vertices[v].x > right + 1e-3f) {
                    ++outside;
                    break;
                }
            }
        }
        EXPECT_EQ(outside, 0);
    }
}

TEST(SimplifyMeshAbi, EmptyMeshReadsNoArray) {
    WN_BIND(SimplifyMesh);
    int32_t vertexCount = 0, triangleCount = 0;
    SimplifyMesh(1.0f, 1.0f, nullptr, nullptr, &vertexCount, nullptr, &triangleCount, nullptr, false, false);
    EXPECT_EQ(vertexCount, 0);
    EXPECT_EQ(triangleCount, 0);
}

// A negative triangle count is what remains after compaction, as given; a
// negative vertex count comes back as 0 kept vertices.
TEST(SimplifyMeshAbi, NegativeCountsReadNoArray) {
    WN_BIND(SimplifyMesh);
    const int32_t cases[][4] = {{-2, -3, 0, -3}, {0, -1, 0, -1}, {-1, 0, 0, 0}};
    for (const auto& c : cases) {
        int32_t vertexCount = c[0], triangleCount = c[1];
        SimplifyMesh(1.0f, 1.0f, nullptr, nullptr, &vertexCount, nullptr, &triangleCount, nullptr, true, false);
        EXPECT_EQ(vertexCount, c[2]) << c[0] << " " << c[1];
        EXPECT_EQ(triangleCount, c[3]) << c[0] << " " << c[1];
    }
}

}  // namespace
