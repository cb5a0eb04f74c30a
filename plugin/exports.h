// worldnative: the C interface that the game's scripts bind by export name.
//
// Every export runs synchronously on the calling thread, works on arrays that
// the caller owns for the whole call and keeps no pointer to them afterwards.
// No export validates its arguments, returns an error code or throws: each
// comment below says what the caller must provide. Counts are signed int32;
// a count of zero or less means an empty array whose pointer is not read.
//
// Memory: only SimplifyMesh needs working memory, one scratch block per call.
// A block of up to 1,602,596 bytes lies in the calling thread's own storage,
// which the C runtime allocates (zero-filled) on the thread's first call that
// uses it and releases when the thread exits; a larger block comes from the
// heap and is released before the call returns. That storage is all that is
// kept between calls: none for a thread that never simplifies such a mesh,
// nothing for any other export.
#ifndef WORLDNATIVE_EXPORTS_H
#define WORLDNATIVE_EXPORTS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#    include <stdbool.h>
#endif

#if defined(_WIN32)
#    if defined(WORLDNATIVE_BUILD)
#        define WN_API __declspec(dllexport)
#    else
#        define WN_API __declspec(dllimport)
#    endif
#else
#    define WN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Vector3 {
    float x, y, z;
} Vector3;

typedef struct Int3 {
    int32_t x, y, z;
} Int3;

// A triangle's corners i0, i1, i2 index a Vector3 array; material is opaque.
typedef struct Triangle {
    int32_t i0, i1, i2;
    int32_t material;
} Triangle;

#ifdef __cplusplus
static_assert(sizeof(Vector3) == 12 && offsetof(Vector3, y) == 4 && offsetof(Vector3, z) == 8, "Vector3 layout");
static_assert(sizeof(Int3) == 12 && offsetof(Int3, y) == 4 && offsetof(Int3, z) == 8, "Int3 layout");
static_assert(sizeof(Triangle) == 16 && offsetof(Triangle, i1) == 4 && offsetof(Triangle, i2) == 8 &&
                  offsetof(Triangle, material) == 12,
              "Triangle layout");
#endif

// Dense voxel arrays: cell (x, y, z) is element z + (y + x*dims.y)*dims.z;
// dims.x is never read. The caller keeps extent.y <= dims.y, extent.z <= dims.z
// and the arrays at least extent.x*dims.y*dims.z elements long.

// Expands octree node `node` (only its low 16 bits count) whose cube has corner
// (nodeX, nodeY, nodeZ) and half edge `halfSize` (0 for a single cell) into
// `types`/`densities` over the window of `extent` cells starting at octree cell
// (windowX, windowY, windowZ). Node words: bits 0-7 type, 8-15 density,
// 16-31 first-child index (0 = leaf). Every node index reached must lie inside
// `nodes`; `halfSize` is 0 or a power of two. Cells no leaf reaches are untouched.
WN_API void RasterizeOctree(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities, Int3 extent,
                            Int3 dims, int32_t windowX, int32_t windowY, int32_t windowZ, int32_t nodeX, int32_t nodeY,
                            int32_t nodeZ, int32_t halfSize);

// Lists the faces of solid interior cells that border a non-solid cell as
// packed codes (x, y, z modulo 256 in bytes 0-2, direction 0-5 in byte 3).
// `faces` must hold `capacity` codes; `*count` receives the number written,
// which equals `capacity` when the list may have been cut short. Works in
// 26 KB of stack (masks of three planes of cells), no heap.
WN_API void FindExposedFaces(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                             int32_t capacity, int32_t* count);

// Advances the fluid levels of the box one step in place. Note the argument
// order: dims before extent. Works in under 12 KB of stack, no heap.
WN_API void StepFluid(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate);

// Simplifies a mesh in place by quadric-error edge collapse. `vertexLocked`
// and `remap` hold *vertexCount entries; every triangle index lies in
// [0, *vertexCount). On return the first *vertexCount vertices and
// *triangleCount triangles are the result and remap[v] is v's new index or -1.
// The flags are one-byte booleans. Every material border is held, whatever
// the mesh size. Scratch: one block for the call, the larger of 84 bytes per
// vertex + 52 per candidate edge (56 once the mesh's arrays outgrow 8 MB) and
// 80 per vertex + 48 per triangle: about 120 bytes per triangle of a closed
// mesh at most, about 92 on a welded voxel chunk; from the thread's storage
// when it fits (see Memory above). If the block cannot be had, the mesh comes
// back unchanged with remap[v] = v.
WN_API void SimplifyMesh(float maxError, float regularizerWeight, Vector3* vertices, const uint8_t* vertexLocked,
                         int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount, int32_t* remap,
                         bool exhaustiveOnly, bool debug);

// Writes the mesh to "mesh-<vertexCount>-<triangleCount>.obj" in the current
// directory, replacing any file of that name. `reserved` is never read.
WN_API void WriteMeshObj(const Vector3* vertices, const void* reserved, int32_t vertexCount, const Triangle* triangles,
                         int32_t triangleCount);

// Interop probes: the game's checks that values and arrays cross intact.
WN_API int32_t CountNonZero(const uint8_t* bytes, int32_t count);
WN_API float SumVector3s(const Vector3* vectors, int32_t count);
WN_API void DoubleFloats(float* values, int32_t count);
WN_API float GetTestValue(void);

#ifdef __cplusplus
}
#endif

#endif
