// Edge-collapse simplifier: face quadrics, a sampling pass and an exhaustive
// pass of collapses up to maxError, then in-place compaction with a remap table.
#include "mesh/simplifier.h"

#if defined(__x86_64__) || defined(_M_X64)
#    include <immintrin.h>
#    define WN_QUIET_SSE 1
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>

#include "mesh/debug_dump.h"
#include "mesh/edge_table.h"
#include "mesh/quadric.h"

namespace worldnative {
namespace {

constexpr float kNoCost = 3.4028235e38f;  // largest finite float32
constexpr int kDrawsPerCollapse = 10;

struct Passes {
    Vector3* vertices;
    Quadric* quadrics;
    EdgeCandidate* candidates;
    Vector3* positions;
    int32_t* remap;
    int32_t liveCount;
    int32_t lastRemoved;
    int32_t lastSurvivor;
};

bool IsCandidate(int32_t a, int32_t b, const uint8_t* vertexLocked) {
    return a < b && vertexLocked[a] == 0 && vertexLocked[b] == 0;
}

// V quadrics, then E candidates, then E positions. Fails when the size does
// not fit size_t or the slots do not fit int32.
bool ScratchSize(int32_t vertexCount, int64_t candidateCount, std::size_t* size) {
    if (candidateCount > INT32_MAX) return false;
    const std::size_t v = vertexCount > 0 ? static_cast<std::size_t>(vertexCount) : 0;
    const std::size_t e = static_cast<std::size_t>(candidateCount);
    const std::size_t perVertex = sizeof(Quadric);
    const std::size_t perCandidate = sizeof(EdgeCandidate) + sizeof(Vector3);
    if (v > SIZE_MAX / perVertex) return false;
    const std::size_t quadricBytes = v * perVertex;
    if (e > (SIZE_MAX - quadricBytes) / perCandidate) return false;
    *size = quadricBytes + e * perCandidate;
    if (*size == 0) *size = 1;  // so that nullptr from the allocator always means failure
    return true;
}

// Follows merge links to the live vertex that x ended in.
int32_t Resolve(const int32_t* remap, int32_t x) {
    for (;;) {
        const int32_t m = remap[x];
        if (m == x) return x;
        x = -(m + 2);
    }
}

void Evaluate(Passes& p, int32_t slot) {
    EvaluateCollapse(p.vertices, p.quadrics, p.candidates[slot], p.positions[slot]);
}

// The last live candidate takes the slot.
void RemoveSlot(Passes& p, int32_t slot) {
    const int32_t last = p.liveCount - 1;
    p.candidates[slot] = p.candidates[last];
    p.positions[slot] = p.positions[last];
    p.liveCount = last;
}

void Collapse(Passes& p, int32_t slot) {
    p.liveCount -= 1;
    const int32_t s = p.candidates[slot].keep;
    const int32_t r = p.candidates[slot].drop;
    p.vertices[s] = p.positions[slot];
    p.remap[r] = -s - 2;
    Add(p.quadrics[s], p.quadrics[r]);  // quadric r is never read again
    p.candidates[slot] = p.candidates[p.liveCount];
    p.positions[slot] = p.positions[p.liveCount];
    p.lastRemoved = r;
    p.lastSurvivor = s;
}

// A cost that is not a number, or a maxError that is not, never counts as
// within the bound; for ordinary numbers this is the plain "cost > maxError" stop.
bool EndsPass(int32_t bestIndex, float bestCost, float maxError) {
    return bestIndex == -1 || !(bestCost <= maxError);
}

// Every iteration either collapses (liveCount drops) or ends the pass, and
// each draw's degenerate removal drops liveCount too, so the pass ends.
void SamplingPass(Passes& p, std::mt19937& generator, float maxError, bool debug) {
    while (p.liveCount > 0) {
        int32_t bestIndex = -1;
        float bestCost = kNoCost;
        for (int draw = 0; draw < kDrawsPerCollapse && p.liveCount > 0; ++draw) {
            const uint32_t k = static_cast<uint32_t>(generator()) % static_cast<uint32_t>(p.liveCount);
            if (debug) {
                std::fprintf(stderr, "%u\n", static_cast<unsigned>(k));
                std::fflush(stderr);
            }
            const int32_t slot = static_cast<int32_t>(k);
            EdgeCandidate& c = p.candidates[slot];
            const int32_t keep = Resolve(p.remap, c.keep);
            const int32_t drop = Resolve(p.remap, c.drop);
            if (keep == drop) {
                const int32_t moved = p.liveCount - 1;
                RemoveSlot(p, slot);
                if (bestIndex == moved) bestIndex = slot;
                continue;
            }
            c.keep = keep;
            c.drop = drop;
            Evaluate(p, slot);
            if (bestIndex == -1 || c.cost < bestCost) {
                bestIndex = slot;
                bestCost = c.cost;
            }
        }
        if (EndsPass(bestIndex, bestCost, maxError)) return;
        Collapse(p, bestIndex);
    }
}

void Refresh(Passes& p) {
    int32_t slot = 0;
    while (slot < p.liveCount) {
        EdgeCandidate& c = p.candidates[slot];
        const int32_t keep = Resolve(p.remap, c.keep);
        const int32_t drop = Resolve(p.remap, c.drop);
        if (keep == drop) {
            RemoveSlot(p, slot);
            continue;
        }
        c.keep = keep;
        c.drop = drop;
        Evaluate(p, slot);
        ++slot;
    }
}

// Whether the visit would leave four consecutive slots exactly as they are:
// no index names the last collapse's vertices, keep differs from drop, and no
// cost is below the best so far (a NaN cost never is). Such blocks are most of
// every visit, so they are tested with 128-bit compares over the packed
// records: slots a..d occupy three vectors as (ka da ca kb) (db cb kc dc) (cc kd dd cd).
#if defined(WN_QUIET_SSE)
bool QuietBlock(const EdgeCandidate* c, __m128i removed, __m128i survivor, __m128 best) {
    static_assert(sizeof(EdgeCandidate) == 12, "four candidates fill three vectors");
    const __m128i* in = reinterpret_cast<const __m128i*>(c);
    const __m128i v0 = _mm_loadu_si128(in), v1 = _mm_loadu_si128(in + 1), v2 = _mm_loadu_si128(in + 2);
    auto touches = [&](__m128i v) {
        return _mm_movemask_ps(
            _mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(v, removed), _mm_cmpeq_epi32(v, survivor))));
    };
    auto cheaper = [&](__m128i v) { return _mm_movemask_ps(_mm_cmplt_ps(_mm_castsi128_ps(v), best)); };
    // keep == drop shows in the lane of keep when a vector meets itself shifted one lane.
    auto pairEqual = [](__m128i v) {
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_srli_si128(v, 4))));
    };
    const __m128i straddle = _mm_alignr_epi8(v1, v0, 12);  // (kb db cb kc)
    const int index = (touches(v0) & 0b1011) | (touches(v1) & 0b1101) | (touches(v2) & 0b0110);
    const int cost = (cheaper(v0) & 0b0100) | (cheaper(v1) & 0b0010) | (cheaper(v2) & 0b1001);
    const int same =
        ((pairEqual(v0) | pairEqual(straddle)) & 0b0001) | (pairEqual(v1) & 0b0100) | (pairEqual(v2) & 0b0010);
    return (index | cost | same) == 0;
}
#else
// The same test slot by slot, for processors without the SSE path.
bool QuietBlock(const EdgeCandidate* c, int32_t removed, int32_t survivor, float best) {
    for (int k = 0; k < 4; ++k) {
        const EdgeCandidate& e = c[k];
        if (e.keep == removed || e.keep == survivor || e.drop == removed || e.drop == survivor || e.keep == e.drop ||
            e.cost < best)
            return false;
    }
    return true;
}
#endif

