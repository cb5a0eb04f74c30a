// Material-border edge table: hashing, the sized open-addressing table, which
// edges get constrained and with which plane, and meshes of any size.
#include "mesh/edge_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/bucket_borders.h"
#include "support/quadric_bits.h"

namespace {

using wntest::Bits;
using wntest::ExpectSameBits;
using wntest::SameBytes;
using worldnative::EdgeEntry;
using worldnative::EdgeTable;
using worldnative::EdgeTableCapacity;
using worldnative::HashEdge;
using worldnative::HashInt;
using worldnative::Quadric;

// The border pass with its table in `storage`, which the test keeps to look
// into afterwards (and to hand dirty to the next call).
std::vector<EdgeEntry> storage;

void MarkMaterialBorders(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, int32_t triangleCount) {
    storage.assign(EdgeTableCapacity(triangleCount), EdgeEntry{0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A});
    worldnative::MarkMaterialBorders(vertices, quadrics, triangles, triangleCount, storage.data());
}

// The vertex-filtered pass, its block dirty on entry.
void MarkMaterialBordersFiltered(const std::vector<Vector3>& positions, Quadric* quadrics,
                                 const std::vector<Triangle>& triangles) {
    const int32_t v = static_cast<int32_t>(positions.size()), t = static_cast<int32_t>(triangles.size());
    std::vector<uint64_t> block((worldnative::BorderScratchBytes(v, t) + 7) / 8, 0x5A5A5A5A5A5A5A5Aull);
    worldnative::MarkMaterialBorders(positions.data(), v, quadrics, triangles.data(), t, block.data());
}

int32_t EntriesInTable() {
    int32_t total = 0;
    for (const EdgeEntry& e : storage) total += e.lo != -1 ? 1 : 0;
    return total;
}

bool TableHolds(int32_t lo, int32_t hi) {
    for (const EdgeEntry& e : storage) {
        if (e.lo == lo && e.hi == hi) return true;
    }
    return false;
}

const Quadric kZero{};
const Quadric kBorderY0{0, 0, 0, 10, 0, 0, 0, 0, 0, 0};     // plane y = 0, weight 10
const Quadric kBorderY0Z0{0, 0, 0, 10, 0, 10, 0, 0, 0, 0};  // y = 0 and z = 0

// Positions of the border examples: 0..3 in the plane z = 0, 4 above vertex 0.
const std::vector<Vector3> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};

TEST(HashInt, KnownValues) {
    EXPECT_EQ(HashInt(0), 1062685034u);
    EXPECT_EQ(HashInt(1), 663891101u);
    EXPECT_EQ(HashInt(-1), HashInt(0));
}

TEST(HashInt, NeverReachesTheSignBit) {
    const int32_t values[] = {
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -2, 61, 65536, -65536, 0x27D4EB2D};
    for (int32_t v : values) EXPECT_LT(HashInt(v), uint64_t{1} << 31) << v;
    for (int64_t v = std::numeric_limits<int32_t>::min(); v <= std::numeric_limits<int32_t>::max(); v += 65521) {
        ASSERT_LT(HashInt(static_cast<int32_t>(v)), uint64_t{1} << 31) << v;
    }
}

TEST(HashEdge, FullSixtyFourBitValueAndBuckets) {
    EXPECT_EQ(HashEdge(0, 1), 71205034586u);  // beyond 32 bits: the remainder must see all of it
    struct Case {
        int32_t lo, hi, bucket;
    };
    const Case cases[] = {{0, 1, 14}, {1, 2, 91}, {0, 2, 84}, {2, 3, 228}, {0, 3, 450}};
    for (const Case& c : cases) EXPECT_EQ(HashEdge(c.lo, c.hi) % 521, uint64_t(c.bucket)) << c.lo << "," << c.hi;
}

