// One step of the cellular fluid: a single in-place sweep that moves fluid from
// each taking-part cell into its neighbours. The portable path steps every
// cell in order; the AVX path runs the resting-cell skip and the wavefront of
// eight rows (fluid_sweep.h), the AVX-512 path the same with sixteen rows
// (fluid_avx512.cpp); WebAssembly's SIMD path runs the AVX loop with each
// vector as two 128-bit halves (avx_halves.h).
#include "voxel/fluid_sweep.h"

namespace wn::voxel {
namespace {

void StepFluidPortable(const Sweep& s, Int3 dims, Int3 extent) {
    for (int32_t x = 0; x < extent.x; ++x)
        for (int32_t y = 0; y < extent.y; ++y) {
            const unsigned rowIn = RowInBox(x, y, extent);
            const ptrdiff_t row = RowStart(dims, x, y);
            for (int32_t z = 0; z < extent.z; ++z) StepCell(s, row + z, InBox(rowIn, z, extent.z));
        }
}

}  // namespace

void StepFluidOn(CpuPath path, const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate,
                 FluidSchedule schedule) {
#if WN_VOXEL_X86
    // Built in a unit of its own, which sets up its own sweep.
    if (path == CpuPath::Avx512) return StepFluidAvx512(flags, levels, dims, extent, rate, schedule);
#endif
    Sweep s;
    if (!MakeSweep(s, flags, levels, dims, extent, rate)) return;
#if WN_FLUID_LANES
    // Eight float lanes are the whole wavefront, so AVX2 takes the AVX loop.
    if (path != CpuPath::Portable) return StepFluidWave<AvxLanes>(s, dims, extent, schedule);
#endif
    (void)path;
    (void)schedule;
    StepFluidPortable(s, dims, extent);
}

}  // namespace wn::voxel

extern "C" WN_API void StepFluid(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    wn::voxel::StepFluidOn(wn::voxel::BestCpuPath(), flags, levels, dims, extent, rate);
}
