// Calls of the nine exports through the declarations of il2cpp_forms.cpp (the
// form the Unity package's WebGL declarations take in a player), in plain
// types so that this header and the plugin's own can meet in one file.
#pragma once

#include <cstdint>

namespace wntest::il2cpp {

void RasterizeOctree(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities, const int32_t* extent,
                     const int32_t* dims, int32_t windowX, int32_t windowY, int32_t windowZ, int32_t nodeX,
                     int32_t nodeY, int32_t nodeZ, int32_t halfSize);
void FindExposedFaces(const int32_t* extent, const uint8_t* types, const uint8_t* densities, const int32_t* dims,
                      uint32_t* faces, int32_t capacity, int32_t* count);
void StepFluid(const uint8_t* flags, float* levels, const int32_t* dims, const int32_t* extent, float rate);
void SimplifyMesh(float maxError, float regularizerWeight, float* vertices, const uint8_t* vertexLocked,
                  int32_t* vertexCount, int32_t* triangles, int32_t* triangleCount, int32_t* remap, bool exhaustiveOnly,
                  bool debug);
void WriteMeshObj(const float* vertices, int32_t vertexCount, const int32_t* triangles, int32_t triangleCount);
int32_t CountNonZero(const uint8_t* bytes, int32_t count);
float SumVector3s(const float* vectors, int32_t count);
void DoubleFloats(float* values, int32_t count);
float GetTestValue();

}  // namespace wntest::il2cpp