TEST(EdgeTable, FindOrAddFindsAddsAndWrapsAround) {
    // Four slots; every edge below is probed from its home slot onwards, so
    // filling all four forces at least one probe past the end.
    std::vector<EdgeEntry> entries(4, EdgeEntry{-1, -1, -1});
    EdgeTable table = {entries.data(), 4};
    bool found = true;
    EdgeEntry* first = table.FindOrAdd(3, 9, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(first->lo, 3);
    EXPECT_EQ(first->hi, 9);
    first->material = 42;
    EdgeEntry* again = table.FindOrAdd(3, 9, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->material, 42);
    EdgeEntry* reversed = table.FindOrAdd(9, 3, &found);  // (lo, hi) is ordered by the caller
    EXPECT_FALSE(found);
    EXPECT_NE(reversed, first);
    EdgeEntry* third = table.FindOrAdd(0, 1, &found);
    EdgeEntry* fourth = table.FindOrAdd(5, 6, &found);
    EXPECT_FALSE(found);
    std::vector<EdgeEntry*> all = {first, reversed, third, fourth};
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]);
    }
    EXPECT_EQ(table.FindOrAdd(5, 6, &found), fourth);
    EXPECT_TRUE(found);
    EXPECT_EQ(table.FindOrAdd(0, 1, &found), third);
    EXPECT_TRUE(found);
}

TEST(EdgeTable, CapacityIsFourSlotsPerTriangle) {
    EXPECT_EQ(EdgeTableCapacity(0), 1u);
    EXPECT_EQ(EdgeTableCapacity(-3), 1u);
    EXPECT_EQ(EdgeTableCapacity(1), 4u);
    EXPECT_EQ(EdgeTableCapacity(std::numeric_limits<int32_t>::max()), 4ull * std::numeric_limits<int32_t>::max());
}

TEST(MarkMaterialBorders, TwoMaterialsOnOneEdge) {
    const Triangle triangles[] = {{0, 1, 2, 1}, {1, 0, 3, 2}};
    std::vector<Quadric> quadrics(5);
    MarkMaterialBorders(kPositions.data(), quadrics.data(), triangles, 2);
    // Only the second triangle's plane, along edge (1, 0): y = 0.
    ExpectSameBits(quadrics[0], kBorderY0);
    ExpectSameBits(quadrics[1], kBorderY0);
    ExpectSameBits(quadrics[2], kZero);
    ExpectSameBits(quadrics[3], kZero);
    EXPECT_EQ(EntriesInTable(), 5);
    std::vector<Quadric> filtered(5);
    MarkMaterialBordersFiltered(kPositions, filtered.data(), {triangles, triangles + 2});
    EXPECT_TRUE(SameBytes(filtered, quadrics));
}

TEST(MarkMaterialBorders, MarkedEdgeConstrainedAgainByEveryOtherMaterial) {
    // Third triangle (0, 1, 4) lies in y = 0; on the marked edge it adds its own
    // edge plane, z = 0. A fourth triangle of material -1 on that edge (its
    // other edges new) adds nothing.
    std::vector<Vector3> positions = kPositions;
    positions.push_back({1, 1, 1});
    const Triangle triangles[] = {{0, 1, 2, 1}, {1, 0, 3, 2}, {0, 1, 4, 1}, {1, 0, 5, -1}};
    std::vector<Quadric> quadrics(6);
    MarkMaterialBorders(positions.data(), quadrics.data(), triangles, 3);
    ExpectSameBits(quadrics[0], kBorderY0Z0);
    ExpectSameBits(quadrics[1], kBorderY0Z0);
    for (int v = 2; v < 6; ++v) ExpectSameBits(quadrics[v], kZero);

    std::vector<Quadric> withFourth(6);
    MarkMaterialBorders(positions.data(), withFourth.data(), triangles, 4);
    EXPECT_TRUE(SameBytes(withFourth, quadrics));
    EXPECT_EQ(EntriesInTable(), 9);
    // The filtered pass meets the marked edge's -1 the same way.
    std::vector<Quadric> filtered(6);
    MarkMaterialBordersFiltered(positions, filtered.data(), {triangles, triangles + 4});
    EXPECT_TRUE(SameBytes(filtered, quadrics));
}

