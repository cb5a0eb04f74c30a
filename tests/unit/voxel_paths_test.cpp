// Every instruction-set path of the voxel loops against the plain references,
// bit for bit, on tables of generated boxes; each path this machine can run is
// forced in turn. The paths get their arrays flush against an inaccessible
// page, once after the last element and once before the first
// (support/guarded.h): their masked loads and stores are invisible to ASan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exports.h"
#include "support/bits.h"
#include "support/guarded.h"
#include "support/voxel_reference.h"
#include "voxel/cpu_paths.h"
#include "workloads.h"

namespace {

using wn::voxel::CpuPath;
using wntest::Guarded;
using wntest::GuardSide;
using wntest::GuardSideName;
using wntest::kGuardSides;

std::vector<CpuPath> AvailablePaths() {
    std::vector<CpuPath> paths;
    for (CpuPath p : {CpuPath::Portable, CpuPath::Avx, CpuPath::Avx2, CpuPath::Avx512, CpuPath::Simd128})
        if (wn::voxel::CpuPathAvailable(p)) paths.push_back(p);
    return paths;
}

TEST(VoxelCpuPaths, TheExportsTakeTheWidestAvailablePath) {
    const std::vector<CpuPath> paths = AvailablePaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), CpuPath::Portable);
    EXPECT_EQ(wn::voxel::BestCpuPath(), paths.back());
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(wn::voxel::CpuPathAvailable(CpuPath::Avx));  // the library is built for AVX
#endif
#if defined(__wasm_simd128__)
    EXPECT_TRUE(wn::voxel::CpuPathAvailable(CpuPath::Simd128));  // the wasm build's baseline
#endif
    std::string names;
    for (CpuPath p : paths) names += std::string(wn::voxel::CpuPathName(p)) + " ";
    RecordProperty("paths", names);
}

int Below(std::mt19937& rng, int n) {
    return static_cast<int>(rng() % static_cast<uint32_t>(n));
}

// z lengths around the run widths of the paths (16, 32, 64 cells) and the
// fluid's eight-cell groups, and short ones.
constexpr int kZLengths[] = {1, 2, 3, 4, 9, 10, 11, 17, 31, 33, 63, 64, 65, 66, 67, 96, 127, 129, 130, 200};

struct VoxelBox {
    Int3 extent, dims;
    std::vector<uint8_t> types, densities;
};

// Fill kinds: 0 random, 1 all solid, 2 all empty, 3 solid below a slope,
// 4 sparse cells; density bytes mostly near the threshold and 0.
VoxelBox RandomVoxelBox(std::mt19937& rng, int fill) {
    VoxelBox b;
    b.extent = {1 + Below(rng, 7), 1 + Below(rng, 7), kZLengths[Below(rng, std::size(kZLengths))]};
    b.dims = {b.extent.x, b.extent.y + Below(rng, 3), b.extent.z + (Below(rng, 2) ? 0 : 1 + Below(rng, 70))};
    const size_t cells = static_cast<size_t>(b.extent.x) * b.dims.y * b.dims.z;
    b.types.resize(cells);
    b.densities.resize(cells);
    static const uint8_t nearThreshold[] = {0, 0, 0, 1, 124, 125, 126, 127, 128, 255};
    for (size_t i = 0; i < cells; ++i) {
        const int y = static_cast<int>(i / b.dims.z % b.dims.y), z = static_cast<int>(i % b.dims.z);
        uint8_t type = static_cast<uint8_t>(rng()), density = nearThreshold[Below(rng, 10)];
        switch (fill) {
            case 1:
                density = Below(rng, 2) ? 255 : 0, type = type | 1;
                break;
            case 2:
                density = Below(rng, 2) ? 125 : 0, type = density ? type : 0;
                break;
            case 3:
                density = y * 7 < z ? 200 : (Below(rng, 8) ? 0 : 126), type = 0;
                break;
            case 4:
                if (Below(rng, 10)) type = 0, density = 0;
                break;
            default:
                if (Below(rng, 3) == 0) type = 0;
        }
        b.types[i] = type;
        b.densities[i] = density;
    }
    return b;
}

