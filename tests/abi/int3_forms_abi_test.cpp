// The voxel exports declared the way the Unity package's Burst declarations
// spell them, without a record passed by value: each Int3 as a pointer to a
// copy (Windows x64, and the wasm C ABI, whose call through the pointer checks
// the export's own type) or as two 64-bit integers, x | y << 32 and then z
// (System V x86-64, AArch64). Bound by name next to the by-value declaration,
// both calls must give the same outputs bit for bit on random boxes.
#include <cstdint>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/export_cases.h"
#include "support/library.h"

namespace {

#if defined(_WIN32) || defined(__wasm__)
constexpr const char* kForm = "Int3 by pointer";
using RasterizeForm = void (*)(const uint32_t*, uint16_t, uint8_t*, uint8_t*, Int3*, Int3*, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t);
using FacesForm = void (*)(Int3*, const uint8_t*, const uint8_t*, Int3*, uint32_t*, int32_t, int32_t*);
using FluidForm = void (*)(const uint8_t*, float*, Int3*, Int3*, float);
#else
constexpr const char* kForm = "Int3 as two integer slots";
using RasterizeForm = void (*)(const uint32_t*, uint16_t, uint8_t*, uint8_t*, int64_t, int64_t, int64_t, int64_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using FacesForm = void (*)(int64_t, int64_t, const uint8_t*, const uint8_t*, int64_t, int64_t, uint32_t*, int32_t,
                           int32_t*);
using FluidForm = void (*)(const uint8_t*, float*, int64_t, int64_t, int64_t, int64_t, float);

int64_t XY(Int3 v) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(v.x)) |
                                static_cast<uint64_t>(static_cast<uint32_t>(v.y)) << 32);
}
int64_t Z(Int3 v) {
    return v.z;
}
#endif

constexpr uint32_t kCases = 200;

TEST(Int3FormsAbi, RasterizeOctreeMatchesByValue) {
    WN_BIND(RasterizeOctree);
    const auto form = wntest::Resolve<RasterizeForm>("RasterizeOctree");
    int written = 0;
    for (uint32_t seed = 0; seed < kCases; ++seed) {
        const wntest::ExportCase c = wntest::MakeCase(seed, false);
        std::vector<uint8_t> types = c.types, densities = c.densities;
        std::vector<uint8_t> formTypes = c.types, formDensities = c.densities;
        Int3 extent = c.octreeExtent, dims = c.octreeDims;
        RasterizeOctree(c.nodes.data(), 0, types.data(), densities.data(), extent, dims, c.window[0], c.window[1],
                        c.window[2], c.corner[0], c.corner[1], c.corner[2], c.halfSize);
#if defined(_WIN32) || defined(__wasm__)
        form(c.nodes.data(), 0, formTypes.data(), formDensities.data(), &extent, &dims, c.window[0], c.window[1],
             c.window[2], c.corner[0], c.corner[1], c.corner[2], c.halfSize);
#else
        form(c.nodes.data(), 0, formTypes.data(), formDensities.data(), XY(extent), Z(extent), XY(dims), Z(dims),
             c.window[0], c.window[1], c.window[2], c.corner[0], c.corner[1], c.corner[2], c.halfSize);
#endif
        EXPECT_TRUE(wntest::SameBytes(types, formTypes)) << kForm << ", seed " << seed;
        EXPECT_TRUE(wntest::SameBytes(densities, formDensities)) << kForm << ", seed " << seed;
        written += types != c.types ? 1 : 0;
    }
    EXPECT_GE(written, 50) << "too few cases write any cell";
}

TEST(Int3FormsAbi, FindExposedFacesMatchesByValue) {
    WN_BIND(FindExposedFaces);
    const auto form = wntest::Resolve<FacesForm>("FindExposedFaces");
    int listed = 0;
    for (uint32_t seed = 0; seed < kCases; ++seed) {
        const wntest::ExportCase c = wntest::MakeCase(seed, false);
        std::vector<uint32_t> faces(size_t(c.capacity), 0xDEADBEEF), formFaces = faces;
        int32_t count = -1, formCount = -2;
        Int3 extent = c.faceExtent, dims = c.faceDims;
        FindExposedFaces(extent, c.faceTypes.data(), c.faceDensities.data(), dims, faces.data(), c.capacity, &count);
#if defined(_WIN32) || defined(__wasm__)
        form(&extent, c.faceTypes.data(), c.faceDensities.data(), &dims, formFaces.data(), c.capacity, &formCount);
#else
        form(XY(extent), Z(extent), c.faceTypes.data(), c.faceDensities.data(), XY(dims), Z(dims), formFaces.data(),
             c.capacity, &formCount);
#endif
        EXPECT_EQ(count, formCount) << kForm << ", seed " << seed;
        EXPECT_TRUE(wntest::SameBytes(faces, formFaces)) << kForm << ", seed " << seed;
        listed += count > 0 ? 1 : 0;
    }
    EXPECT_GE(listed, 50) << "too few cases list any face";
}

TEST(Int3FormsAbi, StepFluidMatchesByValue) {
    WN_BIND(StepFluid);
    const auto form = wntest::Resolve<FluidForm>("StepFluid");
    int moved = 0;
    for (uint32_t seed = 0; seed < kCases; ++seed) {
        const wntest::ExportCase c = wntest::MakeCase(seed, false);
        std::vector<float> levels = c.levels, formLevels = c.levels;
        Int3 dims = c.fluidDims, extent = c.fluidExtent;
        for (int step = 0; step < c.steps; ++step) {
            StepFluid(c.flags.data(), levels.data(), dims, extent, c.rate);
#if defined(_WIN32) || defined(__wasm__)
            form(c.flags.data(), formLevels.data(), &dims, &extent, c.rate);
#else
            form(c.flags.data(), formLevels.data(), XY(dims), Z(dims), XY(extent), Z(extent), c.rate);
#endif
        }
        EXPECT_TRUE(wntest::SameBytes(levels, formLevels)) << kForm << ", seed " << seed;
        moved += wntest::SameBytes(levels, c.levels) ? 0 : 1;
    }
    EXPECT_GE(moved, 50) << "too few cases move any fluid";
}

}  // namespace
