// Edge-collapse simplifier internals: the export SimplifyMesh (exports.h) runs
// SimplifyMeshWith on ThreadScratch(); tests inject other allocators and
// inspect the candidate walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports.h"
#include "mesh/quadric.h"

namespace worldnative {

// Returns `size` bytes (size >= 1) that std::free releases, or nullptr.
using ScratchAllocator = void* (*)(std::size_t size);

// Where a call's scratch block comes from and goes back to: `take` returns
// `size` bytes (size >= 1) or nullptr, `release` gets the block and the same size.
struct ScratchSource {
    void* (*take)(std::size_t size);
    void (*release)(void* block, std::size_t size);
};

// Bytes of per-thread storage each thread that simplifies keeps from its first
// call to its exit: the budget of the border pass's old thread-local table.
constexpr std::size_t kThreadScratchBytes = 1602596;

// What SimplifyMesh takes its block from: the calling thread's storage when
// the block fits in kThreadScratchBytes, the standard heap otherwise. The
// storage is allocated (zeroed) by the runtime on the thread's first call that
// uses it, and released when the thread exits.
ScratchSource ThreadScratch();

// The scratch block a call on this mesh takes, in bytes, or 0 when the mesh
// needs more than size_t or int32 slots can describe (the call then hands the
// input back). E is CountEdgeCandidates of the mesh.
std::size_t SimplifyScratchBytes(int32_t vertexCount, int32_t triangleCount, int64_t candidateCount);

// How the exhaustive pass finds each collapse. Both give the same result bit
// for bit: Indexed is what SimplifyMesh runs; Scan visits every live
// candidate per collapse and is kept as the readable reference for tests,
// fuzzing and benchmarks.
enum class ExhaustiveSearch { Indexed, Scan };

// How the sampling pass and the refresh evaluate candidates. All give the
// same result bit for bit: Batched is what SimplifyMesh runs (resolve the
// draws first, then evaluate them side by side; on a mesh whose quadrics,
// positions and candidates outgrow the cache, each iteration also asks for
// what the next ones will read, and the exhaustive pass's visits carry each
// candidate's id); BatchedAhead is Batched as on such a mesh whatever the
// mesh's size, for tests; OneByOne evaluates each as it is met and is the
// readable reference.
enum class SamplingEvaluation { Batched, OneByOne, BatchedAhead };

constexpr int kDrawsPerCollapse = 10;

// What the passes work on: the live candidates in slots [0, liveCount), the
// merge table in `remap`, and the last collapse (-1 before the first).
struct Passes {
    Vector3* vertices;
    Quadric* quadrics;
    EdgeCandidate* candidates;
    int32_t* remap;
    int32_t liveCount;
    int32_t lastRemoved;
    int32_t lastSurvivor;
};

// Scratch, per call: V quadrics (80 bytes each), E candidates (12 bytes
// each; a position is computed only for the candidate that collapses), and
// the exhaustive pass's index (4 bytes per vertex, about 28.3 per candidate
// and a cache line), over which the border pass's edge table (48 bytes per
// triangle) lies before the candidates exist. On a closed mesh (V ~ T/2,
// E ~ 1.5 T) that is about 102 bytes per input triangle.
//
// SimplifyMesh with the one scratch block taken from `scratch`. When the
// block cannot be had (take returns nullptr, or the mesh needs more than
// size_t or int32 slots can describe), the call returns with vertices,
// triangles and both counts untouched and remap[v] = v for every vertex, so
// applying remap gives back the input mesh.
void SimplifyMeshWith(ScratchSource scratch, float maxError, float regularizerWeight, Vector3* vertices,
                      const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount,
                      int32_t* remap, bool exhaustiveOnly, bool debug,
                      ExhaustiveSearch search = ExhaustiveSearch::Indexed,
                      SamplingEvaluation sampling = SamplingEvaluation::Batched);
// The same with the block taken from `allocate` and released with std::free.
void SimplifyMeshWith(ScratchAllocator allocate, float maxError, float regularizerWeight, Vector3* vertices,
                      const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount,
                      int32_t* remap, bool exhaustiveOnly, bool debug,
                      ExhaustiveSearch search = ExhaustiveSearch::Indexed,
                      SamplingEvaluation sampling = SamplingEvaluation::Batched);

// One iteration's selection in the sampling pass: up to kDrawsPerCollapse
// draws, slot = output mod liveCount, each degenerate candidate removed as it
// is drawn. Returns the slot of the cheapest evaluated draw (the earliest
// among equals), or -1.
int32_t SelectByDraws(Passes& p, const uint32_t* outputs, bool debug, SamplingEvaluation sampling);

// Sets the first `vertexCount` quadrics: each vertex that a triangle uses
// gets the planes of its triangles through their i0 corners, unweighted and
// not scaled by area, added in triangle order to zero; every other vertex gets
// zero. Marks the used vertices in `remap` (remap[v] = v), which must hold a
// value other than v for every vertex on entry (the simplifier's -1).
void AddFaceQuadrics(const Vector3* vertices, int32_t vertexCount, const Triangle* triangles, int32_t triangleCount,
                     Quadric* quadrics, int32_t* remap);

// The number of candidate edges among the directed edges (i0, i1), (i1, i2),
// (i2, i0) of the triangles: those with a < b and both ends unlocked. Can
// exceed INT32_MAX only for more than 2^30 triangles.
int64_t CountEdgeCandidates(const Triangle* triangles, int32_t triangleCount, const uint8_t* vertexLocked);

// The same walk writing the candidates in order as (keep, drop) = (a, b) into
// `candidates`, which has room for exactly `candidateCount` (the count above)
// and nothing is written past it. With `evaluate` each candidate gets its cost.
void BuildEdgeCandidates(const Triangle* triangles, int32_t triangleCount, const uint8_t* vertexLocked,
                         const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* candidates,
                         int32_t candidateCount, bool evaluate);

// The compaction that ends every call: the vertices kept (remap[v] = v) move
// down in order and remap becomes each input vertex's new index (merge links
// followed, -1 for unused ones); each triangle is renumbered, and one with a
// repeated corner takes the last triangle into its slot. The triangle count
// becomes the number kept; one of zero or less stays as it is. `scratch`
// (`scratchBytes` long, 4-byte aligned) speeds this up when it holds
// CompactScratchBytes(triangleCount); the result is the same either way.
void CompactMesh(Vector3* vertices, int32_t vertexCount, Triangle* triangles, int32_t* triangleCount, int32_t* remap,
                 int32_t* newVertexCount, void* scratch, std::size_t scratchBytes);
std::size_t CompactScratchBytes(int32_t triangleCount);

// The phases of a call, in order. The simplifier's phase benchmark builds its
// own copy of the mesh code with WN_PHASE_TIMES, which times each of them;
// the library has no clock.
enum SimplifierPhase {
    kPhaseSetUp,       // candidate count, block, face quadrics
    kPhaseBorders,     // material borders and the regulariser
    kPhaseCandidates,  // building the candidates
    kPhaseSampling,
    kPhaseRefresh,
    kPhaseIndex,  // building the exhaustive pass's index
    kPhaseExhaustive,
    kPhaseCompaction,  // compaction and the block's release
    kPhaseCount
};
#if defined(WN_PHASE_TIMES)
// The seconds each phase of this thread's last SimplifyMeshWith call took.
extern thread_local double phaseSeconds[kPhaseCount];
#endif

}  // namespace worldnative
