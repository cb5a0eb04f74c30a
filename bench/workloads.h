// Inputs of the benchmarks, shared by the Google Benchmark rows and the
// library timing program (bench/timing), so that both time the same work.
// Integer arithmetic only: every build generates the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <windows.h>
#else
#    include <time.h>
#endif

#include "exports.h"

namespace wnbench {

// Thread CPU time, in seconds: a busy machine's other work stays out of it.
// Under Wine (and on Windows) it advances in ticks of 10 to 16 ms.
inline double ThreadSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) { return (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) * 1e-7; };
    return ticks(kernel) + ticks(user);
#else
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

inline size_t CellIndex(Int3 dims, int x, int y, int z) {
    return static_cast<size_t>(z + (y + ptrdiff_t{x} * dims.y) * dims.z);
}

// A smooth periodic wave in [-1024, 1024] of period `period` (a triangle wave
// rounded off by squaring near the peaks), integer only.
inline int Wave(int t, int period) {
    const int phase = ((t % period) + period) % period;
    const int q = phase * 4096 / period;             // 0..4095
    const int tri = q < 2048 ? q - 1024 : 3072 - q;  // -1024..1024
    return tri - tri * (tri < 0 ? -tri : tri) / 4096;
}

// Height of the rolling terrain at column (x, z) of a box `edge` cells high,
// swinging up to `relief` cells either way.
inline int TerrainHeight(int x, int z, int edge, int relief) {
    return edge / 2 + (Wave(x, 128) * Wave(z + 40, 96) / 1024 + Wave(x + 3 * z, 200) / 2) * relief / 1536;
}

struct VoxelBox {
    Int3 extent;
    std::vector<uint8_t> types, densities;
};

// Solid below the terrain, empty above; densities 255/0 with a band of
// threshold bytes at the surface.
inline VoxelBox Terrain(int edge, int relief) {
    VoxelBox b{{edge, edge, edge}, {}, {}};
    b.types.assign(size_t(edge) * edge * edge, 0);
    b.densities.assign(b.types.size(), 0);
    for (int x = 0; x < edge; ++x)
        for (int z = 0; z < edge; ++z) {
            const int h = TerrainHeight(x, z, edge, relief);
            for (int y = 0; y < edge && y < h + 1; ++y) {
                const size_t i = CellIndex(b.extent, x, y, z);
                b.types[i] = static_cast<uint8_t>(1 + (y < h - 4));
                b.densities[i] = y == h ? 126 : 255;
            }
        }
    return b;
}

// Caves: a periodic surface (a gyroid in triangle waves) through the box;
// solid on one side, with densities near the threshold and type-only cells.
inline VoxelBox Caves(int edge, int period) {
    VoxelBox b{{edge, edge, edge}, {}, {}};
    b.types.resize(size_t(edge) * edge * edge);
    b.densities.resize(b.types.size());
    const int quarter = period / 4;
    for (int x = 0; x < edge; ++x)
        for (int y = 0; y < edge; ++y)
            for (int z = 0; z < edge; ++z) {
                const int g = Wave(x, period) * Wave(y + quarter, period) +
                              Wave(y, period) * Wave(z + quarter, period) + Wave(z, period) * Wave(x + quarter, period);
                const size_t i = CellIndex(b.extent, x, y, z);
                const int v = g / 8192;  // about -384..384
                b.types[i] = static_cast<uint8_t>((x ^ y ^ z) & 3);
                b.densities[i] = v > 128 ? 255 : v > -128 ? static_cast<uint8_t>(v + 127) : 0;
            }
    return b;
}

// An octree over the terrain of edge `edge`: cubes that the surface crosses
// split down to leaves of edge `finest`; the rest are single leaves.
struct Octree {
    std::vector<uint32_t> nodes;
    int32_t halfSize;
};

inline uint32_t OctreeLeaf(int x, int y, int z, int size, int edge, int relief) {
    int lo = 1 << 30, hi = -(1 << 30);
    for (int cx = x; cx < x + size; ++cx)
        for (int cz = z; cz < z + size; ++cz) {
            const int h = TerrainHeight(cx, cz, edge, relief);
            lo = h < lo ? h : lo;
            hi = h > hi ? h : hi;
        }
    if (y + size <= lo) return 0xFF02;  // buried: stone
    if (y > hi) return 0;               // air
    return 0xFFFFFFFF;                  // crossed by the surface
}

inline void BuildOctree(Octree& tree, size_t node, int x, int y, int z, int size, int edge, int relief, int finest) {
    const uint32_t leaf = OctreeLeaf(x, y, z, size, edge, relief);
    if (leaf != 0xFFFFFFFF || size <= finest) {
        tree.nodes[node] = leaf != 0xFFFFFFFF ? leaf : 0xC001;  // surface leaves: soil
        return;
    }
    const size_t first = tree.nodes.size();
    tree.nodes[node] = static_cast<uint32_t>(first) << 16;
    tree.nodes.resize(first + 8);
    const int half = size / 2;
    for (int i = 0; i < 8; ++i)
        BuildOctree(tree, first + i, x + half * (i >> 2 & 1), y + half * (i >> 1 & 1), z + half * (i & 1), half, edge,
                    relief, finest);
}