TEST(MarkMaterialBorders, OneMaterialOrRepeatedEdgesAddNothing) {
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        int32_t entries;
    };
    const Case cases[] = {
        {"one material", {{0, 1, 2, 7}, {1, 0, 3, 7}, {0, 1, 4, 7}, {2, 1, 4, 7}}, 8},
        // Edges (5, 5), (5, 7) and again (5, 7): the repeat has the same material.
        {"repeated vertex", {{5, 5, 7, 3}}, 2},
        // Material -1 first, then -1 again: equal, so nothing.
        {"minus one twice", {{0, 1, 2, -1}, {1, 0, 3, -1}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vector3> positions(8, Vector3{0, 0, 0});
        for (size_t i = 0; i < kPositions.size(); ++i) positions[i] = kPositions[i];
        positions[7] = {2, 3, 0};
        std::vector<Quadric> quadrics(8);
        MarkMaterialBorders(positions.data(), quadrics.data(), c.triangles.data(),
                            static_cast<int32_t>(c.triangles.size()));
        EXPECT_TRUE(SameBytes(quadrics, std::vector<Quadric>(8)));
        EXPECT_EQ(EntriesInTable(), c.entries);
        MarkMaterialBordersFiltered(positions, quadrics.data(), c.triangles);
        EXPECT_TRUE(SameBytes(quadrics, std::vector<Quadric>(8)));
    }
}

TEST(MarkMaterialBorders, EmptyListReadsAndWritesNothing) {
    std::vector<Quadric> quadrics(5);
    for (const int32_t count : {0, -4}) {
        EdgeEntry untouched = {7, 8, 9};
        worldnative::MarkMaterialBorders(nullptr, nullptr, nullptr, count, &untouched);
        EXPECT_EQ(untouched.lo, 7);
        EXPECT_EQ(untouched.hi, 8);
        EXPECT_EQ(untouched.material, 9);
    }
    EXPECT_TRUE(SameBytes(quadrics, std::vector<Quadric>(5)));
}

TEST(MarkMaterialBorders, NothingCarriesOverBetweenCalls) {
    // Edge (0, 1) meets material 1 in the first call; in the second, a lone
    // triangle of material 2 on it must find nothing.
    const Triangle first[] = {{0, 1, 2, 1}};
    const Triangle second[] = {{1, 0, 3, 2}};
    std::vector<Quadric> quadrics(5);
    MarkMaterialBorders(kPositions.data(), quadrics.data(), first, 1);
    // The same storage, as the first call left it.
    worldnative::MarkMaterialBorders(kPositions.data(), quadrics.data(), second, 1, storage.data());
    EXPECT_TRUE(SameBytes(quadrics, std::vector<Quadric>(5)));
    EXPECT_FALSE(TableHolds(1, 2));
    EXPECT_TRUE(TableHolds(0, 1));
    EXPECT_TRUE(TableHolds(0, 3));
}

TEST(MarkMaterialBorders, EdgesBeyondTheOldBucketLimitAreConstrainedToo) {
    // The border example puts edge (0, 1) into its old bucket first; 256 more
    // edges (lo, lo + 1) of that bucket follow, each the edge of a degenerate
    // triangle (lo, lo + 1, lo + 1) whose self-edge falls elsewhere. The last
    // triangle adds z = 0 on the border edge; the old table had stopped before it.
    auto bucket = [](int32_t lo, int32_t hi) { return HashEdge(lo, hi) % 521; };
    const uint64_t target = bucket(0, 1);
    std::vector<int32_t> los;
    for (int32_t lo = 10; los.size() < 256; ++lo) {
        if (bucket(lo, lo + 1) == target && bucket(lo + 1, lo + 1) != target) los.push_back(lo);
    }
    const int32_t vertexCount = los.back() + 2;
    std::vector<Vector3> positions(vertexCount, Vector3{0, 0, 0});
    for (int32_t i = 0; i < 5; ++i) positions[i] = kPositions[i];
    std::vector<Triangle> triangles = {{0, 1, 2, 1}, {1, 0, 3, 2}};
    for (int32_t lo : los) triangles.push_back({lo, lo + 1, lo + 1, 9});
    triangles.push_back({0, 1, 4, 1});
    const int32_t count = static_cast<int32_t>(triangles.size());

    std::vector<Quadric> old(vertexCount);
    EXPECT_FALSE(wntest::MarkMaterialBordersInBuckets(positions.data(), old.data(), triangles.data(), count));
    ExpectSameBits(old[0], kBorderY0);

    std::vector<Quadric> quadrics(vertexCount);
    testing::internal::CaptureStderr();
    MarkMaterialBorders(positions.data(), quadrics.data(), triangles.data(), count);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ExpectSameBits(quadrics[0], kBorderY0Z0);
    ExpectSameBits(quadrics[1], kBorderY0Z0);
    EXPECT_EQ(std::memcmp(quadrics.data() + 2, std::vector<Quadric>(vertexCount - 2).data(),
                          (vertexCount - 2) * sizeof(Quadric)),
              0);
    EXPECT_TRUE(TableHolds(los.back(), los.back() + 1));
    EXPECT_TRUE(TableHolds(0, 4));
}

// A mesh with many material borders: a grid of quads, two triangles each,
// materials in stripes, positions with a little relief.
void StripedGrid(int32_t size, int32_t seed, std::vector<Vector3>& positions, std::vector<Triangle>& triangles) {
    positions.clear();
    triangles.clear();
    for (int32_t y = 0; y <= size; ++y) {
        for (int32_t x = 0; x <= size; ++x) {
            positions.push_back({float(x), float(y), 0.125f * float((x * 7 + y * 3 + seed) % 5)});
        }
    }
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const int32_t v = y * (size + 1) + x;
            const int32_t material = (x + seed) / 3 + (y / 4) * 10;
            triangles.push_back({v, v + 1, v + size + 1, material});
            triangles.push_back({v + 1, v + size + 2, v + size + 1, (x + y) % 7 == 0 ? material + 1 : material});
        }
    }
}

