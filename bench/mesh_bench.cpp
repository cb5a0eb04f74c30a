/*
 * Times SimplifyMesh on a generated heightfield beside a plain copy of the same arrays. Terrain
 * builds the input before the timed loop; each iteration of the simplifier row then restores a
 * working copy with the clock paused, since the call works in place on its arrays and counts. Both
 * rows report input triangles per second, so their rates compare directly.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "exports.h"
#include "workloads.h"

namespace {

using wnbench::Mesh;

// A rolling heightfield of 2 * n^2 triangles in two materials.
Mesh Terrain(int n) {
    Mesh m;
    // Each side has n + 1 vertices, so n = 160 gives 25921 vertices and 51200 triangles.
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
            const float h =
                static_cast<float>(3.0 * std::sin(x * 0.05) * std::cos(z * 0.04) + 0.3 * std::sin((x + z) * 0.3));
            m.vertices.push_back({x * 0.5f, h, z * 0.5f});
            m.locked.push_back(0);
        }
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            // The materials form diagonal bands 40 quads wide: x + z = 39 gives 0, 40 gives 1 and
            // 80 gives 0 again.
            const int32_t material = (x + z) / 40 % 2;
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, material});
        }
    return m;
}

void BM_SimplifyMesh(benchmark::State& state) {
    const Mesh input = Terrain(static_cast<int>(state.range(0)));
    Mesh work = input;
    std::vector<int32_t> remap(input.vertices.size());
    const bool exhaustiveOnly = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The vectors are never shrunk, only the counts passed by pointer change, so these
        // assignments fit in the storage already there.
        work.vertices = input.vertices;
        work.triangles = input.triangles;
        state.ResumeTiming();
        int32_t vertexCount = static_cast<int32_t>(work.vertices.size());
        int32_t triangleCount = static_cast<int32_t>(work.triangles.size());
        SimplifyMesh(0.002f, 0.0f, work.vertices.data(), work.locked.data(), &vertexCount, work.triangles.data(),
                     &triangleCount, remap.data(), exhaustiveOnly, false);
        benchmark::DoNotOptimize(triangleCount);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.triangles.size()));
}
// The second argument sets exhaustiveOnly, which is run only at n = 64, on 8192 triangles.
BENCHMARK(BM_SimplifyMesh)->Args({64, 0})->Args({160, 0})->Args({64, 1})->Unit(benchmark::kMillisecond);

// Baseline: copying the mesh arrays once.
void BM_Baseline_CopyMesh(benchmark::State& state) {
    const Mesh input = Terrain(static_cast<int>(state.range(0)));
    Mesh work = input;
    for (auto _ : state) {
        std::memcpy(work.vertices.data(), input.vertices.data(), input.vertices.size() * sizeof(Vector3));
        std::memcpy(work.triangles.data(), input.triangles.data(), input.triangles.size() * sizeof(Triangle));
        benchmark::DoNotOptimize(work.triangles.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.triangles.size()));
}
BENCHMARK(BM_Baseline_CopyMesh)->Arg(160)->Unit(benchmark::kMillisecond);

}  // namespace
