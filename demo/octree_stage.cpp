// Generates a rolling-hills octree and rasterizes a window of it.
#include <cmath>
#include <cstdio>
#include <map>

#include "demo.h"

namespace demo {
namespace {

constexpr int kWorld = 64;  // edge of the root cube, in cells

enum : uint8_t { kAir = 0, kStone = 1, kDirt = 2, kGrass = 3, kSand = 4 };

// Hills built from 2x2x2 blocks (the world's detail level), so the octree
// stays at a few thousand nodes.
int Height(int x, int z) {
    x &= ~1;
    z &= ~1;
    const double h = 24.0 + 6.0 * std::sin(x * 0.09) + 4.0 * std::cos(z * 0.07 + 1.3) + 2.0 * std::sin((x + z) * 0.13);
    return (static_cast<int>(h) & ~1) + 1;  // the top of a block
}

uint32_t Cell(int x, int y, int z) {
    const int h = Height(x, z);
    if (y > h) return kAir;
    uint8_t type = y < h - 3 ? kStone : y >= h - 1 ? (h < 21 ? kSand : kGrass) : kDirt;
    const uint8_t density = y >= h - 1 ? 160 : 255;
    return static_cast<uint32_t>(density) << 8 | type;
}

// Builds the subtree of the cube at (x, y, z) with edge `edge`, appending its
// children after `index`; a cube of one kind of cell becomes a leaf.
void Build(std::vector<uint32_t>& nodes, size_t index, int x, int y, int z, int edge) {
    const uint32_t first = Cell(x, y, z);
    bool uniform = true;
    for (int i = 0; i < edge && uniform; ++i)
        for (int j = 0; j < edge && uniform; ++j)
            for (int k = 0; k < edge && uniform; ++k) uniform = Cell(x + i, y + j, z + k) == first;
    if (uniform) {
        nodes[index] = first;
        return;
    }
    const size_t firstChild = nodes.size();
    nodes[index] = static_cast<uint32_t>(firstChild) << 16;
    nodes.resize(nodes.size() + 8);
    const int half = edge / 2;
    for (int i = 0; i < 8; ++i)
        Build(nodes, firstChild + i, x + half * (i >> 2 & 1), y + half * (i >> 1 & 1), z + half * (i & 1), half);
}

}  // namespace

VoxelWindow RunOctreeStage() {
    std::vector<uint32_t> nodes(1);
    Build(nodes, 0, 0, 0, 0, kWorld);
    if (nodes.size() > 65536) {
        std::printf("octree: %zu nodes do not fit 16-bit indices\n", nodes.size());
        return {};
    }

    VoxelWindow w;
    w.extent = {48, 40, 48};
    w.dims = {48, 44, 52};  // padded arrays: dims only address
    const size_t cells = static_cast<size_t>(w.extent.x) * w.dims.y * w.dims.z;
    w.types.assign(cells, 0);
    w.densities.assign(cells, 0);
    const int wx = 8, wy = 4, wz = 12;

    const int repeats = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r)
        RasterizeOctree(nodes.data(), 0, w.types.data(), w.densities.data(), w.extent, w.dims, wx, wy, wz, 0, 0, 0,
                        kWorld / 2);
    const double ms = MillisecondsSince(start) / repeats;

    std::map<int, long> perType;
    for (int x = 0; x < w.extent.x; ++x)
        for (int y = 0; y < w.extent.y; ++y)
            for (int z = 0; z < w.extent.z; ++z)
                ++perType[w.types[z + (y + static_cast<size_t>(x) * w.dims.y) * w.dims.z]];
    static const char* names[] = {"air", "stone", "dirt", "grass", "sand"};
    std::printf("octree: %zu nodes, root edge %d; window %dx%dx%d at (%d,%d,%d)\n", nodes.size(), kWorld, w.extent.x,
                w.extent.y, w.extent.z, wx, wy, wz);
    for (const auto& [type, count] : perType) std::printf("  %-6s %8ld cells\n", names[type], count);
    std::printf("  rasterized in %.3f ms (%.1f Mcells/s)\n", ms,
                static_cast<double>(w.extent.x) * w.extent.y * w.extent.z / (ms * 1e3));
    return w;
}

}  // namespace demo
