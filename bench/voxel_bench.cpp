/*
 * Times FindExposedFaces and StepFluid under Google Benchmark, beside baselines that do little
 * more than move or read the same amount of memory. Each function builds or fetches its input
 * before the state loop, because the timer runs only inside that loop. The first rows use 96-cell
 * cubes filled here; the rows in the nested namespace take larger boxes from the shared workloads.
 * Fluid levels are stepped in place, so every fluid run builds its own box, while the large voxel
 * boxes are only read and are shared between runs.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "exports.h"
#include "workloads.h"

namespace {

constexpr int kEdge = 96;
constexpr size_t kCells = size_t{kEdge} * kEdge * kEdge;

// Rolling terrain in the dense layout: solid below a height field, empty above.
void Terrain(std::vector<uint8_t>& types, std::vector<uint8_t>& densities) {
    // Clears every cell first, since the loops below write only the solid ones.
    types.assign(kCells, 0);
    densities.assign(kCells, 0);
    for (int x = 0; x < kEdge; ++x)
        for (int z = 0; z < kEdge; ++z) {
            // The product of sine and cosine stays within -1 to 1, so h lies between 30 and 50 and
            // every column ends inside the 96-cell box.
            const int h = 40 + static_cast<int>(10 * std::sin(x * 0.1) * std::cos(z * 0.08));
            for (int y = 0; y < h; ++y) {
                // z varies fastest, then y, then x: cell (1, 2, 3) lands at 3 + (2 + 1 * 96) * 96
                // = 9411.
                const size_t i = static_cast<size_t>(z + (y + x * kEdge) * kEdge);
                types[i] = 1;
                densities[i] = 255;
            }
        }
}

void BM_FindExposedFaces(benchmark::State& state) {
    std::vector<uint8_t> types, densities;
    Terrain(types, densities);
    // Room for one code per cell; the capacity passed below counts entries, not bytes.
    std::vector<uint32_t> faces(kCells);
    const Int3 box = {kEdge, kEdge, kEdge};
    int32_t count = 0;
    for (auto _ : state) {
        FindExposedFaces(box, types.data(), densities.data(), box, faces.data(), static_cast<int32_t>(faces.size()),
                         &count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["faces"] = count;
    // Counts cells, as the baseline does, so the two items-per-second figures compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells));
}
BENCHMARK(BM_FindExposedFaces);

// Baseline: reading both byte arrays once.
void BM_Baseline_MemcpyTwoByteArrays(benchmark::State& state) {
    std::vector<uint8_t> types, densities, out(kCells);
    Terrain(types, densities);
    for (auto _ : state) {
        std::memcpy(out.data(), types.data(), kCells);
        std::memcpy(out.data(), densities.data(), kCells);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells));
}
BENCHMARK(BM_Baseline_MemcpyTwoByteArrays);

// A lake: every cell takes part and may flow down and sideways; the top half
// starts full. The levels settle, so each step after the first few is typical.
void BM_StepFluid(benchmark::State& state) {
    std::vector<uint8_t> flags(kCells, 0x40 | 0x2F);
    std::vector<float> levels(kCells, 0.0f);
    // Undoes the cell index to get y: for i = 9411, 9411 / 96 = 98 and 98 % 96 = 2. Layers 48 and
    // up start full.
    for (size_t i = 0; i < kCells; ++i)
        if ((i / kEdge) % kEdge >= kEdge / 2) levels[i] = 1.0f;
    const Int3 box = {kEdge, kEdge, kEdge};
    for (auto _ : state) {
        // Nothing restores the levels between iterations, so each call steps the state that the
        // previous one left.
        StepFluid(flags.data(), levels.data(), box, box, 0.5f);
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells));
}
BENCHMARK(BM_StepFluid);

// Baseline: one pass over the flags and levels.
void BM_Baseline_MemcpyFlagsAndLevels(benchmark::State& state) {
    std::vector<uint8_t> flags(kCells, 0x6F), flagsOut(kCells);
    std::vector<float> levels(kCells, 0.5f), levelsOut(kCells);
    for (auto _ : state) {
        std::memcpy(flagsOut.data(), flags.data(), kCells);
        // With the flags this makes five bytes per cell, 4,423,680 bytes a pass.
        std::memcpy(levelsOut.data(), levels.data(), kCells * sizeof(float));
        benchmark::DoNotOptimize(levelsOut.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells));
}
BENCHMARK(BM_Baseline_MemcpyFlagsAndLevels);

// Out of cache: 256^3 boxes (the library timing program prints the same rows
// with their ratios, for the .so and for the DLL).
namespace big {

const wnbench::VoxelBox& Terrain256() {
    // Built on first use and then kept, so repetitions and the memcpy baseline share one box
    // instead of generating 16,777,216 cells again.
    static const wnbench::VoxelBox box = wnbench::Terrain(256, 96);
    return box;
}
const wnbench::VoxelBox& Caves256() {
    static const wnbench::VoxelBox box = wnbench::Caves(256, 64);
    return box;
}

void ExposedFaces(benchmark::State& state, const wnbench::VoxelBox& b) {
    // Half as many entries as cells, 8,388,608 codes for a 256-cell cube.
    std::vector<uint32_t> faces(b.types.size() / 2);
    int32_t count = 0;
    for (auto _ : state) {
        FindExposedFaces(b.extent, b.types.data(), b.densities.data(), b.extent, faces.data(),
                         static_cast<int32_t>(faces.size()), &count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["faces"] = count;
}

void BM_FindExposedFaces_Terrain256(benchmark::State& state) {
    ExposedFaces(state, Terrain256());
}
// The function runs five times, and only aggregates such as the mean and median are printed.
BENCHMARK(BM_FindExposedFaces_Terrain256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_FindExposedFaces_Caves256(benchmark::State& state) {
    ExposedFaces(state, Caves256());
}
BENCHMARK(BM_FindExposedFaces_Caves256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_Baseline_MemcpyTwoByteArrays256(benchmark::State& state) {
    // The same box as the terrain row, so the baseline copies the very arrays which that row
    // scans.
    const wnbench::VoxelBox& b = Terrain256();
    std::vector<uint8_t> out(b.types.size());
    for (auto _ : state) {
        std::memcpy(out.data(), b.types.data(), out.size());
        std::memcpy(out.data(), b.densities.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Baseline_MemcpyTwoByteArrays256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// A resting pool, 256 x 128 x 256, dry or wet below half height.
void Fluid(benchmark::State& state, int wetBelow) {
    // Generated afresh in each repetition, outside the timed loop, because StepFluid takes the
    // levels as writable.
    wnbench::FluidBox w = wnbench::Pool({256, 128, 256}, wetBelow);
    for (auto _ : state) {
        StepFluid(w.flags.data(), w.levels.data(), w.extent, w.extent, 0.5f);
        benchmark::DoNotOptimize(w.levels.data());
    }
    // Starting from 256.0 keeps the product in floating point; wetBelow = 64 gives 4,194,304
    // cells.
    state.counters["wet_cells"] = 256.0 * wetBelow * 256;
}

void BM_StepFluid_Dry256(benchmark::State& state) {
    Fluid(state, 0);
}
BENCHMARK(BM_StepFluid_Dry256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_StepFluid_HalfWet256(benchmark::State& state) {
    // 64 of the 128 layers.
    Fluid(state, 64);
}
BENCHMARK(BM_StepFluid_HalfWet256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_Baseline_ReadFlagsAndLevels256(benchmark::State& state) {
    const wnbench::FluidBox w = wnbench::Pool({256, 128, 256}, 64);
    // Handing the returned sum to DoNotOptimize keeps the reads from being dropped. The pass does
    // the same work whatever the levels hold, so it serves both the dry and the half-wet row.
    for (auto _ : state) benchmark::DoNotOptimize(wnbench::ReadPass(w.flags.data(), w.levels.data(), w.flags.size()));
}
BENCHMARK(BM_Baseline_ReadFlagsAndLevels256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace big

}  // namespace
