// Debug dumps of meshes: the simplifier's binary input dump (WriteDebugDump);
// the OBJ export WriteMeshObj is declared in exports.h.
#pragma once

#include <cstdint>

#include "exports.h"

namespace worldnative {

// The simplifier's arguments, borrowed for the input dump. remap is carried
// along but never written to the file.
struct SimplifyRequest {
    float maxError;
    float regularizerWeight;
    const Vector3* vertices;
    const uint8_t* vertexLocked;
    const Triangle* triangles;
    int32_t* remap;
    int32_t vertexCount;
    int32_t triangleCount;
};

// Writes `request` to `path` (replacing it) in the little-endian dump layout:
// maxError, regularizerWeight, V, V positions, V lock bytes, T, T triangles.
// Failures are silent.
void WriteDebugDump(const SimplifyRequest& request, const char* path);

}  // namespace worldnative
