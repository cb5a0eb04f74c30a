// Expands a sparse voxel octree into dense type/density arrays over a window.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "exports.h"

namespace {

// Coordinates are signed 32-bit and wrap like the hardware does instead of
// being undefined on overflow.
inline int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

constexpr uint32_t kLeafLimit = 0x10000;
constexpr int32_t kSlab = 8;

// What stays the same throughout one expansion; the recursion passes only a
// node, its corner and its half size.
struct Raster {
    const uint32_t* nodes;
    uint8_t* types;
    uint8_t* densities;
    int32_t extent[3];
    int32_t dims[3];
    int32_t window[3];
    int32_t windowLast[3];  // window start + extent - 1
};

// One byte value in every lane, for row fills of any length in a few
// overlapping stores (the same value twice over is the same result). A vector
// value, not an array: stores through the byte pointers cannot alias it, so
// it stays in a register.
typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

struct Fill {
    Bytes32 wide;
    Bytes16 half;
    uint64_t word;
    explicit Fill(uint8_t value)
        : wide(Bytes32{} + value), half(Bytes16{} + value), word(0x0101010101010101u * value) {}
    void Run(uint8_t* p, size_t n) const {
        if (n >= 32) {
            size_t i = 0;
            for (; i + 32 <= n; i += 32) std::memcpy(p + i, &wide, 32);
            if (i < n) std::memcpy(p + n - 32, &wide, 32);
        } else if (n >= 16) {
            std::memcpy(p, &half, 16);
            std::memcpy(p + n - 16, &half, 16);
        } else if (n >= 8) {
            std::memcpy(p, &word, 8);
            std::memcpy(p + n - 8, &word, 8);
        } else if (n >= 4) {
            std::memcpy(p, &word, 4);
            std::memcpy(p + n - 4, &word, 4);
        } else if (n >= 2) {
            std::memcpy(p, &word, 2);
            std::memcpy(p + n - 2, &word, 2);
        } else if (n == 1) {
            p[0] = static_cast<uint8_t>(word);
        }
    }
};

void WriteCube(const Raster& r, uint32_t word, const int32_t corner[3], int32_t edge) {
    int32_t start[3], end[3];
    for (int axis = 0; axis < 3; ++axis) {
        start[axis] = std::max(Wrap(int64_t{corner[axis]} - r.window[axis]), 0);
        end[axis] = std::min(Wrap(int64_t{corner[axis]} + edge - r.window[axis]), r.extent[axis]);
        if (start[axis] >= end[axis]) return;
    }
    const Fill type(static_cast<uint8_t>(word & 0xFF));
    const Fill density(static_cast<uint8_t>((word >> 8) & 0xFF));
    size_t run = static_cast<size_t>(end[2] - start[2]);
    int32_t rows = end[1] - start[1];
    // Runs that span whole rows of the arrays lie end to end: one fill per
    // x slice (or for the whole cube) instead of one per row.
    ptrdiff_t rowStep = r.dims[2];
    if (start[2] == 0 && end[2] == r.dims[2]) {
        run *= static_cast<size_t>(rows);
        rows = 1;
    }
    // Every row of a cube has the same length: the common lengths get loops
    // of fixed-size stores, chosen once per cube rather than once per row.
    // (Local copies of the pointers: byte stores could alias the record.)
    uint8_t* const types = r.types;
    uint8_t* const densities = r.densities;
    const ptrdiff_t dimsY = r.dims[1], dimsZ = r.dims[2];
    const auto eachRow = [&](auto write) {
        for (int32_t lx = start[0]; lx < end[0]; ++lx) {
            ptrdiff_t at = start[2] + (start[1] + lx * dimsY) * dimsZ;
            for (int32_t row = 0; row < rows; ++row, at += rowStep) write(at);
        }
    };
    switch (run) {
        case 2:
            return eachRow([&](ptrdiff_t at) {
                std::memcpy(types + at, &type.word, 2);
                std::memcpy(densities + at, &density.word, 2);
            });
        case 4:
            return eachRow([&](ptrdiff_t at) {
                std::memcpy(types + at, &type.word, 4);
                std::memcpy(densities + at, &density.word, 4);
            });
        case 8:
            return eachRow([&](ptrdiff_t at) {
                std::memcpy(types + at, &type.word, 8);
                std::memcpy(densities + at, &density.word, 8);
            });
        case 16:
            return eachRow([&](ptrdiff_t at) {
                std::memcpy(types + at, &type.half, 16);
                std::memcpy(densities + at, &density.half, 16);
            });
        case 32:
            return eachRow([&](ptrdiff_t at) {
                std::memcpy(types + at, &type.wide, 32);
                std::memcpy(densities + at, &density.wide, 32);
            });
        case 64:
            return eachRow([&](ptrdiff_t at) {
                std::memcpy(types + at, &type.wide, 32);
                std::memcpy(types + at + 32, &type.wide, 32);
                std::memcpy(densities + at, &density.wide, 32);
                std::memcpy(densities + at + 32, &density.wide, 32);
            });
        default:
            return eachRow([&](ptrdiff_t at) {
                type.Run(types + at, run);
                density.Run(densities + at, run);
            });
    }
}

// The eight one-cell children of a branch of half size 1, without a call per
// cell. Per axis and offset: whether the child overlaps the window and is
// written, and its window coordinate.
void WriteCells(const Raster& r, uint16_t firstChild, const int32_t corner[3]) {
    bool inside[3][2];
    int32_t at[3][2];
    for (int axis = 0; axis < 3; ++axis)
        for (int offset = 0; offset < 2; ++offset) {
            const int32_t child = Wrap(int64_t{corner[axis]} + offset);
            const bool overlaps = Wrap(int64_t{child} + 1) > r.window[axis] && child <= r.windowLast[axis];
            const int32_t start = std::max(Wrap(int64_t{child} - r.window[axis]), 0);
            const int32_t end = std::min(Wrap(int64_t{child} + 1 - r.window[axis]), r.extent[axis]);
            inside[axis][offset] = overlaps && start < end;
            at[axis][offset] = start;
        }
    for (int i = 0; i < 8; ++i) {
        const int ox = i >> 2 & 1, oy = i >> 1 & 1, oz = i & 1;
        if (!(inside[0][ox] && inside[1][oy] && inside[2][oz])) continue;
        const uint32_t word = r.nodes[static_cast<uint16_t>(firstChild + i)];
        const ptrdiff_t cell = at[2][oz] + (at[1][oy] + ptrdiff_t{at[0][ox]} * r.dims[1]) * r.dims[2];
        r.types[cell] = static_cast<uint8_t>(word & 0xFF);
        r.densities[cell] = static_cast<uint8_t>((word >> 8) & 0xFF);
    }
}

void Expand(const Raster& r, uint16_t node, int32_t nodeX, int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    const uint32_t word = r.nodes[node];
    if (word >= kLeafLimit && halfSize != 0) {
        const uint16_t firstChild = static_cast<uint16_t>(word >> 16);
        if (halfSize == 1) {
            const int32_t corner[3] = {nodeX, nodeY, nodeZ};
            WriteCells(r, firstChild, corner);
            return;
        }
        // Per axis, whether the lower and the upper child half overlap the window.
        const int32_t corner[3] = {nodeX, nodeY, nodeZ};
        bool overlaps[3][2];
        for (int axis = 0; axis < 3; ++axis)
            for (int offset = 0; offset < 2; ++offset) {
                const int32_t child = Wrap(corner[axis] + int64_t{halfSize} * offset);
                overlaps[axis][offset] =
                    Wrap(int64_t{child} + halfSize) > r.window[axis] && child <= r.windowLast[axis];
            }
        const int32_t childHalf = halfSize >> 1;
        for (int i = 0; i < 8; ++i) {
            const int ox = i >> 2 & 1, oy = i >> 1 & 1, oz = i & 1;
            if (!(overlaps[0][ox] && overlaps[1][oy] && overlaps[2][oz])) continue;
            Expand(r, static_cast<uint16_t>(firstChild + i), Wrap(nodeX + int64_t{halfSize} * ox),
                   Wrap(nodeY + int64_t{halfSize} * oy), Wrap(nodeZ + int64_t{halfSize} * oz), childHalf);
        }
        return;
    }
    const int32_t corner[3] = {nodeX, nodeY, nodeZ};
    WriteCube(r, word, corner, halfSize == 0 ? 1 : Wrap(int64_t{halfSize} * 2));
}

}  // namespace

