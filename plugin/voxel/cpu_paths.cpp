// Which instruction-set paths this processor can run.
#include "voxel/cpu_paths.h"

#include <initializer_list>

namespace wn::voxel {

bool CpuPathAvailable(CpuPath path) {
    switch (path) {
        case CpuPath::Portable:
            return true;
#if WN_VOXEL_X86
        case CpuPath::Avx:
            return true;  // the library itself is built for AVX
        case CpuPath::Avx2:
            // The compiler's check includes the OS saving the wider registers.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
        case CpuPath::Avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
#if defined(__wasm_simd128__)
        case CpuPath::Simd128:
            return true;  // the library itself is built for it
#endif
        default:
            return false;
    }
}

CpuPath BestCpuPath() {
    for (CpuPath path : {CpuPath::Avx512, CpuPath::Avx2, CpuPath::Avx, CpuPath::Simd128})
        if (CpuPathAvailable(path)) return path;
    return CpuPath::Portable;
}

const char* CpuPathName(CpuPath path) {
    switch (path) {
        case CpuPath::Portable:
            return "portable";
        case CpuPath::Avx:
            return "avx";
        case CpuPath::Avx2:
            return "avx2";
        case CpuPath::Avx512:
            return "avx512";
        case CpuPath::Simd128:
            return "simd128";
    }
    return "?";
}

}  // namespace wn::voxel
