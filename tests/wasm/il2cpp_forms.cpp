// The exports declared as the Unity package's WebGL declarations reach the
// linker: IL2CPP turns each [DllImport("__Internal")] into a C declaration
// with the C# parameter types' C spellings, and wasm-ld binds it to the
// export by name. Here those are the Burst declarations (each Int3 as an int*
// to a copy of its three ints) and the record-pointer declarations (vertices
// as float*, triangles as int*, `reserved` as an integer the size of a
// pointer), with one-byte flags. No plugin header: these declarations are
// the only ones in this file, as in a player's generated code. wasm-ld
// reports a declaration whose WebAssembly signature differs from the
// export's (and a call through it traps), and the ABI tests link with
// --fatal-warnings, so such a difference fails the build.
#include "il2cpp_forms.h"

#include <cstdint>

extern "C" {
void RasterizeOctree(uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities, int32_t* extent, int32_t* dims,
                     int32_t windowX, int32_t windowY, int32_t windowZ, int32_t nodeX, int32_t nodeY, int32_t nodeZ,
                     int32_t halfSize);
void FindExposedFaces(int32_t* extent, uint8_t* types, uint8_t* densities, int32_t* dims, uint32_t* faces,
                      int32_t capacity, int32_t* count);
void StepFluid(uint8_t* flags, float* levels, int32_t* dims, int32_t* extent, float rate);
void SimplifyMesh(float maxError, float regularizerWeight, float* vertices, uint8_t* vertexLocked, int32_t* vertexCount,
                  int32_t* triangles, int32_t* triangleCount, int32_t* remap, uint8_t exhaustiveOnly, uint8_t debug);
void WriteMeshObj(float* vertices, intptr_t reserved, int32_t vertexCount, int32_t* triangles, int32_t triangleCount);
int32_t CountNonZero(uint8_t* bytes, int32_t count);
float SumVector3s(float* vectors, int32_t count);
void DoubleFloats(float* values, int32_t count);
float GetTestValue();
}

namespace wntest::il2cpp {

// The Int3 arguments as the package's BurstVoxel passes them: pointers to local copies.
void RasterizeOctree(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities, const int32_t* extent,
                     const int32_t* dims, int32_t windowX, int32_t windowY, int32_t windowZ, int32_t nodeX,
                     int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    int32_t e[3] = {extent[0], extent[1], extent[2]}, d[3] = {dims[0], dims[1], dims[2]};
    ::RasterizeOctree(const_cast<uint32_t*>(nodes), node, types, densities, e, d, windowX, windowY, windowZ, nodeX,
                      nodeY, nodeZ, halfSize);
}

void FindExposedFaces(const int32_t* extent, const uint8_t* types, const uint8_t* densities, const int32_t* dims,
                      uint32_t* faces, int32_t capacity, int32_t* count) {
    int32_t e[3] = {extent[0], extent[1], extent[2]}, d[3] = {dims[0], dims[1], dims[2]};
    ::FindExposedFaces(e, const_cast<uint8_t*>(types), const_cast<uint8_t*>(densities), d, faces, capacity, count);
}

void StepFluid(const uint8_t* flags, float* levels, const int32_t* dims, const int32_t* extent, float rate) {
    int32_t d[3] = {dims[0], dims[1], dims[2]}, e[3] = {extent[0], extent[1], extent[2]};
    ::StepFluid(const_cast<uint8_t*>(flags), levels, d, e, rate);
}

void SimplifyMesh(float maxError, float regularizerWeight, float* vertices, const uint8_t* vertexLocked,
                  int32_t* vertexCount, int32_t* triangles, int32_t* triangleCount, int32_t* remap, bool exhaustiveOnly,
                  bool debug) {
    ::SimplifyMesh(maxError, regularizerWeight, vertices, const_cast<uint8_t*>(vertexLocked), vertexCount, triangles,
                   triangleCount, remap, exhaustiveOnly ? 1 : 0, debug ? 1 : 0);
}

void WriteMeshObj(const float* vertices, int32_t vertexCount, const int32_t* triangles, int32_t triangleCount) {
    ::WriteMeshObj(const_cast<float*>(vertices), 0, vertexCount, const_cast<int32_t*>(triangles), triangleCount);
}

int32_t CountNonZero(const uint8_t* bytes, int32_t count) {
    return ::CountNonZero(const_cast<uint8_t*>(bytes), count);
}

float SumVector3s(const float* vectors, int32_t count) {
    return ::SumVector3s(const_cast<float*>(vectors), count);
}

void DoubleFloats(float* values, int32_t count) {
    ::DoubleFloats(values, count);
}

float GetTestValue() {
    return ::GetTestValue();
}

}  // namespace wntest::il2cpp
