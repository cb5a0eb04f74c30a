// What the viewer page shows, computed the same way in its WebAssembly module
// and in the native reference its browser test compares with: the sample
// chunk, the material borders before and after a simplification, locked
// vertices that moved, and the water boxes with their totals.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exports.h"
#include "workloads.h"

namespace wnviewer {

// The built-in sample: a 32 x 64 x 32 cave chunk as the game meshes it (three
// materials, every vertex on the chunk's box locked).
inline wnbench::Mesh SampleChunk(wnbench::FindExposedFacesFn findExposedFaces) {
    return wnbench::ChunkMesh(wnbench::CaveChunk({32, 64, 32}, 0, 0), findExposedFaces);
}

// An undirected edge between two distinct vertices, lo < hi.
struct Edge {
    int32_t lo, hi;
    bool operator==(const Edge& o) const { return lo == o.lo && hi == o.hi; }
    bool operator<(const Edge& o) const { return lo != o.lo ? lo < o.lo : hi < o.hi; }
};

// The edges where triangles of more than one material meet, in ascending order.
inline std::vector<Edge> MaterialBorderEdges(const Triangle* triangles, int32_t triangleCount) {
    struct Side {
        Edge edge;
        int32_t material;
    };
    std::vector<Side> sides;
    sides.reserve(static_cast<size_t>(std::max(triangleCount, 0)) * 3);
    for (int32_t t = 0; t < triangleCount; ++t) {
        const int32_t c[3] = {triangles[t].i0, triangles[t].i1, triangles[t].i2};
        for (int j = 0; j < 3; ++j) {
            const int32_t a = c[j], b = c[(j + 1) % 3];
            if (a != b) sides.push_back({{std::min(a, b), std::max(a, b)}, triangles[t].material});
        }
    }
    std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
        return x.edge < y.edge || (x.edge == y.edge && x.material < y.material);
    });
    std::vector<Edge> borders;
    for (size_t i = 0; i < sides.size();) {
        size_t j = i + 1;
        bool mixed = false;
        for (; j < sides.size() && sides[j].edge == sides[i].edge; ++j) mixed |= sides[j].material != sides[i].material;
        if (mixed) borders.push_back(sides[i].edge);
        i = j;
    }
    return borders;
}

// What became of each border edge of the input: its two ends now meet on a
// border edge of the result (kept), were merged into one vertex along the
// border (merged), or lie apart with no border between them (lost).
enum BorderFate : uint8_t { kBorderLost = 0, kBorderKept = 1, kBorderMerged = 2 };

struct BorderReport {
    std::vector<Edge> before, after;
    std::vector<uint8_t> fate;  // one BorderFate per edge of `before`
    int32_t kept = 0, merged = 0, lost = 0;
};

// `remap` as SimplifyMesh leaves it: each input vertex's index in the result.
inline BorderReport CompareBorders(const std::vector<Edge>& before, const Triangle* after, int32_t afterCount,
                                   const int32_t* remap) {
    BorderReport r;
    r.before = before;
    r.after = MaterialBorderEdges(after, afterCount);
    r.fate.resize(before.size());
    for (size_t e = 0; e < before.size(); ++e) {
        const int32_t a = remap[before[e].lo], b = remap[before[e].hi];
        BorderFate fate = kBorderLost;
        if (a >= 0 && a == b) {
            fate = kBorderMerged;
        } else if (a >= 0 && b >= 0 &&
                   std::binary_search(r.after.begin(), r.after.end(), Edge{std::min(a, b), std::max(a, b)})) {
            fate = kBorderKept;
        }
        r.fate[e] = fate;
        (fate == kBorderKept ? r.kept : fate == kBorderMerged ? r.merged : r.lost) += 1;
    }
    return r;
}

// Locked input vertices whose result position differs in any bit from the input's.
inline int32_t LockedVerticesMoved(const Vector3* before, const uint8_t* locked, int32_t vertexCount,
                                   const Vector3* after, const int32_t* remap) {
    int32_t moved = 0;
    for (int32_t v = 0; v < vertexCount; ++v)
        if (locked[v] != 0 && remap[v] >= 0) moved += std::memcmp(&before[v], &after[remap[v]], sizeof(Vector3)) != 0;
    return moved;
}

// The water box: a dam break (the block x < 32, y < 16, z < 32 full, every
// cell open every way) or a column poured onto the floor from a spout at the
// top of the box's middle, refilled before every step.
enum FluidSetup : int32_t { kDamBreak = 0, kPouredColumn = 1 };
constexpr Int3 kFluidExtent{64, 32, 64};

inline wnbench::FluidBox MakeFluid(int32_t setup) {
    return setup == kPouredColumn ? wnbench::Pool(kFluidExtent, 0) : wnbench::DamBreak(kFluidExtent);
}

// Before each step of the poured column: the spout's 2 x 2 cells are full again.
inline void Pour(int32_t setup, float* levels) {
    if (setup != kPouredColumn) return;
    for (int x = 31; x <= 32; ++x)
        for (int z = 31; z <= 32; ++z) levels[wnbench::CellIndex(kFluidExtent, x, kFluidExtent.y - 1, z)] = 1.0f;
}

// The fluid in the box: its levels summed in cell order, in double.
inline double FluidTotal(const float* levels, size_t count) {
    double total = 0;
    for (size_t i = 0; i < count; ++i) total += levels[i];
    return total;
}

// FNV-1a over the levels' bytes: equal only when every bit is.
inline uint64_t LevelsHash(const float* levels, size_t count) {
    uint64_t h = 0xCBF29CE484222325ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(levels);
    for (size_t i = 0; i < count * sizeof(float); ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace wnviewer
