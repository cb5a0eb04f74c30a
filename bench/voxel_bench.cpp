#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "exports.h"

namespace {

constexpr int kEdge = 96;
constexpr size_t kCells = size_t{kEdge} * kEdge * kEdge;

// Rolling terrain in the dense layout: solid below a height field, empty above.
void Terrain(std::vector<uint8_t>& types, std::vector<uint8_t>& densities) {
    types.assign(kCells, 0);
    densities.assign(kCells, 0);
    for (int x = 0; x < kEdge; ++x)
        for (int z = 0; z < kEdge; ++z) {
            const int h = 40 + static_cast<int>(10 * std::sin(x * 0.1) * std::cos(z * 0.08));
            for (int y = 0; y < h; ++y) {
                const size_t i = static_cast<size_t>(z + (y + x * kEdge) * kEdge);
                types[i] = 1;
                densities[i] = 255;
            }
        }
}

void BM_FindExposedFaces(benchmark::State& state) {
    std::vector<uint8_t> types, densities;
    Terrain(types, densities);
    std::vector<uint32_t> faces(kCells);
    const Int3 box = {kEdge, kEdge, kEdge};
    int32_t count = 0;
    for (auto _ : state) {
        FindExposedFaces(box, types.data(), densities.data(), box, faces.data(), static_cast<int32_t>(faces.size()),
                         &count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["faces"] = count;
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
    for (size_t i = 0; i < kCells; ++i)
        if ((i / kEdge) % kEdge >= kEdge / 2) levels[i] = 1.0f;
    const Int3 box = {kEdge, kEdge, kEdge};
    for (auto _ : state) {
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
        std::memcpy(levelsOut.data(), levels.data(), kCells * sizeof(float));
        benchmark::DoNotOptimize(levelsOut.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCells));
}
BENCHMARK(BM_Baseline_MemcpyFlagsAndLevels);

}  // namespace
