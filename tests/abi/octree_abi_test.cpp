// RasterizeOctree through the bound export: two Int3 records by value and
// nine int32 scalars after them must arrive in order.
#include <vector>

#include "support/library.h"

namespace {

TEST(OctreeAbi, Int3ByValueAndScalarOrder) {
    WN_BIND(RasterizeOctree);
    std::vector<uint32_t> nodes = {0x10000};  // branch, first child 1
    for (uint32_t i = 0; i < 8; ++i) nodes.push_back((100 + i) << 8 | i);
    std::vector<uint8_t> types(8, 0xEE), densities(8, 0xEE);
    RasterizeOctree(nodes.data(), 0, types.data(), densities.data(), {2, 2, 2}, {2, 2, 2}, 0, 0, 0, 0, 0, 0, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(types[i], i);
        EXPECT_EQ(densities[i], 100 + i);
    }
}

TEST(OctreeAbi, DistinctExtentAndDimsAreNotSwapped) {
    WN_BIND(RasterizeOctree);
    // extent (1, 2, 3) inside arrays of dims (1, 4, 5): if extent and dims
    // were swapped or misread, cells outside the 2x3 corner would be written.
    const uint32_t nodes[] = {0x0A0B};
    const Int3 extent = {1, 2, 3}, dims = {1, 4, 5};
    std::vector<uint8_t> types(20, 0), densities(20, 0);
    RasterizeOctree(nodes, 0, types.data(), densities.data(), extent, dims, 0, 0, 0, 0, 0, 0, 4);
    for (int y = 0; y < 4; ++y)
        for (int z = 0; z < 5; ++z) {
            const bool inside = y < 2 && z < 3;
            EXPECT_EQ(types[z + y * 5], inside ? 0x0B : 0) << y << "," << z;
            EXPECT_EQ(densities[z + y * 5], inside ? 0x0A : 0);
        }
    // The window start and node corner land where they should: a window
    // starting at (0, 0, 2) sees a leaf cornered at z = 3 from lz = 1 on.
    std::vector<uint8_t> t2(20, 0), d2(20, 0);
    RasterizeOctree(nodes, 0, t2.data(), d2.data(), extent, dims, 0, 0, 2, 0, 0, 3, 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(t2[i], i == 1 ? 0x0B : 0) << i;
}

TEST(OctreeAbi, OnlyTheLow16BitsOfNodeAreRead) {
#if defined(__wasm__)
    GTEST_SKIP() << "the wasm C ABI passes a uint16_t as an i32 that the caller has zero-extended (C and IL2CPP "
                    "callers always do): bits above bit 15 are outside the ABI";
#endif
    // A caller that passes the index in a wider slot with garbage above bit
    // 15: node 0x10002 must read index 2.
    using Wide = void (*)(const uint32_t*, uint32_t, uint8_t*, uint8_t*, Int3, Int3, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t);
    auto rasterize = wntest::Resolve<Wide>("RasterizeOctree");
    ASSERT_NE(rasterize, nullptr);
    const uint32_t nodes[] = {0x0101, 0x0202, 0x0303};
    uint8_t type = 0, density = 0;
    rasterize(nodes, 0xABC10002u, &type, &density, {1, 1, 1}, {1, 1, 1}, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(density, 3);
}

}  // namespace
