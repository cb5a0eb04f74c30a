// Material-border edge table: hashing, bucket behaviour, which edges get
// constrained and with which plane, overflow, and per-thread tables.
#include "mesh/edge_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/quadric_bits.h"

namespace {

using wntest::Bits;
using wntest::ExpectSameBits;
using worldnative::EdgeBucket;
using worldnative::EdgeEntry;
using worldnative::HashEdge;
using worldnative::HashInt;
using worldnative::kEdgeBucketCapacity;
using worldnative::kEdgeBucketCount;
using worldnative::MarkMaterialBorders;
using worldnative::Quadric;
using worldnative::ThreadEdgeTable;

bool SameBits(const std::vector<Quadric>& a, const std::vector<Quadric>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Quadric)) == 0;
}

int32_t Bucket(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(HashEdge(lo, hi) % kEdgeBucketCount);
}

int32_t EntriesInTable() {
    int32_t total = 0;
    for (int32_t b = 0; b < kEdgeBucketCount; ++b) total += ThreadEdgeTable()[b].count;
    return total;
}

bool TableHolds(int32_t lo, int32_t hi) {
    const EdgeBucket& bucket = ThreadEdgeTable()[Bucket(lo, hi)];
    for (int32_t i = 0; i < bucket.count; ++i) {
        if (bucket.entries[i].lo == lo && bucket.entries[i].hi == hi) return true;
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
    for (const Case& c : cases) EXPECT_EQ(Bucket(c.lo, c.hi), c.bucket) << c.lo << "," << c.hi;
}

TEST(EdgeBucket, FindOrAddFindsAddsAndRefusesWhenFull) {
    static EdgeBucket bucket;  // static: 3 KB, zero-filled
    bucket.count = 0;
    bool found = true;
    EdgeEntry* first = bucket.FindOrAdd(3, 9, &found);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(first, &bucket.entries[0]);
    EXPECT_EQ(first->lo, 3);
    EXPECT_EQ(first->hi, 9);
    first->material = 42;
    EXPECT_EQ(bucket.count, 1);

    EdgeEntry* again = bucket.FindOrAdd(3, 9, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->material, 42);
    EXPECT_EQ(bucket.FindOrAdd(9, 3, &found), &bucket.entries[1]);  // (lo, hi) is ordered by the caller
    EXPECT_FALSE(found);

    for (int32_t i = 2; i < kEdgeBucketCapacity; ++i) ASSERT_NE(bucket.FindOrAdd(100, i, &found), nullptr);
    EXPECT_EQ(bucket.count, kEdgeBucketCapacity);
    testing::internal::CaptureStderr();
    EdgeEntry* refused = bucket.FindOrAdd(7, 7, &found);
    EdgeEntry* stillFound = bucket.FindOrAdd(3, 9, &found);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EdgeBucket::FindOrAdd bucket exceeded max size (256)!\n");
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(stillFound, first);
    EXPECT_TRUE(found);
    EXPECT_EQ(bucket.count, kEdgeBucketCapacity);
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
    EXPECT_TRUE(SameBits(withFourth, quadrics));
    EXPECT_EQ(EntriesInTable(), 9);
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
        EXPECT_TRUE(SameBits(quadrics, std::vector<Quadric>(8)));
        EXPECT_EQ(EntriesInTable(), c.entries);
    }
}

