// Material-border edge table: finds edges shared by triangles of different
// material and constrains them in the vertex quadrics.
//
// Memory: the table is one thread_local array of 521 buckets (1,602,596
// bytes) with static storage, zero-filled, no constructor or destructor and
// no heap use per call. On Linux, glibc gives each thread its copy in dynamic
// TLS when the library was loaded with dlopen (as the engine does), allocated
// on the thread's first use; when linked at start-up it sits in every
// thread's static TLS block. Under MinGW, thread_local is emulated: a thread
// pays the 1.6 MB (one heap block) on its first MarkMaterialBorders call, and
// gets it back when it exits; if that block cannot be had, the runtime aborts.
#pragma once

#include <cstdint>

#include "exports.h"
#include "mesh/quadric.h"

namespace worldnative {

struct EdgeEntry {
    int32_t lo;
    int32_t hi;
    int32_t material;  // material of the first triangle on the edge; -1 once two materials met
};

constexpr int32_t kEdgeBucketCapacity = 256;
constexpr int32_t kEdgeBucketCount = 521;  // prime

struct EdgeBucket {
    EdgeEntry entries[kEdgeBucketCapacity];
    int32_t count;

    // Returns the entry for (lo, hi) and sets *found to whether it was there
    // before; returns nullptr (after reporting on stderr) when the edge is new
    // and the bucket is full. A new entry's material is left to the caller.
    EdgeEntry* FindOrAdd(int32_t lo, int32_t hi, bool* found);
};

uint64_t HashInt(int32_t v);
uint64_t HashEdge(int32_t lo, int32_t hi);

// The calling thread's table (for tests).
EdgeBucket* ThreadEdgeTable();

void MarkMaterialBorders(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, int32_t triangleCount);

}  // namespace worldnative
