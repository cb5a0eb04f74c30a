/*
 * Checks FindExposedFaces, which lists the faces where a solid interior cell of a box meets an
 * empty neighbour. The usual path fills a Box with types and densities, sends it through List, and
 * compares the count and the packed codes with values built by Code. List hands over a buffer full
 * of a marker and a stale count, so a stray write or a count left unset shows up in the
 * comparison. The hand-made cases pin down order, capacity, solidity and bounds; the last test
 * then compares random boxes with Reference, a brute-force scan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "exports.h"

namespace {

// Cannot be mistaken for a real code: its top byte, the direction, is 0xDE, while directions run
// from 0 to 5.
constexpr uint32_t kUnwritten = 0xDEADBEEF;
constexpr int32_t kStaleCount = 12345;

// Dense type/density arrays, empty unless set.
struct Box {
    // extent is the box to scan and dims the layout of the arrays; dims may be larger in y and z,
    // which leaves padding cells between the rows.
    Int3 extent, dims;
    std::vector<uint8_t> types, densities;
    // The arrays hold extent.x layers, not dims.x, since At uses just dims.y and dims.z as
    // strides. densities takes its size from types, so types must stay declared first.
    Box(Int3 e, Int3 d)
        : extent(e), dims(d), types(static_cast<size_t>(e.x) * d.y * d.z, 0), densities(types.size(), 0) {}
    explicit Box(Int3 e) : Box(e, e) {}
    // z varies fastest, then y, then x. With dims {4, 6, 7}, cell (1, 2, 3) is at 3 + (2 + 1 * 6)
    // * 7 = 59.
    size_t At(int x, int y, int z) const { return static_cast<size_t>(z + (y + ptrdiff_t{x} * dims.y) * dims.z); }
    void Set(int x, int y, int z, uint8_t type, uint8_t density = 0) {
        types[At(x, y, z)] = type;
        densities[At(x, y, z)] = density;
    }
    void Fill(uint8_t type, uint8_t density = 0) {
        std::fill(types.begin(), types.end(), type);
        std::fill(densities.begin(), densities.end(), density);
    }
};

struct Result {
    std::vector<uint32_t> faces;
    int32_t count = kStaleCount;
};

Result List(const Box& b, int32_t capacity, size_t slots = 0) {
    Result r;
    // The buffer has at least one slot more than the capacity, so a write just past the end lands
    // in owned memory and replaces a marker. A negative capacity counts as 0 here, because casting
    // it to size_t would give a huge size.
    r.faces.assign(std::max<size_t>(slots, capacity > 0 ? static_cast<size_t>(capacity) : 0) + 1, kUnwritten);
    FindExposedFaces(b.extent, b.types.data(), b.densities.data(), b.dims, r.faces.data(), capacity, &r.count);
    return r;
}

// Packs one byte per field: (1, 1, 1, 2) becomes 0x02010101. Arguments must be below 256, or they
// spill into the next field.
uint32_t Code(uint32_t x, uint32_t y, uint32_t z, uint32_t d) {
    return x | y << 8 | z << 16 | d << 24;
}

// Neighbour offsets of directions 0-5.
constexpr int kOffset[6][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}};

TEST(FindExposedFaces, SingleCentreCellGivesSixCodesInDirectionOrder) {
    Box b({3, 3, 3});
    b.Set(1, 1, 1, 1);
    const Result r = List(b, 8);
    ASSERT_EQ(r.count, 6);
    for (uint32_t d = 0; d < 6; ++d) {
        EXPECT_EQ(r.faces[d], Code(1, 1, 1, d)) << d;
        uint8_t bytes[4];
        std::memcpy(bytes, &r.faces[d], 4);  // little-endian byte order of the code
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(bytes[1], 1);
        EXPECT_EQ(bytes[2], 1);
        EXPECT_EQ(bytes[3], d);
    }
    // Capacity 8 leaves room after the six codes, and that room must stay untouched.
    EXPECT_EQ(r.faces[6], kUnwritten);
}

TEST(FindExposedFaces, FullArrayCutsTheListAtCapacity) {
    Box b({3, 3, 3});
    b.Set(1, 1, 1, 1);
    // Capacity 6 is the exact fit; the smaller ones stop partway through the centre cell's faces.
    for (int32_t capacity : {1, 4, 5, 6}) {
        const Result r = List(b, capacity, 8);
        ASSERT_EQ(r.count, capacity);
        for (int32_t i = 0; i < capacity; ++i) EXPECT_EQ(r.faces[i], Code(1, 1, 1, i));
        for (size_t i = capacity; i < r.faces.size(); ++i) EXPECT_EQ(r.faces[i], kUnwritten) << capacity;
    }
}

TEST(FindExposedFaces, CapacityBelowOneWritesNothing) {
    Box b({3, 3, 3});
    b.Set(1, 1, 1, 1);
    for (int32_t capacity : {0, -1, INT32_MIN}) {
        const Result r = List(b, capacity, 8);
        // The count must be written even when no code can be, or the stale 12345 would remain.
        EXPECT_EQ(r.count, 0) << capacity;
        for (uint32_t f : r.faces) EXPECT_EQ(f, kUnwritten);
    }
}

TEST(FindExposedFaces, EachDirectionNamesItsNeighbour) {
    // All solid but one neighbour of the centre: exactly that face is listed.
    for (uint32_t d = 0; d < 6; ++d) {
        Box b({3, 3, 3});
        b.Fill(1);
        // Direction 4, for example, empties (1, 1, 0). The centre is the one interior cell of a
        // 3x3x3 box, so no other solid cell can add a code.
        b.Set(1 + kOffset[d][0], 1 + kOffset[d][1], 1 + kOffset[d][2], 0);
        const Result r = List(b, 8);
        ASSERT_EQ(r.count, 1) << d;
        EXPECT_EQ(r.faces[0], Code(1, 1, 1, d));
    }
}

TEST(FindExposedFaces, BuriedCellGivesNoCode) {
    Box b({3, 3, 3});
    b.Fill(7, 255);
    EXPECT_EQ(List(b, 8).count, 0);
}

// A density other than 0 decides alone, and 126 is the lowest solid one: type 9 with density 125
// is empty. Density 0 leaves the decision to the type, so {1, 0} is solid.
TEST(FindExposedFaces, SolidityFromDensityThenType) {
    struct Case {
        uint8_t type, density;
        bool solid;
    } cases[] = {
        {0, 126, true}, {9, 126, true},  {0, 125, false}, {9, 125, false}, {0, 255, true}, {0, 200, true},
        {9, 50, false}, {255, 1, false}, {0, 0, false},   {1, 0, true},    {255, 0, true},
    };
    for (const Case& c : cases) {
        // As the centre cell among empty neighbours...
        Box centre({3, 3, 3});
        centre.Set(1, 1, 1, c.type, c.density);
        EXPECT_EQ(List(centre, 8).count, c.solid ? 6 : 0) << int{c.type} << "/" << int{c.density};
        // ...and as every neighbour of a solid centre.
        Box around({3, 3, 3});
        around.Fill(c.type, c.density);
        // Set also puts the centre's density back to 0, so it is solid by its type whatever the
        // case filled in.
        around.Set(1, 1, 1, 1);
        EXPECT_EQ(List(around, 8).count, c.solid ? 0 : 6) << int{c.type} << "/" << int{c.density};
    }
}

TEST(FindExposedFaces, OuterLayerIsNeverReported) {
    // A solid shell around an empty centre: every shell cell borders empty
    // space, none is interior.
    Box shell({3, 3, 3});
    shell.Fill(1);
    shell.Set(1, 1, 1, 0);
    EXPECT_EQ(List(shell, 64).count, 0);

    // A solid 4x4x4 box in larger arrays whose cells beyond the box are empty:
    // the box's faces toward them lie on its outer layer, and the interior
    // 2x2x2 block borders only solid cells.
    Box padded({4, 4, 4}, {4, 6, 7});
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 4; ++z) padded.Set(x, y, z, 1);
    // A scan bounded by dims instead of extent would visit y = 3 as interior and report its faces
    // toward the empty cells at y = 4.
    EXPECT_EQ(List(padded, 64).count, 0);
}

TEST(FindExposedFaces, CoordinatesWrapModulo256) {
    for (int axis = 0; axis < 3; ++axis) {
        // Interior coordinates end at extent - 2, so 302 makes 300 the last one scanned; its code
        // byte is 300 - 256 = 44.
        Int3 extent = {3, 3, 3};
        (axis == 0 ? extent.x : axis == 1 ? extent.y : extent.z) = 302;
        Box b(extent);
        const int at[3] = {axis == 0 ? 300 : 1, axis == 1 ? 300 : 1, axis == 2 ? 300 : 1};
        b.Set(at[0], at[1], at[2], 1);
        const Result r = List(b, 8);
        ASSERT_EQ(r.count, 6) << axis;
        for (uint32_t d = 0; d < 6; ++d)
            EXPECT_EQ(r.faces[d], Code(at[0] == 300 ? 44 : 1, at[1] == 300 ? 44 : 1, at[2] == 300 ? 44 : 1, d));
    }
}

TEST(FindExposedFaces, BoxWithoutInteriorReadsNothing) {
    // One axis is below 3 in each extent, so no cell has neighbours on both sides. The null arrays
    // turn any read into a crash.
    const Int3 extents[] = {{0, 5, 5}, {5, 2, 5}, {5, 5, 1}, {-1, 5, 5}, {5, 5, INT32_MIN}};
    for (const Int3& e : extents) {
        uint32_t face = kUnwritten;
        int32_t count = kStaleCount;
        FindExposedFaces(e, nullptr, nullptr, {5, 5, 5}, &face, 1, &count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(face, kUnwritten);
    }
}

// Plain transcription of the scan, with explicit bounds everywhere.
Result Reference(const Box& b, int32_t capacity, size_t slots) {
    Result r;
    r.faces.assign(slots, kUnwritten);
    r.count = 0;
    auto solid = [&](int x, int y, int z) {
        const uint8_t d = b.densities[b.At(x, y, z)];
        return d != 0 ? d >= 126 : b.types[b.At(x, y, z)] != 0;
    };
    // Must come before the loops, which test the capacity only after storing a code.
    if (capacity < 1) return r;
    for (int x = 1; x <= b.extent.x - 2; ++x)
        for (int y = 1; y <= b.extent.y - 2; ++y)
            for (int z = 1; z <= b.extent.z - 2; ++z) {
                if (!solid(x, y, z)) continue;
                for (uint32_t d = 0; d < 6; ++d) {
                    if (solid(x + kOffset[d][0], y + kOffset[d][1], z + kOffset[d][2])) continue;
                    r.faces[r.count++] = Code(x & 0xFF, y & 0xFF, z & 0xFF, d);
                    if (r.count == capacity) return r;
                }
            }
    return r;
}

TEST(FindExposedFaces, MatchesAPlainScanOnRandomBoxes) {
    // The fixed seed repeats the same boxes on each run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(5);
    auto below = [&](uint32_t n) { return static_cast<int>(rng() % n); };
    for (int trial = 0; trial < 400; ++trial) {
        // Half the boxes are long in z, so whole 16-cell runs and their tails
        // meet solid and empty stretches.
        const Int3 extent = {1 + below(9), 1 + below(9), 1 + below(trial % 2 ? 9 : 60)};
        // x gets no padding because Box allocates extent.x layers. The y and z padding is filled
        // with random cells too, so reading it by mistake can change the result.
        const Int3 dims = {extent.x, extent.y + below(3), extent.z + below(3)};
        Box b(extent, dims);
        // Mostly the bytes near the thresholds and the zero cases.
        static const uint8_t densities[] = {0, 0, 0, 1, 125, 126, 127, 255};
        // Some boxes mostly solid, some mostly empty, some mixed.
        const int emptyShare = 1 + below(3);
        for (size_t i = 0; i < b.types.size(); ++i) {
            b.types[i] = below(4) < emptyShare ? 0 : static_cast<uint8_t>(rng());
            // Two times in three the density agrees with the type; otherwise it comes from the
            // table and may contradict it.
            b.densities[i] = below(3) ? (b.types[i] ? 255 : 0) : densities[below(8)];
        }
        // A quarter of the trials use a capacity from -2 to 9 to cut the list short. The others
        // allow six faces per cell, which cannot run out.
        const int32_t capacity = below(4) == 0 ? below(12) - 2 : 6 * extent.x * extent.y * extent.z;
        const size_t slots = static_cast<size_t>(std::max(capacity, 0)) + 4;
        // List adds one slot itself, so slots - 1 makes both buffers equally long and memcmp
        // covers the unwritten tail as well.
        const Result got = List(b, capacity, slots - 1);
        const Result want = Reference(b, capacity, slots);
        ASSERT_EQ(got.count, want.count) << trial;
        ASSERT_EQ(got.faces.size(), want.faces.size());
        ASSERT_EQ(std::memcmp(got.faces.data(), want.faces.data(), got.faces.size() * 4), 0) << trial;
    }
}

}  // namespace
