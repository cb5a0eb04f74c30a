// One step of the cellular fluid: a single in-place sweep that moves fluid from
// each taking-part cell into its neighbours. The portable path steps every
// cell in order; the AVX path runs the resting-cell skip and the wavefront of
// eight rows (fluid_sweep.h), the AVX-512 path the same with sixteen rows
// (fluid_avx512.cpp); the WebAssembly SIMD path the resting-cell skip.
#include "voxel/fluid_sweep.h"

namespace wn::voxel {
namespace {

// One row cell by cell; returns how many cells had anything to move from.
int32_t StepRow(const Sweep& s, Int3 extent, ptrdiff_t row, unsigned rowIn) {
    int32_t stepped = 0;
    for (int32_t z = 0; z < extent.z; ++z) stepped += StepCell(s, row + z, InBox(rowIn, z, extent.z));
    return stepped;
}

void StepFluidPortable(const Sweep& s, Int3 dims, Int3 extent) {
    for (int32_t x = 0; x < extent.x; ++x)
        for (int32_t y = 0; y < extent.y; ++y) StepRow(s, extent, RowStart(dims, x, y), RowInBox(x, y, extent));
}

#if defined(__wasm_simd128__)
// Rows through the resting-cell skip while the fluid is quiet; a row after a
// busy one (more than an eighth of its cells stepped) cell by cell, where the
// skip's tests would mostly pass and only add their cost. NoWave takes the
// skip everywhere, AllWave (the busy rows' way) the cell-by-cell loop.
void StepFluidSimd128(const Sweep& s, Int3 dims, Int3 extent, FluidSchedule schedule) {
    for (int32_t x = 0; x < extent.x; ++x) {
        bool busy = false;
        for (int32_t y = 0; y < extent.y; ++y) {
            const bool plain =
                schedule == FluidSchedule::AllWave || (schedule == FluidSchedule::Adaptive && busy);
            const ptrdiff_t row = RowStart(dims, x, y);
            const unsigned rowIn = RowInBox(x, y, extent);
            const int32_t stepped =
                plain ? StepRow(s, extent, row, rowIn) : StepRowSkippingRest(s, extent, row, rowIn);
            busy = int64_t{stepped} * 8 > extent.z;
        }
    }
}
#endif

}  // namespace

void StepFluidOn(CpuPath path, const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate,
                 FluidSchedule schedule) {
#if WN_VOXEL_X86
    // Built in a unit of its own, which sets up its own sweep.
    if (path == CpuPath::Avx512) return StepFluidAvx512(flags, levels, dims, extent, rate, schedule);
#endif
    Sweep s;
    if (!MakeSweep(s, flags, levels, dims, extent, rate)) return;
#if WN_VOXEL_X86
    // Eight float lanes are the whole wavefront, so AVX2 takes the AVX loop.
    if (path != CpuPath::Portable) return StepFluidWave<AvxLanes>(s, dims, extent, schedule);
#endif
#if defined(__wasm_simd128__)
    if (path == CpuPath::Simd128) return StepFluidSimd128(s, dims, extent, schedule);
#endif
    (void)path;
    (void)schedule;
    StepFluidPortable(s, dims, extent);
}

}  // namespace wn::voxel

extern "C" WN_API void StepFluid(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    wn::voxel::StepFluidOn(wn::voxel::BestCpuPath(), flags, levels, dims, extent, rate);
}