// A box's cells as the paths get them, on each side of a guard page.
struct GuardedCells {
    GuardSide side;
    Guarded<uint8_t> types, densities;
};

std::vector<GuardedCells> Guard(const VoxelBox& b) {
    std::vector<GuardedCells> cells;
    for (GuardSide side : kGuardSides) cells.push_back({side, {b.types, side}, {b.densities, side}});
    return cells;
}

// The list holds exactly `capacity` codes, against the guard page: a code
// written past it faults (or, guarded before, spoils the slack).
void ExpectSameFaces(const VoxelBox& b, const std::vector<GuardedCells>& guarded, int32_t capacity, int trial) {
    const size_t slots = static_cast<size_t>(std::max(capacity, 0));
    std::vector<uint32_t> want(slots, 0xDEADBEEF);
    int32_t wantCount = -7;
    wnref::FindExposedFacesReference(b.extent, b.types.data(), b.densities.data(), b.dims, want.data(), capacity,
                                     &wantCount);
    for (CpuPath path : AvailablePaths())
        for (const GuardedCells& cells : guarded) {
            Guarded<uint32_t> got(std::vector<uint32_t>(slots, 0xDEADBEEF), cells.side);
            int32_t gotCount = -7;
            wn::voxel::FindExposedFacesOn(path, b.extent, cells.types.data(), cells.densities.data(), b.dims,
                                          got.data(), capacity, &gotCount);
            ASSERT_EQ(gotCount, wantCount)
                << wn::voxel::CpuPathName(path) << " trial " << trial << " " << GuardSideName(cells.side);
            ASSERT_TRUE(wntest::SameBytes(got.ToVector(), want))
                << wn::voxel::CpuPathName(path) << " trial " << trial << " " << GuardSideName(cells.side);
            ASSERT_TRUE(got.SlackIntact())
                << wn::voxel::CpuPathName(path) << " trial " << trial << ": written past the list";
        }
}

TEST(VoxelCpuPaths, FindExposedFacesMatchesTheReferenceOnEveryPath) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 250; ++trial) {
        const VoxelBox b = RandomVoxelBox(rng, trial % 5);
        const int32_t most = 6 * b.extent.x * b.extent.y * b.extent.z;
        // Mostly room for every face; some lists cut short, at every size.
        ExpectSameFaces(b, Guard(b), trial % 4 == 3 ? Below(rng, std::max(most / 8, 1) + 8) - 2 : most + 1, trial);
    }
}

// A list filled exactly by a run of whole cells must stop there: the next run
// of exposed cells once wrote one code past the end. Every capacity from 1 to
// past the full list, on boxes with runs longer and shorter than a lane block.
TEST(VoxelCpuPaths, FindExposedFacesCutAtEveryCapacity) {
    std::mt19937 rng(25);
    for (int trial = 0; trial < 24; ++trial) {
        const VoxelBox b = RandomVoxelBox(rng, trial % 5);
        int32_t full = 0;
        std::vector<uint32_t> all(static_cast<size_t>(6 * b.extent.x * b.extent.y * b.extent.z) + 1);
        wnref::FindExposedFacesReference(b.extent, b.types.data(), b.densities.data(), b.dims, all.data(),
                                         static_cast<int32_t>(all.size()), &full);
        const int32_t step = full > 400 ? full / 200 : 1;
        const std::vector<GuardedCells> guarded = Guard(b);
        for (int32_t capacity = 1; capacity <= full + 1; capacity += step) ExpectSameFaces(b, guarded, capacity, trial);
    }
}

