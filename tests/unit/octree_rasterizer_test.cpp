#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "exports.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;

// Dense arrays pre-filled with a marker, so cells that no leaf reaches show.
struct Grid {
    Int3 dims;
    std::vector<uint8_t> types, densities;
    explicit Grid(Int3 d, int xCount = -1)
        : dims(d),
          types(static_cast<size_t>((xCount < 0 ? d.x : xCount) * d.y * d.z), kUntouched),
          densities(types.size(), kUntouched) {}
    size_t At(int x, int y, int z) const { return static_cast<size_t>(z + (y + x * dims.y) * dims.z); }
};

uint32_t Branch(uint32_t firstChild, uint32_t low = 0) {
    return firstChild << 16 | low;
}

TEST(RasterizeOctree, ChildOrderMatchesArrayOrder) {
    std::vector<uint32_t> nodes = {Branch(1)};
    for (uint32_t i = 0; i < 8; ++i) nodes.push_back((100 + i) << 8 | i);
    Grid g({2, 2, 2});
    RasterizeOctree(nodes.data(), 0, g.types.data(), g.densities.data(), {2, 2, 2}, {2, 2, 2}, 0, 0, 0, 0, 0, 0, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g.types[i], i);
        EXPECT_EQ(g.densities[i], 100 + i);
    }
}

TEST(RasterizeOctree, LeafWordSplitsIntoTypeAndDensity) {
    const uint32_t nodes[] = {0x1234};
    Grid g({1, 1, 1});
    RasterizeOctree(nodes, 0, g.types.data(), g.densities.data(), {1, 1, 1}, {1, 1, 1}, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(g.types[0], 0x34);
    EXPECT_EQ(g.densities[0], 0x12);
}

TEST(RasterizeOctree, BranchAtHalfSizeZeroIsOneCellAndReadsNoChild) {
    // Only index 0 exists: reading a child would leave the array.
    const uint32_t nodes[] = {Branch(1, 0x1234)};
    Grid g({2, 2, 2});
    RasterizeOctree(nodes, 0, g.types.data(), g.densities.data(), {2, 2, 2}, {2, 2, 2}, 0, 0, 0, 1, 0, 1, 0);
    for (size_t i = 0; i < g.types.size(); ++i) {
        const bool cell = i == g.At(1, 0, 1);
        EXPECT_EQ(g.types[i], cell ? 0x34 : kUntouched) << i;
        EXPECT_EQ(g.densities[i], cell ? 0x12 : kUntouched) << i;
    }
}

TEST(RasterizeOctree, LeafIsClippedToTheWindow) {
    const uint32_t nodes[] = {0x0507};
    Grid g({4, 4, 4});
    RasterizeOctree(nodes, 0, g.types.data(), g.densities.data(), {4, 4, 4}, {4, 4, 4}, 0, 0, 0, -2, 0, 0, 2);
    for (size_t i = 0; i < g.types.size(); ++i) {
        EXPECT_EQ(g.types[i], i < 32 ? 7 : kUntouched) << i;
        EXPECT_EQ(g.densities[i], i < 32 ? 5 : kUntouched) << i;
    }
}

TEST(RasterizeOctree, WindowOffsetAndArrayPitch) {
    // A 4-cell leaf at (0,0,0); window starts at (1,2,3), extent (2,1,1),
    // arrays laid out with dims (2,3,5): only two cells lie in both.
    const uint32_t nodes[] = {0x0909};
    Grid g({2, 3, 5});
    RasterizeOctree(nodes, 0, g.types.data(), g.densities.data(), {2, 1, 1}, {2, 3, 5}, 1, 2, 3, 0, 0, 0, 2);
    for (size_t i = 0; i < g.types.size(); ++i) {
        const bool cell = i == g.At(0, 0, 0) || i == g.At(1, 0, 0);
        EXPECT_EQ(g.types[i], cell ? 9 : kUntouched) << i;
    }
}

TEST(RasterizeOctree, ChildIndexWrapsModulo65536) {
    std::vector<uint32_t> nodes(65536, 0);
    nodes[5] = Branch(0xFFFC);
    const uint16_t children[] = {0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF, 0, 1, 2, 3};
    for (uint32_t i = 0; i < 8; ++i) nodes[children[i]] = 0x0100 | (10 + i);
    Grid g({2, 2, 2});
    RasterizeOctree(nodes.data(), 5, g.types.data(), g.densities.data(), {2, 2, 2}, {2, 2, 2}, 0, 0, 0, 0, 0, 0, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g.types[i], 10 + i);
}

TEST(RasterizeOctree, NothingOutsideTheRootCubeOrWindowIsWritten) {
    const uint32_t nodes[] = {0x0101};
    struct Case {
        Int3 extent;
        int32_t wx, nodeX, halfSize;
    } cases[] = {
        {{4, 4, 4}, 0, 8, 2},   // cube wholly beyond the window
        {{4, 4, 4}, 0, -4, 2},  // cube wholly before it
        {{0, 4, 4}, 0, 0, 2},   // empty window
        {{-3, 4, 4}, 0, 0, 2},  // negative extent
        {{4, 4, 4}, 0, 0, -2},  // negative half size: no cube at all
    };
    for (const Case& c : cases) {
        Grid g({4, 4, 4});
        RasterizeOctree(nodes, 0, g.types.data(), g.densities.data(), c.extent, {4, 4, 4}, c.wx, 0, 0, c.nodeX, 0, 0,
                        c.halfSize);
        for (uint8_t t : g.types) ASSERT_EQ(t, kUntouched);
    }
}

TEST(RasterizeOctree, BranchWithNegativeHalfSizeReturns) {
    const uint32_t nodes[] = {Branch(1), 1, 1, 1, 1, 1, 1, 1, 1};
    Grid g({2, 2, 2});
    RasterizeOctree(nodes, 0, g.types.data(), g.densities.data(), {2, 2, 2}, {2, 2, 2}, 0, 0, 0, 0, 0, 0, -1);
    for (uint8_t t : g.types) EXPECT_EQ(t, kUntouched);
}

// An empty window reads and writes nothing, also where its last cell
// (start + extent - 1) wraps below INT32_MIN: that once walked a tree of
// self-referencing branches in full, 8^13 calls here.
TEST(RasterizeOctree, EmptyWindowReadsAndWritesNothing) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const Int3 extents[] = {{0, 0, 0}, {0, 4, 4}, {4, 0, 4}, {4, 4, -3}};
    for (const Int3& extent : extents) {
        RasterizeOctree(nullptr, 0, nullptr, nullptr, extent, {0, 4, 4}, kMin, kMin, kMin, kMin, kMin, kMin, 1 << 12);
    }
    SUCCEED();  // reading a node or writing a cell would have crashed
}