TEST(MarkMaterialBorders, EmptyListEmptiesTheTable) {
    const Triangle triangles[] = {{0, 1, 2, 1}};
    std::vector<Quadric> quadrics(5);
    MarkMaterialBorders(kPositions.data(), quadrics.data(), triangles, 1);
    EXPECT_EQ(EntriesInTable(), 3);
    MarkMaterialBorders(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(EntriesInTable(), 0);
    MarkMaterialBorders(kPositions.data(), quadrics.data(), triangles, 1);
    MarkMaterialBorders(nullptr, nullptr, nullptr, -4);
    EXPECT_EQ(EntriesInTable(), 0);
    EXPECT_TRUE(SameBits(quadrics, std::vector<Quadric>(5)));
}

TEST(MarkMaterialBorders, NothingCarriesOverBetweenCalls) {
    // Edge (0, 1) meets material 1 in the first call; in the second, a lone
    // triangle of material 2 on it must find nothing.
    const Triangle first[] = {{0, 1, 2, 1}};
    const Triangle second[] = {{1, 0, 3, 2}};
    std::vector<Quadric> quadrics(5);
    MarkMaterialBorders(kPositions.data(), quadrics.data(), first, 1);
    MarkMaterialBorders(kPositions.data(), quadrics.data(), second, 1);
    EXPECT_TRUE(SameBits(quadrics, std::vector<Quadric>(5)));
    EXPECT_FALSE(TableHolds(1, 2));
    EXPECT_TRUE(TableHolds(0, 1));
    EXPECT_TRUE(TableHolds(0, 3));
}

TEST(MarkMaterialBorders, FullBucketEndsThePassKeepingEarlierConstraints) {
    // The border example puts edge (0, 1) into its bucket first; 256 more edges
    // (lo, lo + 1) of that bucket follow, each the edge of a degenerate
    // triangle (lo, lo + 1, lo + 1) whose self-edge falls elsewhere. The last
    // of them is the 257th distinct edge of the bucket.
    const int32_t target = Bucket(0, 1);
    for (const auto& edge : {std::pair{1, 2}, std::pair{0, 2}, std::pair{0, 3}, std::pair{1, 3}}) {
        ASSERT_NE(Bucket(edge.first, edge.second), target);
    }
    std::vector<int32_t> los;
    for (int32_t lo = 10; static_cast<int32_t>(los.size()) < kEdgeBucketCapacity; ++lo) {
        if (Bucket(lo, lo + 1) == target && Bucket(lo + 1, lo + 1) != target) los.push_back(lo);
    }
    const int32_t vertexCount = los.back() + 2;
    std::vector<Vector3> positions(vertexCount, Vector3{0, 0, 0});
    for (int32_t i = 0; i < 5; ++i) positions[i] = kPositions[i];
    std::vector<Triangle> triangles = {{0, 1, 2, 1}, {1, 0, 3, 2}};
    for (int32_t lo : los) triangles.push_back({lo, lo + 1, lo + 1, 9});
    triangles.push_back({0, 1, 4, 1});  // would add z = 0 to vertices 0 and 1

    std::vector<Quadric> quadrics(vertexCount);
    testing::internal::CaptureStderr();
    MarkMaterialBorders(positions.data(), quadrics.data(), triangles.data(), static_cast<int32_t>(triangles.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EdgeBucket::FindOrAdd bucket exceeded max size (256)!\n");

    // The constraint added before the overflow stays; nothing after it is added.
    ExpectSameBits(quadrics[0], kBorderY0);
    ExpectSameBits(quadrics[1], kBorderY0);
    EXPECT_EQ(std::memcmp(quadrics.data() + 2, std::vector<Quadric>(vertexCount - 2).data(),
                          (vertexCount - 2) * sizeof(Quadric)),
              0);
    EXPECT_EQ(ThreadEdgeTable()[target].count, kEdgeBucketCapacity);
    // The pass stopped at the overflowing triangle's first edge: its other
    // edge and the triangle after it were never entered.
    const int32_t last = los.back();
    const int32_t beforeLast = los[los.size() - 2];
    EXPECT_TRUE(TableHolds(beforeLast, beforeLast + 1));
    EXPECT_TRUE(TableHolds(beforeLast + 1, beforeLast + 1));
    EXPECT_FALSE(TableHolds(last, last + 1));
    EXPECT_FALSE(TableHolds(last + 1, last + 1));
    EXPECT_FALSE(TableHolds(0, 4));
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

std::vector<Quadric> Borders(const std::vector<Vector3>& positions, const std::vector<Triangle>& triangles) {
    std::vector<Quadric> quadrics(positions.size());
    MarkMaterialBorders(positions.data(), quadrics.data(), triangles.data(), static_cast<int32_t>(triangles.size()));
    return quadrics;
}

TEST(MarkMaterialBorders, EachThreadHasItsOwnTable) {
    std::vector<Vector3> positionsA, positionsB;
    std::vector<Triangle> trianglesA, trianglesB;
    StripedGrid(40, 0, positionsA, trianglesA);
    StripedGrid(33, 2, positionsB, trianglesB);
    const std::vector<Quadric> expectedA = Borders(positionsA, trianglesA);
    const std::vector<Quadric> expectedB = Borders(positionsB, trianglesB);
    ASSERT_FALSE(SameBits(expectedA, std::vector<Quadric>(positionsA.size())));

    const EdgeBucket* mainTable = ThreadEdgeTable();
    const EdgeBucket* tables[2] = {};
    bool same[2] = {true, true};
    // Both threads stay alive until both hold their table: a table freed at
    // one thread's exit may otherwise be handed to the next thread.
    std::atomic<int> arrived{0};
    auto run = [&](int index, const std::vector<Vector3>& positions, const std::vector<Triangle>& triangles,
                   const std::vector<Quadric>& expected) {
        tables[index] = ThreadEdgeTable();
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        for (int repeat = 0; repeat < 20; ++repeat) {
            if (!SameBits(Borders(positions, triangles), expected)) same[index] = false;
        }
    };
    std::thread a(run, 0, std::cref(positionsA), std::cref(trianglesA), std::cref(expectedA));
    std::thread b(run, 1, std::cref(positionsB), std::cref(trianglesB), std::cref(expectedB));
    a.join();
    b.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
    EXPECT_NE(tables[0], tables[1]);
    EXPECT_NE(tables[0], mainTable);
    EXPECT_NE(tables[1], mainTable);
}

}  // namespace