// The scan keeps three planes of masks when they fit in its stack buffer,
// else three rows, else nothing: boxes on both sides of each limit.
TEST(VoxelCpuPaths, FindExposedFacesOnLargePlanesAndLongRows) {
    std::mt19937 rng(24);
    const Int3 shapes[] = {{3, 16, 4096}, {3, 17, 4096}, {3, 3, 4097},  {4, 4, 4098},  {3, 5, 4099},  {3, 3, 4161},
                           {4, 3, 4163},  {3, 4, 5000},  {4, 256, 257}, {4, 257, 257}, {4, 520, 130}, {3, 1100, 66}};
    int trial = 0;
    for (const Int3& extent : shapes) {
        VoxelBox b;
        b.extent = extent;
        b.dims = {extent.x, extent.y + trial % 2, extent.z + trial % 3};
        b.types.resize(static_cast<size_t>(b.extent.x) * b.dims.y * b.dims.z);
        b.densities.resize(b.types.size());
        for (size_t i = 0; i < b.types.size(); ++i) {
            b.types[i] = Below(rng, 3) ? static_cast<uint8_t>(rng()) : 0;
            b.densities[i] = Below(rng, 2) ? 0 : static_cast<uint8_t>(124 + Below(rng, 4));
        }
        ExpectSameFaces(b, Guard(b), trial == 3 ? 700 : 6 * extent.x * extent.y * extent.z, trial);
        ++trial;
    }
}

// Flags: bit 6 on most cells, direction bits random or all open; levels from
// a table of exact and odd values.
struct FluidBox {
    Int3 extent, dims;
    std::vector<uint8_t> flags;
    std::vector<float> levels;
};

FluidBox RandomFluidBox(std::mt19937& rng, int kind) {
    FluidBox w;
    w.extent = {1 + Below(rng, 6), 1 + Below(rng, 6), kZLengths[Below(rng, std::size(kZLengths))]};
    w.dims = {w.extent.x, w.extent.y + Below(rng, 2), w.extent.z + Below(rng, 3)};
    const size_t cells = static_cast<size_t>(w.extent.x) * w.dims.y * w.dims.z;
    w.flags.resize(cells);
    w.levels.resize(cells);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    static const float odd[] = {0.0f, -0.0f, 1.0f, 0x1p-130f, 0x1p-149f, 1e-30f, -0.5f, -1e-30f, 1.5f, 3e38f, 0.5f};
    for (size_t i = 0; i < cells; ++i) {
        const uint8_t part = Below(rng, 5) ? 0x40 : 0;
        w.flags[i] = kind == 0 ? static_cast<uint8_t>(rng() & 0xBF) | part : static_cast<uint8_t>(part | 0x2F);
        const int k = Below(rng, 16);
        float level = k < 4 ? 0.0f : k < 6 ? 1.0f : static_cast<float>(rng() >> 8) * 0x1p-24f;
        if (k == 15) level = Below(rng, 6) ? odd[Below(rng, std::size(odd))] : nan;
        // Kind 2: dry above a wet floor, as a resting pool.
        if (kind == 2) level = (i / w.dims.z % w.dims.y) * 2 < static_cast<size_t>(w.extent.y) ? 1.0f : 0.0f;
        w.levels[i] = level;
    }
    return w;
}

TEST(VoxelCpuPaths, StepFluidMatchesTheReferenceOnEveryPath) {
    std::mt19937 rng(22);
    static const float rates[] = {0.0f, 0.5f, 1.0f, 0.37f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int trial = 0; trial < 300; ++trial) {
        const FluidBox start = RandomFluidBox(rng, trial % 3);
        const float rate = rates[trial % 7 < 5 ? trial % 7 : Below(rng, 7)];
        std::vector<float> want = start.levels;
        // Several steps, so that moved fluid meets the next sweep.
        for (int step = 0; step < 3; ++step)
            wnref::StepFluidReference(start.flags.data(), want.data(), start.dims, start.extent, rate);
        for (CpuPath path : AvailablePaths())
            for (GuardSide side : kGuardSides) {
                const Guarded<uint8_t> flags(start.flags, side);
                Guarded<float> got(start.levels, side);
                for (int step = 0; step < 3; ++step)
                    wn::voxel::StepFluidOn(path, flags.data(), got.data(), start.dims, start.extent, rate);
                ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                    << wn::voxel::CpuPathName(path) << " trial " << trial << " rate " << rate << " "
                    << GuardSideName(side);
                ASSERT_TRUE(got.SlackIntact()) << wn::voxel::CpuPathName(path) << " trial " << trial;
            }
    }
}