// Each visit step removes a slot or moves on, and each iteration collapses or
// ends the pass. Slots below `slot` were visited, so the best is never the
// slot that a removal moves.
void ExhaustivePass(Passes& p, float maxError) {
    while (p.liveCount > 0) {
        int32_t bestIndex = -1;
        float bestCost = kNoCost;
        int32_t slot = 0;
#if defined(WN_QUIET_SSE)
        const __m128i removed = _mm_set1_epi32(p.lastRemoved), survivor = _mm_set1_epi32(p.lastSurvivor);
#else
        const int32_t removed = p.lastRemoved, survivor = p.lastSurvivor;
#endif
        while (slot < p.liveCount) {
            // Most slots need nothing: skip them four or eight at a time.
#if defined(WN_QUIET_SSE)
            const __m128 best = _mm_set1_ps(bestCost);
#else
            const float best = bestCost;
#endif
            if (p.liveCount - slot >= 8 && QuietBlock(p.candidates + slot, removed, survivor, best) &&
                QuietBlock(p.candidates + slot + 4, removed, survivor, best)) {
                slot += 8;
                continue;
            }
            if (p.liveCount - slot >= 4 && QuietBlock(p.candidates + slot, removed, survivor, best)) {
                slot += 4;
                continue;
            }
            EdgeCandidate& c = p.candidates[slot];
            if (c.keep == p.lastRemoved) {
                c.keep = p.lastSurvivor;
            } else if (c.drop == p.lastRemoved) {
                c.drop = p.lastSurvivor;
            }
            if (c.keep == c.drop) {
                RemoveSlot(p, slot);
                continue;
            }
            if (c.keep == p.lastSurvivor || c.drop == p.lastSurvivor) {
                Evaluate(p, slot);
                if (!(c.cost < maxError)) {
                    RemoveSlot(p, slot);
                    continue;
                }
            }
            if (c.cost < bestCost) {
                bestIndex = slot;
                bestCost = c.cost;
            }
            ++slot;
        }
        if (EndsPass(bestIndex, bestCost, maxError)) return;
        Collapse(p, bestIndex);
    }
}

