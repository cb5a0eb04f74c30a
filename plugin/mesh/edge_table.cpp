// Material-border edge table: an open-addressing hash table of the edges met
// in one pass, in memory the caller sized from the triangle count.
#include "mesh/edge_table.h"

#include <algorithm>
#include <cstring>

namespace worldnative {

namespace {

// Arithmetic right shift of a 32-bit pattern; the hash is defined on wrapping
// int32 arithmetic, which uint32 gives without signed overflow.
uint32_t ShiftRightArithmetic(uint32_t k, int n) {
    return static_cast<uint32_t>(static_cast<int32_t>(k) >> n);
}

int32_t CornerIndex(const Triangle& triangle, int32_t corner) {
    return corner == 0 ? triangle.i0 : (corner == 1 ? triangle.i1 : triangle.i2);
}

// Maps the edge onto [0, capacity) without a division: a multiplicative mix
// of both indices, its halves folded together, scaled by the capacity. Where
// an edge lands changes no result, only how far probes go; this costs a few
// instructions where HashEdge costs some thirty.
uint64_t HomeSlot(int32_t lo, int32_t hi, uint64_t capacity) {
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(lo)) << 32 | static_cast<uint32_t>(hi);
    uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 32;
    return ((mixed & 0xFFFFFFFFu) * capacity) >> 32;
}

}  // namespace

EdgeEntry* EdgeTable::FindOrAdd(int32_t lo, int32_t hi, bool* found) {
    return FindOrAddFrom(HomeSlot(lo, hi, capacity), lo, hi, found);
}

EdgeEntry* EdgeTable::FindOrAddFrom(uint64_t slot, int32_t lo, int32_t hi, bool* found) {
    for (;;) {
        EdgeEntry& entry = entries[slot];
        if (entry.lo == -1) {
            entry.lo = lo;
            entry.hi = hi;
            *found = false;
            return &entry;
        }
        if (entry.lo == lo && entry.hi == hi) {
            *found = true;
            return &entry;
        }
        slot = slot + 1 == capacity ? 0 : slot + 1;
    }
}

uint64_t EdgeTableCapacity(int32_t triangleCount) {
    return triangleCount > 0 ? 4 * static_cast<uint64_t>(triangleCount) : 1;
}

uint64_t HashInt(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    uint32_t k = (u ^ 61u) ^ ShiftRightArithmetic(u, 16);
    k = k * 9u;
    k = k ^ ShiftRightArithmetic(k, 4);
    k = k * 0x27D4EB2Du;
    k = k ^ ShiftRightArithmetic(k, 15);
    return k;  // the sign bit cancelled in the last step
}

uint64_t HashEdge(int32_t lo, int32_t hi) {
    uint64_t h = HashInt(lo);
    h = h ^ (HashInt(hi) + 0x9E3779B9ull + (h << 6) + (h >> 2));
    return h;
}

namespace {

// Looks up edge j of the triangle (from its home slot); true when it was met
// before with another material, and so is to be constrained.
bool MeetEdge(EdgeTable& table, uint64_t home, const Triangle& triangle, int32_t j) {
    const int32_t a = CornerIndex(triangle, j);
    const int32_t b = CornerIndex(triangle, j == 2 ? 0 : j + 1);
    bool found = false;
    EdgeEntry* entry = table.FindOrAddFrom(home, a < b ? a : b, a < b ? b : a, &found);
    if (!found) {
        entry->material = triangle.material;
        return false;
    }
    if (entry->material == triangle.material) return false;
    entry->material = -1;
    return true;
}

// MeetEdge, constraining the edge at once.
void EnterEdge(EdgeTable& table, uint64_t home, const Triangle& triangle, int32_t j, const Vector3* vertices,
               Quadric* quadrics) {
    if (MeetEdge(table, home, triangle, j)) AddBorderConstraint(vertices, quadrics, triangle, j, j == 2 ? 0 : j + 1);
}

uint64_t EdgeHome(const Triangle& triangle, int32_t j, uint64_t capacity) {
    const int32_t a = CornerIndex(triangle, j), b = CornerIndex(triangle, j == 2 ? 0 : j + 1);
    return HomeSlot(a < b ? a : b, a < b ? b : a, capacity);
}

// What a vertex has seen of the materials of its triangles: nothing, one
// material (tagged in the high half), or more than one.
constexpr uint64_t kUnseen = 0;
constexpr uint64_t kMixed = ~0ull;

uint64_t SingleMaterial(int32_t material) {
    return uint64_t{1} << 32 | static_cast<uint32_t>(material);
}

}  // namespace