// Boxes tall enough for the wavefront's eight rows and more, with every kind of
// level and flag, stepped several times on every path under every schedule.
TEST(VoxelCpuPaths, StepFluidWavefrontMatchesTheReference) {
    using wn::voxel::FluidSchedule;
    std::mt19937 rng(31);
    static const float rates[] = {0.5f, 1.0f, 0.37f, 2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    static const float odd[] = {0.0f,
                                -0.0f,
                                1.0f,
                                0x1p-130f,
                                0x1p-149f,
                                1e-30f,
                                -0.5f,
                                -1e-30f,
                                1.5f,
                                3e38f,
                                0.5f,
                                std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
    for (int trial = 0; trial < 400; ++trial) {
        const int kind = trial % 8;
        FluidBox w;
        w.extent = {1 + Below(rng, 4), 1 + Below(rng, 20), kZLengths[Below(rng, std::size(kZLengths))]};
        if (trial % 16 == 15) w.extent.y = 1;  // one-cell-thick boxes
        if (trial % 16 == 14) w.extent.x = 1;
        w.dims = {w.extent.x, w.extent.y + Below(rng, 3), w.extent.z + (Below(rng, 2) ? 0 : 1 + Below(rng, 9))};
        const size_t cells = static_cast<size_t>(w.extent.x) * w.dims.y * w.dims.z;
        w.flags.resize(cells);
        w.levels.resize(cells);
        const int wetBelow = Below(rng, w.extent.y + 1);
        for (size_t i = 0; i < cells; ++i) {
            const int y = static_cast<int>(i / w.dims.z % w.dims.y);
            const uint8_t part = Below(rng, 6) ? 0x40 : 0;
            // Kinds: 0 random flags, 1 all open, 2 a resting pool with a few
            // disturbed cells, 3 random levels below a dry top, 4 rows wet
            // up to a point and dry after it (the water's front), 5 a
            // brim-full pool that drains at one cell of each row, so that the
            // water before that cell is at rest and the rest flows.
            w.flags[i] = kind == 0 ? static_cast<uint8_t>(rng() & 0xBF) | part
                                   : static_cast<uint8_t>((kind == 1 ? part : 0x40) | 0x2F);
            float level = static_cast<float>(rng() >> 8) * 0x1p-24f;
            if (Below(rng, 12) == 0) level = odd[Below(rng, std::size(odd))];
            if (kind == 2 && Below(rng, 50)) level = y < wetBelow ? 1.0f : 0.0f;
            if (kind == 3 && y >= wetBelow) level = 0.0f;
            if (kind == 4 &&
                static_cast<int>(i % w.dims.z) >=
                    (y * 7 + static_cast<int>(i / w.dims.z / w.dims.y) * 13 + wetBelow * 5) % (w.extent.z + 2))
                level = Below(rng, 40) ? 0.0f : level;
            // Kind 6: a thin film, levels spread over the subnormal and the
            // smallest normal floats, where the scaling of a step that gives
            // more than the cell holds takes its products in double.
            if (kind == 6 && Below(rng, 8))
                level = std::ldexp(static_cast<float>(rng() >> 8) * 0x1p-24f, -50 - Below(rng, 100));
            if (kind == 5) {
                const int x = static_cast<int>(i / w.dims.z / w.dims.y), z = static_cast<int>(i % w.dims.z);
                const int drain = (y * 11 + x * 7 + wetBelow * 3) % (w.extent.z + 4);
                level = z == drain ? (Below(rng, 2) ? 0.0f : level) : z < drain ? 1.0f : level;
            }
            // Kind 7: runs of 2 to 49 closed cells (air, ground), then as many
            // dry ones but for a few odd levels, then as many wet ones, and
            // whole closed rows; the closed cells keep their other flag bits
            // and a level, which no step may touch.
            if (kind == 7) {
                const int row = static_cast<int>(i / w.dims.z), z = static_cast<int>(i % w.dims.z);
                const int run = 2 + (row * 13 + wetBelow) % 48;
                const int phase = (z + row * 7) % (3 * run);
                if (row % 5 == 3 || phase < run)
                    w.flags[i] = 0xAF;
                else if (phase < 2 * run)
                    level = Below(rng, 20) ? 0.0f : odd[Below(rng, std::size(odd))];
            }
            w.levels[i] = level;
        }
        float rate = rates[trial % 3 ? trial % 3 : Below(rng, std::size(rates))];
        // Caps under 2^-98 send every scaling step of the film through double;
        // caps a little above it keep the float products.
        if (kind == 6 && Below(rng, 3) == 0) rate = Below(rng, 2) ? 1e-30f : 0x1p-92f;
        std::vector<float> want = w.levels;
        std::vector<std::vector<float>> wantSteps;
        for (int step = 0; step < 3; ++step) {
            wnref::StepFluidReference(w.flags.data(), want.data(), w.dims, w.extent, rate);
            wantSteps.push_back(want);
        }
        for (GuardSide side : kGuardSides) {
            const Guarded<uint8_t> flags(w.flags, side);
            for (CpuPath path : AvailablePaths())
                for (FluidSchedule schedule :
                     {FluidSchedule::Adaptive, FluidSchedule::AllWave, FluidSchedule::NoWave}) {
                    Guarded<float> got(w.levels, side);
                    for (int step = 0; step < 3; ++step) {
                        wn::voxel::StepFluidOn(path, flags.data(), got.data(), w.dims, w.extent, rate, schedule);
                        ASSERT_EQ(std::memcmp(got.data(), wantSteps[step].data(), got.size() * sizeof(float)), 0)
                            << wn::voxel::CpuPathName(path) << " schedule " << static_cast<int>(schedule) << " trial "
                            << trial << " step " << step << " " << GuardSideName(side);
                    }
                    ASSERT_TRUE(got.SlackIntact()) << wn::voxel::CpuPathName(path) << " trial " << trial;
                }
        }
    }
}

#if defined(__x86_64__) || defined(_M_X64) || defined(__wasm_simd128__)
// The benchmark's two flowing boxes at full size, two steps each. The dam
// break's state after 30 steps comes from the export: any state will do, as
// long as the paths and the reference start from the same one.
TEST(VoxelCpuPaths, StepFluidMatchesTheReferenceOnTheFlowingBenchmarkBoxes) {
    using wn::voxel::FluidSchedule;
    const Int3 box = {256, 128, 256};
    for (int which = 0; which < 2; ++which) {
        const wnbench::FluidBox start =
            which == 0 ? wnbench::RandomWet(box, 64) : wnbench::DamBreakFlowing(box, 30, ::StepFluid);
        std::vector<float> want = start.levels;
        for (int step = 0; step < 2; ++step) wnref::StepFluidReference(start.flags.data(), want.data(), box, box, 0.5f);
        // AVX2 runs the AVX loop, and so does WebAssembly's SIMD in halves; the
        // portable path is the one-cell step of the random boxes above. Each
        // schedule sees the guard page on one side, so that these long runs
        // are not repeated for the other.
        for (CpuPath path : {CpuPath::Avx, CpuPath::Avx512, CpuPath::Simd128}) {
            if (!wn::voxel::CpuPathAvailable(path)) continue;
            for (FluidSchedule schedule : {FluidSchedule::Adaptive, FluidSchedule::AllWave}) {
                const GuardSide side = schedule == FluidSchedule::Adaptive ? GuardSide::After : GuardSide::Before;
                const Guarded<uint8_t> flags(start.flags, side);
                Guarded<float> got(start.levels, side);
                for (int step = 0; step < 2; ++step)
                    wn::voxel::StepFluidOn(path, flags.data(), got.data(), box, box, 0.5f, schedule);
                ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                    << (which ? "dam break " : "random wet ") << wn::voxel::CpuPathName(path) << " schedule "
                    << static_cast<int>(schedule);
            }
        }
    }
}
#endif

// Random trees of depth up to 5 whose leaves sit at every level, expanded
// through windows that cut them anywhere, into arrays wider than the window.
TEST(VoxelCpuPaths, RasterizeOctreeMatchesTheReference) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 300; ++trial) {
        const int depth = 1 + Below(rng, 5);
        std::vector<uint32_t> nodes(1);
        std::vector<size_t> level = {0};
        for (int d = 0; d < depth; ++d) {
            std::vector<size_t> next;
            for (size_t n : level) {
                if (d > 0 && Below(rng, 3) == 0) continue;  // stays a leaf
                const size_t first = nodes.size();
                nodes[n] = static_cast<uint32_t>(first) << 16 | (rng() & 0xFFFF);
                nodes.resize(first + 8);
                for (int i = 0; i < 8; ++i) next.push_back(first + i);
            }
            level.swap(next);
        }
        for (uint32_t& word : nodes)
            if (word == 0) word = rng() & 0xFFFF;
        const int32_t root = 1 << depth;  // edge
        const int32_t halfSize = Below(rng, 8) == 0 ? root / 4 : root / 2;
        const Int3 extent = {Below(rng, root + 3), Below(rng, root + 3), Below(rng, root + 3)};
        const Int3 dims = {extent.x, extent.y + Below(rng, 3), extent.z + (Below(rng, 2) ? 0 : Below(rng, 5))};
        const int32_t wx = Below(rng, root + 4) - 2, wy = Below(rng, root + 4) - 2, wz = Below(rng, root + 4) - 2;
        const int32_t nx = Below(rng, 5) - 2, ny = Below(rng, 3) - 1, nz = Below(rng, 5) - 2;
        // Exactly the cells of the arrays, against the guard page; the
        // reference's arrays have one more, which must stay untouched.
        const size_t cells = static_cast<size_t>(std::max(extent.x, 0)) * dims.y * dims.z;
        std::vector<uint8_t> wantTypes(cells + 1, 0xEE), wantDensities(cells + 1, 0xDD);
        wnref::RasterizeOctreeReference(nodes.data(), 0, wantTypes.data(), wantDensities.data(), extent, dims, wx, wy,
                                        wz, nx, ny, nz, halfSize);
        ASSERT_EQ(wantTypes[cells], 0xEE);
        ASSERT_EQ(wantDensities[cells], 0xDD);
        wantTypes.pop_back();
        wantDensities.pop_back();
        for (GuardSide side : kGuardSides) {
            const Guarded<uint32_t> guardedNodes(nodes, side);
            Guarded<uint8_t> types(std::vector<uint8_t>(cells, 0xEE), side);
            Guarded<uint8_t> densities(std::vector<uint8_t>(cells, 0xDD), side);
            RasterizeOctree(guardedNodes.data(), 0, types.data(), densities.data(), extent, dims, wx, wy, wz, nx, ny,
                            nz, halfSize);
            ASSERT_EQ(types.ToVector(), wantTypes) << trial << " " << GuardSideName(side);
            ASSERT_EQ(densities.ToVector(), wantDensities) << trial << " " << GuardSideName(side);
            ASSERT_TRUE(types.SlackIntact() && densities.SlackIntact()) << trial << " " << GuardSideName(side);
        }
    }
}

}  // namespace
