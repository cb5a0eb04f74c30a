// Instruction-set paths of the voxel loops. Every path gives the same bits;
// the exports take the widest one the processor (and the OS) supports, and the
// tests force each path in turn through the *On entry points.
#pragma once

#include <cstdint>

#include "exports.h"

#if defined(__x86_64__) || defined(_M_X64)
#    define WN_VOXEL_X86 1
#else
#    define WN_VOXEL_X86 0
#endif

namespace wn::voxel {

// Portable is plain C++ (every target); Avx is the x86-64 build's baseline;
// Avx2 and Avx512 (F + BW + VL) are taken only after a runtime check; Simd128
// is WebAssembly's 128-bit SIMD, the wasm build's baseline (where a path has
// no such loop of its own, it runs the portable one).
enum class CpuPath { Portable, Avx, Avx2, Avx512, Simd128 };

bool CpuPathAvailable(CpuPath path);
CpuPath BestCpuPath();
const char* CpuPathName(CpuPath path);

// The exports' work on a chosen path; `path` must be available.
void FindExposedFacesOn(CpuPath path, Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims,
                        uint32_t* faces, int32_t capacity, int32_t* count);
// How the x86 fluid paths share the rows between the wavefront and the
// resting-cell skip; every schedule gives the same bits, the tests force each.
enum class FluidSchedule { Adaptive, AllWave, NoWave };
void StepFluidOn(CpuPath path, const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate,
                 FluidSchedule schedule = FluidSchedule::Adaptive);

#if WN_VOXEL_X86
// The wider paths, each in a translation unit built for its instruction set.
void FindExposedFacesAvx2(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                          int32_t capacity, int32_t* count);
void StepFluidAvx512(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate, FluidSchedule schedule);
void FindExposedFacesAvx512(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                            int32_t capacity, int32_t* count);
#endif

}  // namespace wn::voxel
