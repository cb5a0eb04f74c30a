// Material-border edge table: finds edges shared by triangles of different
// material and constrains them in the vertex quadrics.
//
// Memory: the table lives in the caller's memory (the simplifier's scratch
// block), EdgeTableCapacity(triangleCount) entries of 12 bytes, i.e. 48 bytes
// per triangle. It has room for every edge of the mesh, so every border is
// constrained whatever the mesh size; nothing is kept between calls and no
// thread carries a table of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports.h"
#include "mesh/quadric.h"

namespace worldnative {

struct EdgeEntry {
    int32_t lo;  // -1 marks a free slot: vertex indices are never negative
    int32_t hi;
    int32_t material;  // material of the first triangle on the edge; -1 once two materials met
};

// Open addressing with linear probing. A mesh has at most three distinct
// edges per triangle and the table holds four slots per triangle, so it is at
// most three quarters full and a lookup always ends.
struct EdgeTable {
    EdgeEntry* entries;
    uint64_t capacity;

    // Returns the entry for (lo, hi) and sets *found to whether it was there
    // before. A new entry's material is left to the caller.
    EdgeEntry* FindOrAdd(int32_t lo, int32_t hi, bool* found);
    // The same, probing from `home`, which must be the edge's home slot.
    EdgeEntry* FindOrAddFrom(uint64_t home, int32_t lo, int32_t hi, bool* found);
};

// Entries MarkMaterialBorders needs for `triangleCount` triangles (at least 1).
uint64_t EdgeTableCapacity(int32_t triangleCount);

uint64_t HashInt(int32_t v);
uint64_t HashEdge(int32_t lo, int32_t hi);

// `storage` holds EdgeTableCapacity(triangleCount) entries; their contents on
// entry do not matter. Constraints are added in triangle order, each edge's in
// the order (i0, i1), (i1, i2), (i2, i0).
void MarkMaterialBorders(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, int32_t triangleCount,
                         EdgeEntry* storage);

// Bytes the vertex-filtered border pass below needs: a mark per vertex, then
// a table no larger than MarkMaterialBorders' own.
uint64_t BorderScratchBytes(int32_t vertexCount, int32_t triangleCount);

// MarkMaterialBorders with the same constraints in the same order, looking up
// only edges whose ends both meet two materials. `storage` holds
// BorderScratchBytes(vertexCount, triangleCount) bytes, 8-byte aligned; every
// corner index is below vertexCount.
void MarkMaterialBorders(const Vector3* vertices, int32_t vertexCount, Quadric* quadrics, const Triangle* triangles,
                         int32_t triangleCount, void* storage);

}  // namespace worldnative