void MarkMaterialBorders(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, int32_t triangleCount,
                         EdgeEntry* storage) {
    if (triangleCount <= 0) return;
    EdgeTable table = {storage, EdgeTableCapacity(triangleCount)};
    std::memset(storage, 0xFF, table.capacity * sizeof(EdgeEntry));  // every slot free (lo = -1)

    // The table is far larger than the cache and each edge lands anywhere in
    // it, so the home slots of a triangle are worked out (and asked for) a
    // few triangles before the triangle is entered.
    constexpr int32_t kAhead = 8;
    uint64_t homes[kAhead][3];
    auto plan = [&](int32_t t) {
        uint64_t* home = homes[t % kAhead];
        for (int32_t j = 0; j < 3; ++j) {
            home[j] = EdgeHome(triangles[t], j, table.capacity);
            __builtin_prefetch(&storage[home[j]]);
        }
    };
    for (int32_t t = 0; t < kAhead && t < triangleCount; ++t) plan(t);

    for (int32_t t = 0; t < triangleCount; ++t) {
        const uint64_t home[3] = {homes[t % kAhead][0], homes[t % kAhead][1], homes[t % kAhead][2]};
        if (t + kAhead < triangleCount) plan(t + kAhead);
        for (int32_t j = 0; j < 3; ++j) EnterEdge(table, home[j], triangles[t], j, vertices, quadrics);
    }
}

uint64_t BorderScratchBytes(int32_t vertexCount, int32_t triangleCount) {
    const uint64_t v = vertexCount > 0 ? static_cast<uint64_t>(vertexCount) : 0;
    return v * sizeof(uint64_t) + EdgeTableCapacity(triangleCount) * sizeof(EdgeEntry);
}