// A two-level tree over an 8-cell cube viewed through a window that cuts it:
// the result must equal a cell-by-cell evaluation of the tree.
TEST(RasterizeOctree, MatchesPointQueriesOnAClippedWindow) {
    std::vector<uint32_t> nodes = {Branch(1)};
    for (uint32_t i = 0; i < 8; ++i) nodes.push_back(i % 3 == 0 ? Branch(9 + 8 * (i / 3)) : (0x40 + i) << 8 | i);
    for (uint32_t j = 0; j < 24; ++j) nodes.push_back((0x80 + j) << 8 | (20 + j));
    auto query = [&](int x, int y, int z) {
        uint32_t word = nodes[0];
        int half = 4, cx = 0, cy = 0, cz = 0;
        while (word >= 0x10000) {
            const int i = (x >= cx + half) << 2 | (y >= cy + half) << 1 | (z >= cz + half);
            cx += half * (i >> 2 & 1);
            cy += half * (i >> 1 & 1);
            cz += half * (i & 1);
            word = nodes[(word >> 16) + i];
            half >>= 1;
            if (half == 0 && word >= 0x10000) break;
        }
        return word;
    };
    const Int3 extent = {5, 3, 6}, dims = {5, 4, 7};
    const int wx = 2, wy = 3, wz = 1;
    Grid g(dims);
    RasterizeOctree(nodes.data(), 0, g.types.data(), g.densities.data(), extent, dims, wx, wy, wz, 0, 0, 0, 4);
    for (int x = 0; x < dims.x; ++x)
        for (int y = 0; y < dims.y; ++y)
            for (int z = 0; z < dims.z; ++z) {
                const bool inWindow = x < extent.x && y < extent.y && z < extent.z;
                const bool inCube = x + wx < 8 && y + wy < 8 && z + wz < 8;
                const uint32_t word = inWindow && inCube ? query(x + wx, y + wy, z + wz) : 0;
                EXPECT_EQ(g.types[g.At(x, y, z)], inWindow && inCube ? (word & 0xFF) : kUntouched)
                    << x << "," << y << "," << z;
                EXPECT_EQ(g.densities[g.At(x, y, z)], inWindow && inCube ? (word >> 8 & 0xFF) : kUntouched);
            }
}

}  // namespace
