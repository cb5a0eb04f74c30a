// The exports the timing programs call, bound by file and export name from
// the built library, as the game binds them.
#pragma once

#include <string>

#if defined(_WIN32)
#    include <windows.h>
#else
#    include <dlfcn.h>
#endif

#include "exports.h"

namespace wnbench {

#if defined(_WIN32)
inline const char* const kSystem = "dll";
#else
inline const char* const kSystem = "so";
#endif

struct Api {
    decltype(&::FindExposedFaces) FindExposedFaces;
    decltype(&::RasterizeOctree) RasterizeOctree;
    decltype(&::StepFluid) StepFluid;
    decltype(&::DoubleFloats) DoubleFloats;
    decltype(&::SimplifyMesh) SimplifyMesh;
};

inline bool Bind(const std::string& path, Api& api) {
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path.c_str());
    auto symbol = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto symbol = [&](const char* name) { return dlsym(library, name); };
#endif
    if (!library) return false;
    api.FindExposedFaces = reinterpret_cast<decltype(api.FindExposedFaces)>(symbol("FindExposedFaces"));
    api.RasterizeOctree = reinterpret_cast<decltype(api.RasterizeOctree)>(symbol("RasterizeOctree"));
    api.StepFluid = reinterpret_cast<decltype(api.StepFluid)>(symbol("StepFluid"));
    api.DoubleFloats = reinterpret_cast<decltype(api.DoubleFloats)>(symbol("DoubleFloats"));
    api.SimplifyMesh = reinterpret_cast<decltype(api.SimplifyMesh)>(symbol("SimplifyMesh"));
    return api.FindExposedFaces && api.RasterizeOctree && api.StepFluid && api.DoubleFloats && api.SimplifyMesh;
}

// Keeps the compiler from dropping work whose result is never read.
inline void Keep(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

}  // namespace wnbench
