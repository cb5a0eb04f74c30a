// The exports as a WebGL player binds them. WebAssembly has no loader of its
// own: the player links libworldnative.a, and the linker binds each export by
// its name to the declaration the caller made. The table holds what it bound,
// so that the tests can look the exports up by name as they do elsewhere; a
// call through a pointer of another type checks that type against the export's
// own, as a player's call does when it is linked.
#pragma once

#include <cstring>

#include "exports.h"

namespace wntest {

inline void* LinkedExport(const char* name) {
    struct Entry {
        const char* name;
        void* address;
    };
    static const Entry kExports[] = {
        {"RasterizeOctree", reinterpret_cast<void*>(&::RasterizeOctree)},
        {"FindExposedFaces", reinterpret_cast<void*>(&::FindExposedFaces)},
        {"StepFluid", reinterpret_cast<void*>(&::StepFluid)},
        {"SimplifyMesh", reinterpret_cast<void*>(&::SimplifyMesh)},
        {"WriteMeshObj", reinterpret_cast<void*>(&::WriteMeshObj)},
        {"CountNonZero", reinterpret_cast<void*>(&::CountNonZero)},
        {"SumVector3s", reinterpret_cast<void*>(&::SumVector3s)},
        {"DoubleFloats", reinterpret_cast<void*>(&::DoubleFloats)},
        {"GetTestValue", reinterpret_cast<void*>(&::GetTestValue)},
    };
    for (const Entry& e : kExports)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

}  // namespace wntest