void Compact(Vector3* vertices, int32_t vertexCount, Triangle* triangles, int32_t* triangleCount, int32_t* remap,
             int32_t* newVertexCount) {
    int32_t n = 0;
    for (int32_t v = 0; v < vertexCount; ++v) {
        if (remap[v] == v) {
            vertices[n] = vertices[v];
            remap[v] = n;
            ++n;
        }
    }
    for (int32_t v = 0; v < vertexCount; ++v) {
        int32_t e = remap[v];
        while (e <= -2) e = remap[-(e + 2)];
        remap[v] = e;
    }
    int32_t count = *triangleCount;
    int32_t t = 0;
    while (t < count) {
        Triangle& tri = triangles[t];
        tri.i0 = remap[tri.i0];
        tri.i1 = remap[tri.i1];
        tri.i2 = remap[tri.i2];
        if (tri.i0 == tri.i1 || tri.i1 == tri.i2 || tri.i2 == tri.i0) {
            triangles[t] = triangles[count - 1];
            --count;
            continue;
        }
        ++t;
    }
    *newVertexCount = n;
    *triangleCount = count;
}

}  // namespace

void AddFaceQuadrics(const Vector3* vertices, const Triangle* triangles, int32_t triangleCount, Quadric* quadrics) {
    for (int32_t t = 0; t < triangleCount; ++t) {
        const Triangle& tri = triangles[t];
        const Vector3& p0 = vertices[tri.i0];
        Vector3 n;
        TriangleNormal(p0, vertices[tri.i1], vertices[tri.i2], n);
        // Weight 1: the plane's fields are added as they are, not scaled by area.
        const Quadric plane = PlaneQuadric(n, p0);
        for (const int32_t corner : {tri.i0, tri.i1, tri.i2}) Add(quadrics[corner], plane);
    }
}