// Both triangles that make an edge a border touch both its ends, so both ends
// see two materials. Edges with an end that sees only one are never looked
// up: the table holds the rest, the constraints come in the same order, and
// a mesh of one material needs no table at all.
void MarkMaterialBorders(const Vector3* vertices, int32_t vertexCount, Quadric* quadrics, const Triangle* triangles,
                         int32_t triangleCount, void* storage) {
    if (triangleCount <= 0) return;
    const std::size_t v = vertexCount > 0 ? static_cast<std::size_t>(vertexCount) : 0;
    uint64_t* seen = static_cast<uint64_t*>(storage);
    std::memset(seen, 0, v * sizeof(uint64_t));  // kUnseen
    uint32_t anyMixed = 0;
    auto meet = [&](const Triangle& triangle) {
        const uint64_t material = SingleMaterial(triangle.material);
        auto corner = [&](int32_t vertex) {
            uint64_t& s = seen[vertex];
            const bool same = (s == kUnseen) | (s == material);
            anyMixed |= static_cast<uint32_t>(!same);
            s = same ? material : kMixed;
        };
        corner(triangle.i0);
        corner(triangle.i1);
        corner(triangle.i2);
    };
    // What a vertex ends up having seen does not depend on the order its
    // triangles come in. Neighbouring triangles share vertices, and each
    // update of a vertex waits for the one before, so four stretches of the
    // list far apart are walked side by side.
    const int32_t stretch = triangleCount / 4;
    for (int32_t t = 0; t < stretch; ++t) {
        meet(triangles[t]);
        meet(triangles[t + stretch]);
        meet(triangles[t + 2 * stretch]);
        meet(triangles[t + 3 * stretch]);
    }
    for (int32_t t = 4 * stretch; t < triangleCount; ++t) meet(triangles[t]);
    if (anyMixed == 0) return;

    // The edges to look up, as 3 t + j in walk order, listed in the last
    // quarter of the room the whole table would take (three per triangle at
    // most); each edge is written and kept only if both its ends are mixed.
    // The table then takes the rest when it fits there, and is entered from
    // the list without a second look at every edge.
    char* const room = reinterpret_cast<char*>(seen + v);
    const uint64_t roomBytes = EdgeTableCapacity(triangleCount) * sizeof(EdgeEntry);
    constexpr int32_t kListable = INT32_MAX / 3;  // 3 t + j stays an int32
    int32_t* const listed = triangleCount <= kListable ? reinterpret_cast<int32_t*>(room + roomBytes) -
                                                             3 * static_cast<std::size_t>(triangleCount)
                                                       : nullptr;
    uint64_t count = 0;
    for (int32_t t = 0; t < triangleCount; ++t) {
        const bool m0 = seen[triangles[t].i0] == kMixed, m1 = seen[triangles[t].i1] == kMixed,
                   m2 = seen[triangles[t].i2] == kMixed;
        if (listed != nullptr) {
            listed[count] = 3 * t;
            count += static_cast<uint64_t>(m0 & m1);
            listed[count] = 3 * t + 1;
            count += static_cast<uint64_t>(m1 & m2);
            listed[count] = 3 * t + 2;
            count += static_cast<uint64_t>(m2 & m0);
        } else {
            count += static_cast<uint64_t>(m0 & m1) + static_cast<uint64_t>(m1 & m2) + static_cast<uint64_t>(m2 & m0);
        }
    }
    // At most three quarters full, as the whole table would be, and never larger than it.
    const uint64_t capacity = std::min(count + count / 3 + 1, EdgeTableCapacity(triangleCount));
    EdgeTable table = {reinterpret_cast<EdgeEntry*>(room), capacity};
    const bool fromList = listed != nullptr && room + capacity * sizeof(EdgeEntry) <= reinterpret_cast<char*>(listed);
    std::memset(table.entries, 0xFF, capacity * sizeof(EdgeEntry));
    if (!fromList) {
        auto mixedEdge = [&](const Triangle& triangle, int32_t j) {
            return seen[CornerIndex(triangle, j)] == kMixed &&
                   seen[CornerIndex(triangle, j == 2 ? 0 : j + 1)] == kMixed;
        };
        for (int32_t t = 0; t < triangleCount; ++t) {
            for (int32_t j = 0; j < 3; ++j) {
                if (mixedEdge(triangles[t], j))
                    EnterEdge(table, EdgeHome(triangles[t], j, capacity), triangles[t], j, vertices, quadrics);
            }
        }
        return;
    }
    // Each edge's home slot is worked out, and asked for, a few edges ahead.
    constexpr uint64_t kAhead = 8;
    uint64_t homes[kAhead];
    auto plan = [&](uint64_t i) {
        const int32_t e = listed[i];
        homes[i % kAhead] = EdgeHome(triangles[e / 3], e % 3, capacity);
        __builtin_prefetch(&table.entries[homes[i % kAhead]]);
    };
    for (uint64_t i = 0; i < kAhead && i < count; ++i) plan(i);
    // The edges to constrain replace the list's front as it is read; their
    // planes come after the lookups, in the same order.
    int64_t constrained = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t home = homes[i % kAhead];
        if (i + kAhead < count) plan(i + kAhead);
        const int32_t e = listed[i];
        listed[constrained] = e;
        constrained += MeetEdge(table, home, triangles[e / 3], e % 3) ? 1 : 0;
    }
    AddBorderConstraints(vertices, quadrics, triangles, listed, constrained);
}

}  // namespace worldnative
