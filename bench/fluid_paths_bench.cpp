// The fluid rows of the library timing table on each x86 path, the AVX path
// forced (the DLL's baseline, what a player without AVX-512 runs): one step of
// each box, with the time per taking-part cell, per changed cell and over one
// pass that reads every flag and level. Rows whose state moves restore the
// levels before each step, outside the timed part. Times are the thread's CPU
// time, as in the timing table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "voxel/cpu_paths.h"
#include "workloads.h"

namespace {

using wn::voxel::CpuPath;

enum class Box { RandomWet, DamBreak, Dry, RestingPool, Released64 };

wnbench::FluidBox MakeBox(Box box) {
    const Int3 big = {256, 128, 256};
    switch (box) {
        case Box::RandomWet:
            return wnbench::RandomWet(big, 64);
        case Box::DamBreak:
            return wnbench::DamBreakFlowing(big, 30, ::StepFluid);
        case Box::Dry:
            return wnbench::Pool(big, 0);
        case Box::RestingPool:
            return wnbench::Pool(big, 64);
        case Box::Released64:
            break;
    }
    return wnbench::DamBreak({64, 64, 64});
}

double Since(double from) {
    return wnbench::ThreadSeconds() - from;
}

void FluidOnPath(benchmark::State& state, CpuPath path, Box which) {
    if (!wn::voxel::CpuPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    wnbench::FluidBox w = MakeBox(which);
    const std::vector<float> start = w.levels;
    const size_t n = start.size();
    double takingPart = 0, changed = 0;
    {
        std::vector<float> after = start;
        wn::voxel::StepFluidOn(path, w.flags.data(), after.data(), w.extent, w.extent, 0.5f);
        for (size_t i = 0; i < n; ++i) {
            takingPart += (w.flags[i] & 0x40) != 0;
            changed += std::memcmp(&after[i], &start[i], sizeof(float)) != 0;
        }
    }
    double stepSeconds = 0;
    for (auto _ : state) {
        std::memcpy(w.levels.data(), start.data(), n * sizeof(float));
        const double from = wnbench::ThreadSeconds();
        wn::voxel::StepFluidOn(path, w.flags.data(), w.levels.data(), w.extent, w.extent, 0.5f);
        benchmark::ClobberMemory();
        const double seconds = Since(from);
        state.SetIterationTime(seconds);
        stepSeconds += seconds;
    }
    // The baseline, right after in the same process.
    const double from = wnbench::ThreadSeconds();
    int passes = 0;
    while (Since(from) < 0.1 || passes < 5) {
        benchmark::DoNotOptimize(wnbench::ReadPass(w.flags.data(), start.data(), n));
        ++passes;
    }
    const double readPass = Since(from) / passes;
    const double step = stepSeconds / static_cast<double>(state.iterations());
    state.counters["ns_per_part"] = step / takingPart * 1e9;
    if (changed > 0) state.counters["ns_per_changed"] = step / changed * 1e9;
    state.counters["x_read_pass"] = step / readPass;
}

#define WN_FLUID_ROW(name, box)                                              \
    BENCHMARK_CAPTURE(FluidOnPath, avx512_##name, CpuPath::Avx512, Box::box) \
        ->UseManualTime()                                                    \
        ->Unit(benchmark::kMillisecond)                                      \
        ->Repetitions(5)                                                     \
        ->ReportAggregatesOnly();                                            \
    BENCHMARK_CAPTURE(FluidOnPath, avx_##name, CpuPath::Avx, Box::box)       \
        ->UseManualTime()                                                    \
        ->Unit(benchmark::kMillisecond)                                      \
        ->Repetitions(5)                                                     \
        ->ReportAggregatesOnly()

WN_FLUID_ROW(random_wet_lower_half, RandomWet);
WN_FLUID_ROW(dam_break_after_30, DamBreak);
WN_FLUID_ROW(dry, Dry);
WN_FLUID_ROW(resting_pool, RestingPool);
WN_FLUID_ROW(released_64, Released64);

}  // namespace