inline Octree TerrainOctree(int edge, int relief, int finest) {
    Octree tree{std::vector<uint32_t>(1), edge / 2};
    BuildOctree(tree, 0, 0, 0, 0, edge, edge, relief, finest);
    return tree;
}

// Fluid boxes: every cell takes part and may flow every way; the cells below
// height `wetBelow` are full, the rest dry (a resting pool: nothing moves).
struct FluidBox {
    Int3 extent;
    std::vector<uint8_t> flags;
    std::vector<float> levels;
};

inline FluidBox Pool(Int3 extent, int wetBelow) {
    FluidBox w{extent, {}, {}};
    w.flags.assign(size_t(extent.x) * extent.y * extent.z, 0x40 | 0x2F);
    w.levels.assign(w.flags.size(), 0.0f);
    for (int x = 0; x < extent.x; ++x)
        for (int y = 0; y < wetBelow; ++y)
            for (int z = 0; z < extent.z; ++z) w.levels[CellIndex(extent, x, y, z)] = 1.0f;
    return w;
}

// A pool released in a corner: a block of full cells that spreads over the
// floor, so that most cells of the block move fluid in every step.
inline FluidBox DamBreak(Int3 extent) {
    FluidBox w = Pool(extent, 0);
    for (int x = 0; x < extent.x / 2; ++x)
        for (int y = 0; y < extent.y / 2; ++y)
            for (int z = 0; z < extent.z / 2; ++z) w.levels[CellIndex(extent, x, y, z)] = 1.0f;
    return w;
}

// Random levels in the lower half: the cells below height `wetBelow` take part,
// may flow every way and hold a level drawn uniformly from [0, 1) (24-bit
// multiples of 2^-24 from an integer hash); the rest have flags 0 and level 0.
// Almost every wet cell moves fluid in every step, each a different amount.
inline FluidBox RandomWet(Int3 extent, int wetBelow, uint32_t seed = 1) {
    FluidBox w{extent, {}, {}};
    w.flags.assign(size_t(extent.x) * extent.y * extent.z, 0);
    w.levels.assign(w.flags.size(), 0.0f);
    uint32_t h = seed * 2654435761u + 1;
    for (int x = 0; x < extent.x; ++x)
        for (int y = 0; y < wetBelow && y < extent.y; ++y)
            for (int z = 0; z < extent.z; ++z) {
                const size_t i = CellIndex(extent, x, y, z);
                h ^= h << 13;
                h ^= h >> 17;
                h ^= h << 5;
                w.flags[i] = 0x40 | 0x2F;
                w.levels[i] = static_cast<float>(h >> 8) * 0x1p-24f;
            }
    return w;
}

// The dam break as it flows: every cell takes part and may flow every way, the
// block x < extent.x / 2, y < extent.y / 2, z < extent.z / 2 starts full, and
// `steps` steps at rate 0.5 have already run through `stepFluid` (StepFluid as
// the caller binds it).
template <class StepFn>
inline FluidBox DamBreakFlowing(Int3 extent, int steps, StepFn stepFluid) {
    FluidBox w = DamBreak(extent);
    for (int i = 0; i < steps; ++i) stepFluid(w.flags.data(), w.levels.data(), extent, extent, 0.5f);
    return w;
}

// The baseline of the fluid rows: one pass that reads every flag and level,
// eight cells per step.
inline uint64_t ReadPass(const uint8_t* flags, const float* levels, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t f, a, b, c, d;
        __builtin_memcpy(&f, flags + i, 8);
        __builtin_memcpy(&a, levels + i, 8);
        __builtin_memcpy(&b, levels + i + 2, 8);
        __builtin_memcpy(&c, levels + i + 4, 8);
        __builtin_memcpy(&d, levels + i + 6, 8);
        sum += f ^ a ^ b ^ c ^ d;
    }
    for (; i < n; ++i) sum += flags[i] ^ static_cast<uint64_t>(levels[i] > 0.0f);
    return sum;
}

// A mesh as SimplifyMesh takes it.
struct Mesh {
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;
    std::vector<Triangle> triangles;
};

// A smooth terrain mesh: a (side + 1)^2 vertex grid with two triangles per
// square, one material or materials in bands; 2 * side^2 triangles.

