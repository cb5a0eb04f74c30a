// The exposed-face scan over runs of 64 cells along z, shared by every
// instruction-set path. A path supplies a Lanes type with
//   static uint64_t Classify(const uint8_t* types, const uint8_t* densities, int n)
//     solidity of the n (1..64) cells from the pointers on, bit k = cell k,
//     reading no byte past cell n - 1;
//   static int32_t Put(uint32_t* faces, int32_t at, uint32_t code, unsigned directions)
//     stores code | d << 24 for each bit d of `directions` (ascending) from
//     faces[at] on, touching no other element, and returns the new count.
// Each path's translation unit compiles this for its own instruction set, so
// everything here has internal linkage: no copy built for a wider set can
// stand in for another translation unit's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports.h"

namespace wn::voxel::scan {
namespace {

// The density byte decides whenever it is non-zero.
inline bool SolidCell(uint8_t type, uint8_t density) {
    return density >= 126 || (density == 0 && type != 0);
}

// Bits d of the six open masks at bit k, as a 6-bit direction set.
inline unsigned DirectionsAt(const uint64_t open[6], int k) {
    return static_cast<unsigned>((open[0] >> k & 1) | (open[1] >> k & 1) << 1 | (open[2] >> k & 1) << 2 |
                                 (open[3] >> k & 1) << 3 | (open[4] >> k & 1) << 4 | (open[5] >> k & 1) << 5);
}

constexpr ptrdiff_t kPrefetchRows = 6;

// Rows of up to this many runs keep their masks while y advances, so that a
// row is classified once as the centre and reused as the -y and +y neighbour.
constexpr int32_t kRingRuns = 64;
// Boxes whose planes of masks fit three times in this many words keep the
// planes x - 1, x, x + 1 as well: every row is then classified once (24 KB of
// stack, enough for 256 x 256 cells per plane).
constexpr int64_t kPlaneWords = 3072;

// Solidity of cells 1 .. extent.z - 1 of a row (border cell included), 64 to a word.
template <class Lanes>
void ClassifyRow(const uint8_t* t, const uint8_t* d, int32_t extentZ, uint64_t* out) {
    for (int32_t z0 = 1, w = 0; z0 < extentZ; z0 += 64, ++w)
        out[w] = Lanes::Classify(t + z0, d + z0, extentZ - z0 < 64 ? extentZ - z0 : 64);
}

template <class Lanes>
void ScanExposedFaces(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                      int32_t capacity, int32_t* count) {
    *count = 0;
    if (capacity < 1 || extent.x < 3 || extent.y < 3 || extent.z < 3) return;

    const ptrdiff_t strideY = dims.z;
    const ptrdiff_t strideX = ptrdiff_t{dims.y} * dims.z;
    const int32_t zEnd = extent.z - 1;              // interior cells: 1 <= z < zEnd
    const int32_t runs = (extent.z - 1 + 63) / 64;  // words of a row's masks
    const bool ring = runs <= kRingRuns;
    uint64_t rows[3][kRingRuns];  // rows y - 1, y, y + 1 at [(y + 2) % 3] and on
    uint64_t single[3] = {0, 0, 0};
    const int64_t planeSize = int64_t{extent.y} * runs;
    const bool planes = ring && 3 * planeSize <= kPlaneWords;
    uint64_t planeMasks[kPlaneWords];  // plane x at (x % 3) * planeSize, row y at y * runs within
    const auto classifyPlane = [&](int32_t px) {
        uint64_t* out = planeMasks + (px % 3) * planeSize;
        for (int32_t y = 0; y < extent.y; ++y, out += runs)
            ClassifyRow<Lanes>(types + px * strideX + y * strideY, densities + px * strideX + y * strideY, extent.z,
                               out);
    };
    if (planes) {
        classifyPlane(0);
        classifyPlane(1);
    }
    int32_t written = 0;
    for (int32_t x = 1; x < extent.x - 1; ++x) {
        const ptrdiff_t slice = ptrdiff_t{x} * dims.y * dims.z;
        if (planes) {
            classifyPlane(x + 1);
        } else if (ring) {
            ClassifyRow<Lanes>(types + slice, densities + slice, extent.z, rows[0]);
            ClassifyRow<Lanes>(types + slice + strideY, densities + slice + strideY, extent.z, rows[1]);
        }
        for (int32_t y = 1; y < extent.y - 1; ++y) {
            const ptrdiff_t row = slice + y * strideY;
            const uint8_t* t = types + row;
            const uint8_t* d = densities + row;
            const uint32_t xy = static_cast<uint32_t>(x & 0xFF) | static_cast<uint32_t>(y & 0xFF) << 8;
            const uint64_t* down = rows[(y + 2) % 3];
            const uint64_t* centre = rows[y % 3];
            const uint64_t* up = rows[(y + 1) % 3];
            const uint64_t* plusX = nullptr;
            const uint64_t* minusX = nullptr;
            // The bytes of the plane classified next (x + 2 with whole planes,
            // else the +x rows a few rows ahead) are asked for early: their
            // first touch would otherwise wait on memory. (Past the box's end
            // it is only a hint, never a load.)
            const ptrdiff_t ahead = planes ? row + 2 * strideX : row + strideX + kPrefetchRows * strideY;
            for (int32_t z = 0; z < extent.z; z += 64) {
                __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(types) + ahead + z));
                __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(densities) + ahead + z));
            }
            if (planes) {
                centre = planeMasks + (x % 3) * planeSize + y * runs;
                down = centre - runs;
                up = centre + runs;
                plusX = planeMasks + ((x + 1) % 3) * planeSize + y * runs;
                minusX = planeMasks + ((x + 2) % 3) * planeSize + y * runs;
            } else if (ring) {
                ClassifyRow<Lanes>(t + strideY, d + strideY, extent.z, rows[(y + 1) % 3]);
            }
            uint64_t below = SolidCell(t[0], d[0]) ? 1 : 0;  // solidity of cell z0 - 1
            for (int32_t z0 = 1, w = 0; z0 < zEnd; z0 += 64, ++w) {
                const int32_t n = zEnd - z0 < 64 ? zEnd - z0 : 64;  // interior cells of this run
                const ptrdiff_t i = row + z0;
                uint64_t current, next;
                if (ring) {
                    current = centre[w];
                    next = w + 1 < runs ? centre[w + 1] : 0;
                } else {
                    // Rows too long for the ring: the centre one run ahead, the
                    // y neighbours per run.
                    if (w == 0) single[1] = Lanes::Classify(t + 1, d + 1, extent.z - 1 < 64 ? extent.z - 1 : 64);
                    const int32_t rest = extent.z - (z0 + 64);
                    single[2] = rest > 0 ? Lanes::Classify(t + z0 + 64, d + z0 + 64, rest < 64 ? rest : 64) : 0;
                    current = single[1];
                    next = single[2];
                }
                const uint64_t solid = current & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1);
                if (solid != 0) {
                    uint64_t open[6];
                    // Directions 0-5: +y, -y, +x, -x, -z, +z.
                    if (ring) {
                        open[0] = solid & ~up[w];
                        open[1] = solid & ~down[w];
                    } else {
                        open[0] = solid & ~Lanes::Classify(types + i + strideY, densities + i + strideY, n);
                        open[1] = solid & ~Lanes::Classify(types + i - strideY, densities + i - strideY, n);
                    }
                    if (planes) {
                        open[2] = solid & ~plusX[w];
                        open[3] = solid & ~minusX[w];
                    } else {
                        open[2] = solid & ~Lanes::Classify(types + i + strideX, densities + i + strideX, n);
                        open[3] = solid & ~Lanes::Classify(types + i - strideX, densities + i - strideX, n);
                    }
                    open[4] = solid & ~(current << 1 | below);
                    open[5] = solid & ~(current >> 1 | next << 63);
                    uint64_t exposed = open[0] | open[1] | open[2] | open[3] | open[4] | open[5];
                    // Codes in cell order, directions in order within a cell;
                    // the capacity is tested per code only near the end.
                    const bool roomy = written + 6 * int64_t{__builtin_popcountll(exposed)} <= capacity;
                    // A path may turn the six masks into one direction set per
                    // cell at once instead of cell by cell.
                    uint8_t sets[64];
                    constexpr bool kSets = requires {
                        Lanes::Sets(open, sets);
                    };
                    if constexpr (kSets)
                        if (exposed != 0) Lanes::Sets(open, sets);
                    while (exposed != 0) {
                        const int k = __builtin_ctzll(exposed);
                        exposed &= exposed - 1;
                        const uint32_t code = xy | static_cast<uint32_t>((z0 + k) & 0xFF) << 16;
                        unsigned directions;
                        if constexpr (kSets)
                            directions = sets[k];
                        else
                            directions = DirectionsAt(open, k);
                        if (roomy) {
                            written = Lanes::Put(faces, written, code, directions);
                            // Filled exactly: a later row must not start past the end.
                            if (written == capacity) {
                                *count = written;
                                return;
                            }
                            continue;
                        }
                        while (directions != 0) {
                            const unsigned dir = static_cast<unsigned>(__builtin_ctz(directions));
                            directions &= directions - 1;
                            faces[written++] = code | dir << 24;
                            if (written == capacity) {
                                *count = written;
                                return;
                            }
                        }
                    }
                }
                below = current >> 63;
                single[1] = single[2];
            }
        }
    }
    *count = written;
}

}  // namespace
}  // namespace wn::voxel::scan
