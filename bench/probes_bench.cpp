/*
 * Times three small exported array functions, with a memcpy as the yardstick for memory speed. The
 * inputs are filled before the timed loops and take about 4 MiB each, and the rows report bytes
 * per second, so they can be read side by side.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "exports.h"

namespace {

constexpr int kFloats = 1 << 20;

void BM_DoubleFloats(benchmark::State& state) {
    std::vector<float> values(kFloats, 1.0f);
    for (auto _ : state) {
        // Doubling from 1.0 passes 1e30 at the 100th call, as 2^100 is about 1.27e30, so the
        // refill below is rare and comes well before the float limit near 2^128.
        DoubleFloats(values.data(), kFloats);
        benchmark::DoNotOptimize(values.data());
        // Keep values finite and the work identical across iterations.
        if (values[0] > 1e30f) std::fill(values.begin(), values.end(), 1.0f);
    }
    state.SetBytesProcessed(state.iterations() * kFloats * int64_t{sizeof(float)});
}
BENCHMARK(BM_DoubleFloats);

void BM_Baseline_MemcpyFloats(benchmark::State& state) {
    std::vector<float> a(kFloats, 1.0f), b(kFloats);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kFloats * sizeof(float));
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * kFloats * int64_t{sizeof(float)});
}
BENCHMARK(BM_Baseline_MemcpyFloats);

void BM_CountNonZero(benchmark::State& state) {
    std::vector<uint8_t> bytes(kFloats * 4);
    // The bytes repeat as 0, 2, 4, 1, 3, so one in five is zero.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 % 5);
    for (auto _ : state) benchmark::DoNotOptimize(CountNonZero(bytes.data(), static_cast<int32_t>(bytes.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CountNonZero);

void BM_SumVector3s(benchmark::State& state) {
    // The division leaves 349525 vectors, one float short of the other arrays.
    std::vector<Vector3> v(kFloats / 3, Vector3{1.0f, 2.0f, 3.0f});
    for (auto _ : state) benchmark::DoNotOptimize(SumVector3s(v.data(), static_cast<int32_t>(v.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(v.size() * sizeof(Vector3)));
}
BENCHMARK(BM_SumVector3s);

}  // namespace