inline Mesh TerrainMesh(int side, bool materialBands) {
    Mesh m;
    for (int x = 0; x <= side; ++x)
        for (int z = 0; z <= side; ++z) {
            const float h = static_cast<float>(Wave(x * 3, 256) * Wave(z * 3 + 50, 192)) / (1024.0f * 1024.0f) * 12.0f +
                            static_cast<float>(Wave(x + 2 * z, 90)) / 1024.0f * 3.0f;
            m.vertices.push_back({static_cast<float>(x), h, static_cast<float>(z)});
            m.locked.push_back(x == 0 || z == 0 || x == side || z == side);
        }
    for (int x = 0; x < side; ++x)
        for (int z = 0; z < side; ++z) {
            const int32_t v = x * (side + 1) + z;
            const int32_t material = materialBands ? (x / 40 + z / 56) % 3 : 0;
            m.triangles.push_back({v, v + 1, v + side + 1, material});
            m.triangles.push_back({v + 1, v + side + 2, v + side + 1, material});
        }
    return m;
}

// A chunk of cave terrain as the game meshes it: the cells of a box `size`
// cells large at chunk (chunkX, chunkZ) of the world, with a one-cell apron
// read from the neighbours. Solid below a rolling surface, hollowed by caves
// (a gyroid band) below it; types in layers (1 deep rock, 2 earth, 3 the top
// cell), densities 255 or 0.
inline VoxelBox CaveChunk(Int3 size, int chunkX, int chunkZ) {
    VoxelBox b{{size.x + 2, size.y + 2, size.z + 2}, {}, {}};
    b.types.assign(size_t(b.extent.x) * b.extent.y * b.extent.z, 0);
    b.densities.assign(b.types.size(), 0);
    for (int x = 0; x < b.extent.x; ++x)
        for (int z = 0; z < b.extent.z; ++z) {
            const int wx = chunkX * size.x + x - 1, wz = chunkZ * size.z + z - 1;
            const int h = TerrainHeight(wx, wz, size.y, size.y / 10) + 1;
            for (int y = 0; y < b.extent.y && y <= h; ++y) {
                const int g = Wave(wx, 40) * Wave(y + 10, 40) + Wave(y, 40) * Wave(wz + 10, 40) +
                              Wave(wz, 40) * Wave(wx + 10, 40);
                if (y < h - 3 && g > -300000 && g < 300000) continue;  // cave
                const size_t i = CellIndex(b.extent, x, y, z);
                b.types[i] = static_cast<uint8_t>(y == h ? 3 : y > h - 4 ? 2 : 1);
                b.densities[i] = 255;
            }
        }
    return b;
}

using FindExposedFacesFn = void (*)(Int3, const uint8_t*, const uint8_t*, Int3, uint32_t*, int32_t, int32_t*);

// The chunk's welded mesh, as the package's FaceMesh builds it: the exposed
// faces of its cells (from `findExposedFaces`), one vertex per lattice corner
// in order of first use, two triangles a face with the solid cell's type as
// material; every vertex on the chunk's box is locked, so that neighbouring
// chunks still meet after each is simplified on its own.
inline Mesh ChunkMesh(const VoxelBox& b, FindExposedFacesFn findExposedFaces) {
    const Int3 e = b.extent;
    std::vector<uint32_t> faces(b.types.size() * 6);
    int32_t faceCount = 0;
    findExposedFaces(e, b.types.data(), b.densities.data(), e, faces.data(), static_cast<int32_t>(faces.size()),
                     &faceCount);
    // Corners as offsets (x, y << 1, z << 2) from the cell's low corner, in
    // the order that makes the normal point out of the solid cell.
    static const int kCorners[6][4] = {{2, 6, 7, 3}, {0, 1, 5, 4}, {1, 3, 7, 5},
                                       {0, 4, 6, 2}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    const int strideY = e.z + 1, strideX = (e.y + 1) * strideY;
    std::vector<int32_t> corner(size_t(e.x + 1) * strideX, -1);
    Mesh m;
    for (int32_t f = 0; f < faceCount; ++f) {
        const uint32_t code = faces[size_t(f)];
        const int x = code & 0xFF, y = code >> 8 & 0xFF, z = code >> 16 & 0xFF;
        int32_t c[4];
        for (int k = 0; k < 4; ++k) {
            const int o = kCorners[code >> 24][k];
            const int cx = x + (o & 1), cy = y + (o >> 1 & 1), cz = z + (o >> 2);
            int32_t& slot = corner[size_t(cx) * strideX + size_t(cy) * strideY + size_t(cz)];
            if (slot < 0) {
                slot = static_cast<int32_t>(m.vertices.size());
                m.vertices.push_back({float(cx), float(cy), float(cz)});
                m.locked.push_back(cx == 1 || cy == 1 || cz == 1 || cx == e.x - 1 || cy == e.y - 1 || cz == e.z - 1);
            }
            c[k] = slot;
        }
        const int32_t material = b.types[CellIndex(e, x, y, z)];
        m.triangles.push_back({c[0], c[1], c[2], material});
        m.triangles.push_back({c[0], c[2], c[3], material});
    }
    return m;
}

}  // namespace wnbench