int64_t CountEdgeCandidates(const Triangle* triangles, int32_t triangleCount, const uint8_t* vertexLocked,
                            int32_t* remap) {
    int64_t count = 0;
    for (int32_t t = 0; t < triangleCount; ++t) {
        const int32_t corners[3] = {triangles[t].i0, triangles[t].i1, triangles[t].i2};
        for (int j = 0; j < 3; ++j) {
            const int32_t a = corners[j];
            const int32_t b = corners[(j + 1) % 3];
            remap[a] = a;
            if (IsCandidate(a, b, vertexLocked)) ++count;
        }
    }
    return count;
}

void BuildEdgeCandidates(const Triangle* triangles, int32_t triangleCount, const uint8_t* vertexLocked,
                         const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* candidates,
                         Vector3* positions) {
    int32_t slot = 0;
    for (int32_t t = 0; t < triangleCount; ++t) {
        const int32_t corners[3] = {triangles[t].i0, triangles[t].i1, triangles[t].i2};
        for (int j = 0; j < 3; ++j) {
            const int32_t a = corners[j];
            const int32_t b = corners[(j + 1) % 3];
            if (!IsCandidate(a, b, vertexLocked)) continue;
            candidates[slot].keep = a;
            candidates[slot].drop = b;
            if (positions != nullptr) EvaluateCollapse(vertices, quadrics, candidates[slot], positions[slot]);
            ++slot;
        }
    }
}

void SimplifyMeshWith(ScratchAllocator allocate, float maxError, float regularizerWeight, Vector3* vertices,
                      const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount,
                      int32_t* remap, bool exhaustiveOnly, bool debug, ExhaustiveSearch search) {
    (void)search;
    std::mt19937 generator(0u);
    if (debug) {
        const SimplifyRequest request = {maxError, regularizerWeight, vertices,      vertexLocked, triangles,
                                         remap,    *vertexCount,      *triangleCount};
        WriteDebugDump(request, "debugOutputFromUnity.bin");
    }
    const int32_t V = *vertexCount;
    const int32_t T = *triangleCount;
    if (V > 0) std::memset(remap, 0xFF, static_cast<std::size_t>(V) * sizeof(int32_t));
    const int64_t E = CountEdgeCandidates(triangles, T, vertexLocked, remap);

    std::size_t blockSize = 0;
    void* block = ScratchSize(V, E, &blockSize) ? allocate(blockSize) : nullptr;
    if (block == nullptr) {
        // Nothing else has changed yet; an identity remap hands the input back.
        for (int32_t v = 0; v < V; ++v) remap[v] = v;
        return;
    }
    const std::size_t quadricCount = V > 0 ? static_cast<std::size_t>(V) : 0;
    Quadric* quadrics = static_cast<Quadric*>(block);
    EdgeCandidate* candidates = reinterpret_cast<EdgeCandidate*>(quadrics + quadricCount);
    Vector3* positions = reinterpret_cast<Vector3*>(candidates + E);
    if (quadricCount > 0) std::memset(quadrics, 0, quadricCount * sizeof(Quadric));

    AddFaceQuadrics(vertices, triangles, T, quadrics);
    MarkMaterialBorders(vertices, quadrics, triangles, T);
    if (regularizerWeight > 0) AddAxisRegularizer(regularizerWeight, vertices, V, quadrics);
    BuildEdgeCandidates(triangles, T, vertexLocked, vertices, quadrics, candidates,
                        exhaustiveOnly ? positions : nullptr);

    Passes passes = {vertices, quadrics, candidates, positions, remap, static_cast<int32_t>(E), -1, -1};
    if (!exhaustiveOnly) {
        SamplingPass(passes, generator, maxError, debug);
        Refresh(passes);
    }
    ExhaustivePass(passes, maxError);

    Compact(vertices, V, triangles, triangleCount, remap, vertexCount);
    std::free(block);
}

}  // namespace worldnative

extern "C" WN_API void SimplifyMesh(float maxError, float regularizerWeight, Vector3* vertices,
                                    const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles,
                                    int32_t* triangleCount, int32_t* remap, bool exhaustiveOnly, bool debug) {
    worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, maxError, regularizerWeight,
                                  vertices, vertexLocked, vertexCount, triangles, triangleCount, remap, exhaustiveOnly,
                                  debug);
}