// Random soups over few vertices: repeated and degenerate triangles, edges in
// many triangles, materials from a small set including -1.
std::vector<Triangle> Soup(uint32_t seed, int32_t vertexCount, int32_t triangleCount, int32_t materials) {
    std::vector<Triangle> triangles;
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&](uint32_t range) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<int32_t>(x % range);
    };
    for (int32_t t = 0; t < triangleCount; ++t) {
        triangles.push_back({next(vertexCount), next(vertexCount), next(vertexCount), next(materials) - 1});
    }
    return triangles;
}

TEST(MarkMaterialBorders, SameConstraintsAsTheBucketTableAtEverySize) {
    // Below the old table's limit every bit must be as before; above it the
    // sized table goes on where the old one stopped, as a bucket table without
    // a limit would.
    struct Case {
        const char* name;
        int32_t size;  // grid size, or 0 for a soup
        uint32_t seed;
    };
    const Case cases[] = {{"grid 8", 8, 0}, {"grid 33", 33, 2}, {"grid 120", 120, 1}, {"grid 230", 230, 3},
                          {"soup a", 0, 1}, {"soup b", 0, 2},   {"soup c", 0, 3}};
    int overflowed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vector3> positions;
        std::vector<Triangle> triangles;
        if (c.size > 0) {
            StripedGrid(c.size, static_cast<int32_t>(c.seed), positions, triangles);
        } else {
            StripedGrid(12, 0, positions, triangles);
            triangles = Soup(c.seed, static_cast<int32_t>(positions.size()), 2000 * static_cast<int32_t>(c.seed), 4);
        }
        const int32_t count = static_cast<int32_t>(triangles.size());
        std::vector<Quadric> old(positions.size()), unlimited(positions.size()), sized(positions.size());
        const bool held = wntest::MarkMaterialBordersInBuckets(positions.data(), old.data(), triangles.data(), count);
        wntest::MarkMaterialBordersInBuckets(positions.data(), unlimited.data(), triangles.data(), count, 1 << 30);
        MarkMaterialBorders(positions.data(), sized.data(), triangles.data(), count);
        if (held) {
            EXPECT_TRUE(SameBytes(sized, old));
        } else {
            ++overflowed;
            EXPECT_FALSE(SameBytes(sized, old));
        }
        EXPECT_TRUE(SameBytes(sized, unlimited));
        EXPECT_FALSE(SameBytes(sized, std::vector<Quadric>(positions.size())));
        // Looking up only edges between vertices of two materials changes no bit.
        std::vector<Quadric> filtered(positions.size());
        MarkMaterialBordersFiltered(positions, filtered.data(), triangles);
        EXPECT_TRUE(SameBytes(filtered, sized));
    }
    EXPECT_EQ(overflowed, 1);  // the largest grid is beyond the old table
}

}  // namespace