extern "C" WN_API void RasterizeOctree(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities,
                                       Int3 extent, Int3 dims, int32_t windowX, int32_t windowY, int32_t windowZ,
                                       int32_t nodeX, int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    // A negative half size has no cube; without this guard a branch would
    // recurse forever, since -1 >> 1 stays -1.
    if (halfSize < 0) return;
    // An empty window holds no cell to write. Its last cell, start + extent
    // - 1, can wrap to the top of the int32 range and make every child seem
    // to overlap, which walked a deep tree in full for nothing.
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0) return;
    Raster r = {nodes,
                types,
                densities,
                {extent.x, extent.y, extent.z},
                {dims.x, dims.y, dims.z},
                {windowX, windowY, windowZ},
                {Wrap(int64_t{windowX} + extent.x - 1), Wrap(int64_t{windowY} + extent.y - 1),
                 Wrap(int64_t{windowZ} + extent.z - 1)}};
    // Leaves are written in tree order, which scatters the rows of a large
    // window over many megabytes and brings each cache line in several times.
    // Slabs of a few x slices keep the lines of one pass in cache. Leaves
    // never share a cell while no coordinate wraps, so the order of writes
    // changes nothing; near the ends of the int32 range the tree order stays.
    const auto small = [](int64_t v) { return v >= -(int64_t{1} << 30) && v <= (int64_t{1} << 30); };
    bool plain = extent.x > kSlab && extent.y > 0 && extent.z > 0;
    for (int axis = 0; axis < 3 && plain; ++axis) {
        const int64_t corner = axis == 0 ? nodeX : axis == 1 ? nodeY : nodeZ;
        plain = small(corner) && small(corner + 2 * int64_t{halfSize}) && small(r.window[axis]) &&
                small(int64_t{r.window[axis]} + r.extent[axis]);
    }
    if (plain) {
        const ptrdiff_t slice = ptrdiff_t{dims.y} * dims.z;
        for (int32_t x0 = 0; x0 < extent.x; x0 += kSlab) {
            Raster slab = r;
            slab.types = types + x0 * slice;
            slab.densities = densities + x0 * slice;
            slab.window[0] = windowX + x0;
            slab.extent[0] = std::min(kSlab, extent.x - x0);
            slab.windowLast[0] = slab.window[0] + slab.extent[0] - 1;
            Expand(slab, node, nodeX, nodeY, nodeZ, halfSize);
        }
        return;
    }
    Expand(r, node, nodeX, nodeY, nodeZ, halfSize);
}
