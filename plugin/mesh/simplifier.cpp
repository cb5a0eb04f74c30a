// Edge-collapse simplifier: face quadrics, a sampling pass and an exhaustive
// pass of collapses up to maxError, then in-place compaction with a remap table.
#include "mesh/simplifier.h"

#if defined(__SSE4_1__) || defined(__AVX__)
#    include <immintrin.h>
#    define WN_QUIET_BLOCKS 1
#endif

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#if defined(__linux__)
#    include <sys/mman.h>
#endif

#include "mesh/debug_dump.h"
#include "mesh/edge_table.h"
#include "mesh/quadric.h"
#include "mesh/twister.h"

#if defined(WN_PHASE_TIMES)
#    include <ctime>
#    if __has_include(<valgrind/callgrind.h>)
#        include <valgrind/callgrind.h>
#    endif
#endif

namespace worldnative {

#if defined(WN_PHASE_TIMES)
thread_local double phaseSeconds[kPhaseCount];
#endif

namespace {

#if defined(WN_PHASE_TIMES)
thread_local double phaseStart;

double PhaseClockNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

void StartPhases() {
#if defined(WN_PHASE_TIMES)
    for (double& seconds : phaseSeconds) seconds = 0;
    phaseStart = PhaseClockNow();
#    if defined(CALLGRIND_ZERO_STATS)
    CALLGRIND_ZERO_STATS;
#    endif
#endif
}

// The time since the last mark goes to `phase`. Under callgrind each phase
// also ends a dump of its own counts (cache misses with --cache-sim=yes).
void EndPhase([[maybe_unused]] int phase) {
#if defined(WN_PHASE_TIMES)
    const double now = PhaseClockNow();
    phaseSeconds[phase] = now - phaseStart;
    phaseStart = now;
#    if defined(CALLGRIND_DUMP_STATS_AT)
    static const char* const kNames[kPhaseCount] = {"set-up",  "borders", "candidates", "sampling",
                                                    "refresh", "index",   "exhaustive", "compaction"};
    CALLGRIND_DUMP_STATS_AT(kNames[phase]);
#    endif
#endif
}

constexpr float kNoCost = 3.4028235e38f;  // largest finite float32

bool IsCandidate(int32_t a, int32_t b, const uint8_t* vertexLocked) {
    return a < b && vertexLocked[a] == 0 && vertexLocked[b] == 0;
}

uint64_t CollapseIndexBytes(uint64_t vertexCount, uint64_t candidateCount, bool wideVisits);
bool SamplingLooksAhead(int32_t vertexCount, int64_t candidateCount, SamplingEvaluation sampling);

// The scratch block: V quadrics, then E candidates, then the exhaustive
// pass's index (sized here for all E; it is built right after the candidates
// still live then). The border pass runs before any candidate exists, so its
// edge table lies over the candidates and index.
struct ScratchLayout {
    std::size_t candidates;
    std::size_t size;
};

std::size_t AlignUp(std::size_t offset) {
    return (offset + 7) & ~static_cast<std::size_t>(7);
}

// Fails when the size does not fit size_t or the slots do not fit int32.
bool PlanScratch(int32_t vertexCount, int32_t triangleCount, int64_t candidateCount, bool wideVisits,
                 ScratchLayout* layout) {
    if (candidateCount > INT32_MAX / 2) return false;  // link nodes are numbered 2 * slot + end
    const uint64_t v = vertexCount > 0 ? static_cast<uint64_t>(vertexCount) : 0;
    const uint64_t e = static_cast<uint64_t>(candidateCount);
    // All terms are below 2^31 times a small constant, so 64-bit sums cannot wrap.
    const uint64_t candidates = v * sizeof(Quadric);
    const uint64_t index = AlignUp(candidates + e * sizeof(EdgeCandidate));
    const uint64_t indexEnd = index + CollapseIndexBytes(v, e, wideVisits);
    const uint64_t tableEnd = candidates + EdgeTableCapacity(triangleCount) * sizeof(EdgeEntry);
    const uint64_t size = indexEnd > tableEnd ? indexEnd : tableEnd;
    if (size > SIZE_MAX) return false;
    *layout = {static_cast<std::size_t>(candidates), static_cast<std::size_t>(size)};
    return true;
}

// A large block is touched all over, page by page, and each first touch of a
// small page is a fault. Where the system offers it, ask for large pages.
void AskForLargePages(void* block, std::size_t size) {
#if defined(__linux__)
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    if (size < 2 * kLargePage) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // a hint: failure is fine
#else
    (void)block;
    (void)size;
#endif
}

// Follows merge links to the live vertex that x ended in. Whether x was
// merged is a coin toss late in a pass, so the first link is taken without a
// branch (a live x leads to itself); a second link is rare.
int32_t Resolve(const int32_t* remap, int32_t x) {
    const int32_t m = remap[x];
    x = m == x ? x : -(m + 2);
    for (;;) {
        const int32_t n = remap[x];
        if (n == x) return x;
        x = -(n + 2);
    }
}

// Resolve as far as two links, without a branch: where x most likely ended,
// for guesses that need not be right.
int32_t LikelyResolved(const int32_t* remap, int32_t x) {
    for (int link = 0; link < 2; ++link) {
        const int32_t m = remap[x];
        x = m == x ? x : -(m + 2);
    }
    return x;
}

void Evaluate(Passes& p, int32_t slot) {
    EvaluateCollapseCost(p.vertices, p.quadrics, p.candidates[slot]);
}

// The last live candidate takes the slot.
void RemoveSlot(Passes& p, int32_t slot) {
    const int32_t last = p.liveCount - 1;
    p.candidates[slot] = p.candidates[last];
    p.liveCount = last;
}

// Merges the candidate's drop into its keep. Its cost is current: its
// quadrics and vertices are those it was last evaluated with, so evaluating it
// again gives the position that evaluation computed.
void Merge(Passes& p, EdgeCandidate chosen) {
    const int32_t s = chosen.keep;
    const int32_t r = chosen.drop;
    Vector3 position;
    EvaluateCollapse(p.vertices, p.quadrics, chosen, position);
    p.vertices[s] = position;
    p.remap[r] = -s - 2;
    Add(p.quadrics[s], p.quadrics[r]);  // quadric r is never read again
    p.lastRemoved = r;
    p.lastSurvivor = s;
}

// The collapse removes the candidate's slot as a removal does.
void Collapse(Passes& p, int32_t slot) {
    Merge(p, p.candidates[slot]);
    RemoveSlot(p, slot);
}

// A cost that is not a number, or a maxError that is not, never counts as
// within the bound; for ordinary numbers this is the plain "cost > maxError" stop.
bool EndsPass(int32_t bestIndex, float bestCost, float maxError) {
    return bestIndex == -1 || !(bestCost <= maxError);
}

// x % d for 32-bit x and d > 0 with two multiplications instead of a
// division: exact for every such x and d (Lemire's fastmod).
struct Modulus {
    uint64_t magic;
    uint32_t divisor;
    explicit Modulus(uint32_t d) : magic(~0ull / d + 1), divisor(d) {}
    uint32_t Of(uint32_t x) const {
        const uint64_t low = magic * x;
#if defined(__wasm__)
        // The high half of low * divisor from two 32 x 32-bit products, where
        // a 128-bit product is a library call: exact, since the sum cannot carry
        // out of 64 bits and the low product's low half cannot reach bit 64.
        const uint64_t high = (low >> 32) * divisor + (((low & 0xFFFFFFFFu) * divisor) >> 32);
        return static_cast<uint32_t>(high >> 32);
#else
        return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * divisor) >> 64);
#endif
    }
};

void Prefetch(const void* address) {
    __builtin_prefetch(address);
}

// Both cache lines of a vertex's 80-byte quadric.
void PrefetchQuadric(const Quadric* quadrics, int32_t vertex) {
    Prefetch(&quadrics[vertex]);
    Prefetch(reinterpret_cast<const char*>(&quadrics[vertex]) + 64);
}

// One sampling iteration's draws made, the evaluation of the batched ones to come.
struct Draws {
    int32_t bestIndex = -1;
    float bestCost = kNoCost;
    // Batched: the draws' slots, in draw order, still to be evaluated.
    int32_t slots[kDrawsPerCollapse];
    int32_t pending = 0;
};

// The draws of SelectByDraws up to the evaluation of the batched ones.
[[gnu::always_inline]] inline void MakeDraws(Passes& p, const uint32_t* outputs, bool debug,
                                             SamplingEvaluation sampling, Draws& d) {
    Modulus live(static_cast<uint32_t>(p.liveCount));
    for (int draw = 0; draw < kDrawsPerCollapse && p.liveCount > 0; ++draw) {
        if (live.divisor != static_cast<uint32_t>(p.liveCount)) live = Modulus(static_cast<uint32_t>(p.liveCount));
        const uint32_t k = live.Of(outputs[draw]);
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
            if (d.bestIndex == moved) d.bestIndex = slot;
            for (int32_t i = 0; i < d.pending; ++i) {
                if (d.slots[i] == moved) d.slots[i] = slot;
            }
            continue;
        }
        c.keep = keep;
        c.drop = drop;
        if (sampling != SamplingEvaluation::OneByOne) {
            d.slots[d.pending++] = slot;
            continue;
        }
        Evaluate(p, slot);
        if (d.bestIndex == -1 || c.cost < d.bestCost) {
            d.bestIndex = slot;
            d.bestCost = c.cost;
        }
    }
}

// Nothing the draws change is read by an evaluation, so evaluating the
// batched draws after the last one gives each its scalar cost; the choice then
// runs in draw order as it would have draw by draw.
[[gnu::always_inline]] inline int32_t PickDrawn(Passes& p, Draws& d) {
    if (d.pending == 0) return d.bestIndex;
    EdgeCandidate* batch[kDrawsPerCollapse];
    for (int32_t i = 0; i < d.pending; ++i) batch[i] = &p.candidates[d.slots[i]];
    EvaluateCollapseCosts(p.vertices, p.quadrics, batch, d.pending);
    for (int32_t i = 0; i < d.pending; ++i) {
        const float cost = p.candidates[d.slots[i]].cost;
        if (d.bestIndex == -1 || cost < d.bestCost) {
            d.bestIndex = d.slots[i];
            d.bestCost = cost;
        }
    }
    return d.bestIndex;
}

}  // namespace

int32_t SelectByDraws(Passes& p, const uint32_t* outputs, bool debug, SamplingEvaluation sampling) {
    Draws d;
    MakeDraws(p, outputs, debug, sampling, d);
    return PickDrawn(p, d);
}

namespace {

// The memory an iteration's draws will read, asked for in three stages, each
// reading what the one before brought in: the slots, then the merge-table
// entries they name, then (as a dry run of the draws) the quadrics and
// positions of the vertices those resolve to. Every stage reads only slots
// below the live count it is given, which is never above the actual one.
//
// The stages are inlined by force: GCC takes a function that only asks for
// memory as free of side effects, and drops a call whose result goes unused,
// which is what became of the sampling pass's earlier look-ahead.
[[gnu::always_inline]] inline void PrefetchSlots(const Passes& p, const uint32_t* outputs, int32_t liveCount) {
    if (liveCount <= 0) return;
    const Modulus live(static_cast<uint32_t>(liveCount));
    for (int i = 0; i < kDrawsPerCollapse; ++i) Prefetch(&p.candidates[live.Of(outputs[i])]);
}

[[gnu::always_inline]] inline void PrefetchLinks(const Passes& p, const uint32_t* outputs, int32_t liveCount) {
    if (liveCount <= 0) return;
    const Modulus live(static_cast<uint32_t>(liveCount));
    for (int i = 0; i < kDrawsPerCollapse; ++i) {
        const EdgeCandidate& c = p.candidates[live.Of(outputs[i])];
        Prefetch(&p.remap[c.keep]);
        Prefetch(&p.remap[c.drop]);
    }
}

// Runs the draws of an iteration that starts with `liveCount` live slots
// without changing anything, and asks for what each evaluation will read.
// A draw that resolves to one vertex will be removed, and the draws after
// it see one slot less. Returns the live count the iteration after starts
// with, if this one collapses.
[[gnu::always_inline]] inline int32_t DryRunDraws(const Passes& p, const uint32_t* outputs, int32_t liveCount) {
    if (liveCount <= 0) return liveCount;
    Modulus live(static_cast<uint32_t>(liveCount));
    for (int i = 0; i < kDrawsPerCollapse && liveCount > 0; ++i) {
        if (live.divisor != static_cast<uint32_t>(liveCount)) live = Modulus(static_cast<uint32_t>(liveCount));
        const EdgeCandidate& c = p.candidates[live.Of(outputs[i])];
        const int32_t keep = LikelyResolved(p.remap, c.keep), drop = LikelyResolved(p.remap, c.drop);
        if (keep == drop) {
            --liveCount;
            continue;
        }
        PrefetchQuadric(p.quadrics, keep);
        PrefetchQuadric(p.quadrics, drop);
        Prefetch(&p.vertices[keep]);  // read where the collapse takes the midpoint
        Prefetch(&p.vertices[drop]);
    }
    return liveCount - 1;
}

// Every iteration either collapses (liveCount drops) or ends the pass, and
// each draw's degenerate removal drops liveCount too, so the pass ends.
//
// Each draw's slot, merge links and quadrics are scattered over arrays that
// may be far larger than the cache, and a draw waits for each in turn. So
// generator outputs are taken three iterations ahead (outputs left over when
// the pass ends are never used), and with `lookAhead`, while an iteration
// evaluates its draws, the memory of the next three is asked for: the next
// one's exactly, by a dry run on the live count it will start with, the two
// after on the counts that dry run foresees (the last of them also one slot
// shorter). The draws themselves then run exactly in order on the actual
// live count.
void SamplingPass(Passes& p, Twister& generator, float maxError, bool debug, SamplingEvaluation sampling,
                  bool lookAhead) {
    constexpr int kAhead = 4;  // iterations whose outputs are held: this one and three more
    uint32_t outputs[kAhead][kDrawsPerCollapse];
    for (auto& iteration : outputs) {
        for (uint32_t& output : iteration) output = generator();
    }
    if (lookAhead) {
        const int32_t second = DryRunDraws(p, outputs[0], p.liveCount);
        PrefetchSlots(p, outputs[1], second);
        PrefetchSlots(p, outputs[2], second - 1);
        PrefetchLinks(p, outputs[1], second);
    }
    for (int current = 0; p.liveCount > 0; current = (current + 1) % kAhead) {
        Draws d;
        MakeDraws(p, outputs[current], debug, sampling, d);
        if (lookAhead) {
            // The next iteration starts with one slot less than there are now, if this one collapses.
            const int32_t afterNext = DryRunDraws(p, outputs[(current + 1) % kAhead], p.liveCount - 1);
            PrefetchLinks(p, outputs[(current + 2) % kAhead], afterNext);
            // The one after that has its slots asked for as they fall with and
            // without a degenerate draw in the iteration before it.
            PrefetchSlots(p, outputs[(current + 3) % kAhead], afterNext - 1);
            PrefetchSlots(p, outputs[(current + 3) % kAhead], afterNext - 2);
        }
        const int32_t bestIndex = PickDrawn(p, d);
        const float bestCost = bestIndex == -1 ? kNoCost : p.candidates[bestIndex].cost;
        if (EndsPass(bestIndex, bestCost, maxError)) return;
        Collapse(p, bestIndex);
        for (uint32_t& output : outputs[current]) output = generator();
    }
}

// Whether the sampling pass and the refresh ask for memory ahead: where a
// call's quadrics, positions, merge links and candidates fit in the cache,
// asking costs more than it saves (a tenth of the pass at 100k triangles),
// and once they are twice that it halves the pass.
bool SamplingLooksAhead(int32_t vertexCount, int64_t candidateCount, SamplingEvaluation sampling) {
    constexpr uint64_t kCacheBytes = uint64_t{8} << 20;
    const uint64_t v = vertexCount > 0 ? static_cast<uint64_t>(vertexCount) : 0;
    const uint64_t bytes = v * (sizeof(Quadric) + sizeof(Vector3) + sizeof(int32_t)) +
                           static_cast<uint64_t>(candidateCount) * sizeof(EdgeCandidate);
    return sampling == SamplingEvaluation::BatchedAhead || bytes > kCacheBytes;
}

// Evaluation never changes which slots are removed, so the evaluations can
// wait and go in batches: a removal moves the last slot down into the one
// being visited, never into a slot already visited.
//
// The slots come in order, but what they name is scattered. With
// `lookAhead` (where the arrays outgrow the cache) the merge links of the
// slot 2 kAhead on are asked for, and the quadrics of the vertices the slot
// kAhead on most likely resolves to, whose links have arrived by then;
// otherwise, where that costs more than it saves, the links and quadrics of
// the vertices the slot kNear on names.
template <bool lookAhead>
void Refresh(Passes& p, SamplingEvaluation sampling) {
    constexpr int32_t kAhead = 16, kNear = 8;
    constexpr int32_t kBatch = 8;
    EdgeCandidate* pending[kBatch];
    int32_t count = 0;
    int32_t slot = 0;
    while (slot < p.liveCount) {
        if constexpr (!lookAhead) {
            if (slot + kNear < p.liveCount) {
                const EdgeCandidate& near = p.candidates[slot + kNear];
                Prefetch(&p.remap[near.keep]);
                Prefetch(&p.remap[near.drop]);
                PrefetchQuadric(p.quadrics, near.keep);
                PrefetchQuadric(p.quadrics, near.drop);
            }
        } else {
            if (slot + 2 * kAhead < p.liveCount) {
                const EdgeCandidate& far = p.candidates[slot + 2 * kAhead];
                Prefetch(&p.remap[far.keep]);
                Prefetch(&p.remap[far.drop]);
            }
            if (slot + kAhead < p.liveCount) {
                const EdgeCandidate& near = p.candidates[slot + kAhead];
                PrefetchQuadric(p.quadrics, LikelyResolved(p.remap, near.keep));
                PrefetchQuadric(p.quadrics, LikelyResolved(p.remap, near.drop));
            }
        }
        EdgeCandidate& c = p.candidates[slot];
        const int32_t keep = Resolve(p.remap, c.keep);
        const int32_t drop = Resolve(p.remap, c.drop);
        if (keep == drop) {
            RemoveSlot(p, slot);
            continue;
        }
        c.keep = keep;
        c.drop = drop;
        if (sampling == SamplingEvaluation::OneByOne) {
            Evaluate(p, slot);
        } else {
            pending[count++] = &c;
            if (count == kBatch) {
                EvaluateCollapseCosts(p.vertices, p.quadrics, pending, count);
                count = 0;
            }
        }
        ++slot;
    }
    EvaluateCollapseCosts(p.vertices, p.quadrics, pending, count);
}

// Whether the visit would leave four consecutive slots exactly as they are:
// no index names the last collapse's vertices, keep differs from drop, and no
// cost is below the best so far (a NaN cost never is). Such blocks are most of
// every visit, so they are tested with 128-bit compares over the packed
// records: slots a..d occupy three vectors as (ka da ca kb) (db cb kc dc) (cc kd dd cd).
#if WN_QUIET_BLOCKS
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
#endif

// The exhaustive pass as a plain visit of every live slot per collapse: the
// readable statement of what IndexedExhaustivePass computes.
// Each visit step removes a slot or moves on, and each iteration collapses or
// ends the pass. Slots below `slot` were visited, so the best is never the
// slot that a removal moves.
void ScanExhaustivePass(Passes& p, float maxError) {
    while (p.liveCount > 0) {
        int32_t bestIndex = -1;
        float bestCost = kNoCost;
        int32_t slot = 0;
#if WN_QUIET_BLOCKS
        const __m128i removed = _mm_set1_epi32(p.lastRemoved), survivor = _mm_set1_epi32(p.lastSurvivor);
#endif
        while (slot < p.liveCount) {
#if WN_QUIET_BLOCKS
            // Most slots need nothing: skip them four or eight at a time.
            const __m128 best = _mm_set1_ps(bestCost);
            if (p.liveCount - slot >= 8 && QuietBlock(p.candidates + slot, removed, survivor, best) &&
                QuietBlock(p.candidates + slot + 4, removed, survivor, best)) {
                slot += 8;
                continue;
            }
            if (p.liveCount - slot >= 4 && QuietBlock(p.candidates + slot, removed, survivor, best)) {
                slot += 4;
                continue;
            }
#endif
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

// Exhaustive-pass index. The scan of the readable version visits every live
// slot per collapse; only the slots naming the last collapse's vertices ever
// change, and the winner is the cheapest slot, the lowest among equals.
//
// When the pass starts, each live candidate takes its slot as a fixed id and
// its record stays at candidates[id] from then on. The live range becomes a
// permutation (idOf, slotOf): a removal that moves the last slot down moves
// two numbers, where moving the record would also move every list entry and
// tree entry naming it. Each vertex lists the ids that name it, singly linked
// (node 2 * id for keep, 2 * id + 1 for drop). A removed id's nodes stay in
// their lists until a walk of the list drops them. A 16-way min tree over the
// slots' cost keys gives the winner: a group of 16 keys is one cache line, so
// an update reads a line per level and few levels change.
constexpr int kFan = 16;
constexpr int kMaxLevels = 9;  // 16^8 leaves exceed any slot count

struct CollapseIndex {
    uint32_t* keys;                      // the tree's levels, leaves (one key per slot) first
    std::size_t levelStart[kMaxLevels];  // each level's first entry in keys
    int32_t levels;
    int32_t* head;     // V entries: first node naming the vertex, or -1
    int32_t* next;     // 2n nodes
    int32_t* idOf;     // n slots
    int32_t* slotOf;   // n ids: the id's slot, or -1 once it is removed
    // n entries, one for each slot to bring up to date after a collapse:
    // slot << 32 | id (int64_t) where the arrays outgrow the cache, so that
    // the id comes from the list walk instead of a miss in idOf; the slot
    // alone (int32_t) elsewhere, which keeps a chunk's block within the
    // thread's storage.
    void* touched;
};

constexpr uint32_t kNeverWins = 0xFFFFFFFFu;  // also the key of dead slots and padding

// Each level is rounded up to whole groups so that a group is always read
// whole; the top level is a single entry. Returns the entries of all levels.
std::size_t PlanTree(int32_t slotCount, std::size_t* levelStart, int32_t* levels) {
    std::size_t count = slotCount > 0 ? static_cast<std::size_t>(slotCount) : 1;
    std::size_t at = 0;
    int32_t level = 0;
    for (;;) {
        levelStart[level++] = at;
        at += (count + kFan - 1) / kFan * kFan;
        if (count == 1) break;
        count = (count + kFan - 1) / kFan;
    }
    *levels = level;
    return at;
}

// Bytes of the exhaustive pass's index: the tree (aligned to a cache line
// within the block), V heads, and per slot 2 nodes, idOf, slotOf and a
// touched entry of one int, or two with `wideVisits`.
uint64_t CollapseIndexBytes(uint64_t vertexCount, uint64_t candidateCount, bool wideVisits) {
    std::size_t levelStart[kMaxLevels];
    int32_t levels = 0;
    const uint64_t tree = PlanTree(static_cast<int32_t>(candidateCount), levelStart, &levels);
    return 64 + sizeof(uint32_t) * tree + sizeof(int32_t) * (vertexCount + (wideVisits ? 6 : 5) * candidateCount);
}

CollapseIndex PlaceCollapseIndex(void* at, int32_t vertexCount, int32_t slotCount, bool wideVisits) {
    CollapseIndex index;
    const std::size_t tree = PlanTree(slotCount, index.levelStart, &index.levels);
    const uintptr_t line = (reinterpret_cast<uintptr_t>(at) + 63) & ~static_cast<uintptr_t>(63);
    index.keys = reinterpret_cast<uint32_t*>(line);
    const std::size_t v = vertexCount > 0 ? static_cast<std::size_t>(vertexCount) : 0;
    const std::size_t n = static_cast<std::size_t>(slotCount);
    // Each level is whole groups of 16 keys, so touched stays 8-byte aligned.
    index.touched = index.keys + tree;
    index.head = reinterpret_cast<int32_t*>(static_cast<char*>(index.touched) +
                                            n * (wideVisits ? sizeof(int64_t) : sizeof(int32_t)));
    index.next = index.head + v;
    index.idOf = index.next + 2 * n;
    index.slotOf = index.idOf + n;
    return index;
}

// Orders costs as float `<` does, equal costs (+0 and -0 too) sharing a key;
// costs that can never win (NaN, not below kNoCost) get the largest key.
uint32_t CostKey(float cost) {
    if (!(cost < kNoCost)) return kNeverWins;
    const uint32_t bits = std::bit_cast<uint32_t>(cost == 0.0f ? 0.0f : cost);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The least of a group's 16 keys with the one at `lane` taken as `value`.
// The new value goes in in registers: a wide load of a key just stored would
// wait for the store to complete.
uint32_t GroupMin(const uint32_t* group, int32_t lane, uint32_t value) {
#if defined(__SSE4_1__)
    const __m128i* v = reinterpret_cast<const __m128i*>(group);
    const __m128i at = _mm_set1_epi32(lane), with = _mm_set1_epi32(static_cast<int>(value));
    auto quarter = [&](int i) {
        const __m128i lanes = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(4 * i));
        return _mm_blendv_epi8(_mm_load_si128(v + i), with, _mm_cmpeq_epi32(lanes, at));
    };
    __m128i m = _mm_min_epu32(_mm_min_epu32(quarter(0), quarter(1)), _mm_min_epu32(quarter(2), quarter(3)));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
#else
    uint32_t m = value;
    for (int32_t j = 0; j < kFan; ++j) m = j != lane && group[j] < m ? group[j] : m;
    return m;
#endif
}

// The first entry of the group equal to key; the group holds it.
int32_t FirstEqual(const uint32_t* group, uint32_t key) {
#if defined(__SSE4_1__)
    const __m128i* v = reinterpret_cast<const __m128i*>(group);
    const __m128i k = _mm_set1_epi32(static_cast<int>(key));
    const __m128i low =
        _mm_packs_epi32(_mm_cmpeq_epi32(_mm_load_si128(v), k), _mm_cmpeq_epi32(_mm_load_si128(v + 1), k));
    const __m128i high =
        _mm_packs_epi32(_mm_cmpeq_epi32(_mm_load_si128(v + 2), k), _mm_cmpeq_epi32(_mm_load_si128(v + 3), k));
    return std::countr_zero(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))));
#else
    int32_t j = 0;
    while (group[j] != key) ++j;
    return j;
#endif
}

// Sets a slot's key and brings the levels above up to date; stops at the
// first parent that keeps its value, since nothing above it changed then.
void SetKey(CollapseIndex& index, int32_t slot, uint32_t key) {
    uint32_t* keys = index.keys;
    std::size_t at = static_cast<std::size_t>(slot);
    if (keys[at] == key) return;
    uint32_t value = key;
    for (int32_t level = 1; level < index.levels; ++level) {
        uint32_t* below = keys + index.levelStart[level - 1];
        const std::size_t group = at / kFan;
        const uint32_t least = GroupMin(below + group * kFan, static_cast<int32_t>(at % kFan), value);
        below[at] = value;
        if (keys[index.levelStart[level] + group] == least) return;
        at = group;
        value = least;
    }
    keys[index.levelStart[index.levels - 1] + at] = value;
}

// The cheapest live slot, the lowest among equal keys, or -1 when no
// candidate can win: from the top, the first child holding the least key.
int32_t Winner(const Passes& p, const CollapseIndex& index) {
    if (p.liveCount <= 0) return -1;
    const uint32_t least = index.keys[index.levelStart[index.levels - 1]];
    if (least == kNeverWins) return -1;
    std::size_t at = 0;
    for (int32_t level = index.levels - 1; level >= 1; --level) {
        at = at * kFan +
             static_cast<std::size_t>(FirstEqual(index.keys + index.levelStart[level - 1] + at * kFan, least));
    }
    return static_cast<int32_t>(at);
}

// The ids of BuildCollapseIndex grouped by keep vertex, the records moved to them.
void GroupIdsByVertex(Passes& p, CollapseIndex& index, int32_t vertexCount) {
    const int32_t n = p.liveCount;
    int32_t* firstId = index.head;  // per vertex: where its ids start, then the next one to hand out
    for (int32_t v = 0; v < vertexCount; ++v) firstId[v] = 0;
    for (int32_t slot = 0; slot < n; ++slot) ++firstId[p.candidates[slot].keep];
    int32_t sum = 0;
    for (int32_t v = 0; v < vertexCount; ++v) {
        const int32_t count = firstId[v];
        firstId[v] = sum;
        sum += count;
    }
    static_assert(sizeof(EdgeCandidate) == 3 * sizeof(int32_t), "a record fills two links and an idOf entry");
    EdgeCandidate* byId = reinterpret_cast<EdgeCandidate*>(index.next);  // links and idOf, back to back
    int32_t* idOfSlot = static_cast<int32_t*>(index.touched);  // idOf's entries wait here meanwhile
    for (int32_t slot = 0; slot < n; ++slot) {
        const EdgeCandidate& c = p.candidates[slot];
        const int32_t id = firstId[c.keep]++;
        byId[id] = c;
        index.slotOf[id] = slot;
        idOfSlot[slot] = id;
        index.keys[slot] = CostKey(c.cost);
    }
    const std::size_t records = static_cast<std::size_t>(n);
    if (n > 0) {
        std::memcpy(p.candidates, byId, records * sizeof(EdgeCandidate));
        std::memcpy(index.idOf, idOfSlot, records * sizeof(int32_t));
    }
}

// With `grouped`, ids are handed out grouped by keep vertex, in vertex order:
// the candidates a collapse visits name its two vertices, which lie close
// together in the mesh, and so do their records, list nodes and slot entries
// in memory, wherever the earlier passes left their slots. The records move to
// their ids through the room of the links and idOf (12 bytes per slot, as a
// record takes). Otherwise slot k starts as id k. Every level of the tree is
// filled, padding included.
void BuildCollapseIndex(Passes& p, CollapseIndex& index, int32_t vertexCount, bool grouped) {
    const int32_t n = p.liveCount;
    if (grouped) GroupIdsByVertex(p, index, vertexCount);
    for (int32_t v = 0; v < vertexCount; ++v) index.head[v] = -1;
    for (int32_t id = 0; id < n; ++id) {
        const EdgeCandidate& c = p.candidates[id];
        if (id + 8 < n) {
            Prefetch(&index.head[p.candidates[id + 8].keep]);
            Prefetch(&index.head[p.candidates[id + 8].drop]);
        }
        if (!grouped) {
            index.idOf[id] = id;
            index.slotOf[id] = id;
            index.keys[id] = CostKey(c.cost);
        }
        index.next[2 * id] = index.head[c.keep];
        index.head[c.keep] = 2 * id;
        index.next[2 * id + 1] = index.head[c.drop];
        index.head[c.drop] = 2 * id + 1;
    }
    std::size_t count = static_cast<std::size_t>(n);
    for (int32_t level = 0; level < index.levels; ++level) {
        uint32_t* entries = index.keys + index.levelStart[level];
        const std::size_t end = level + 1 < index.levels ? index.levelStart[level + 1] - index.levelStart[level] : kFan;
        for (std::size_t i = count; i < end; ++i) entries[i] = kNeverWins;
        if (level + 1 == index.levels) break;
        uint32_t* above = index.keys + index.levelStart[level + 1];
        count = end / kFan;
        for (std::size_t group = 0; group < count; ++group) {
            above[group] = GroupMin(entries + group * kFan, 0, entries[group * kFan]);
        }
    }
}

// RemoveSlot in the index: the last live slot's id and key move down into
// `slot`, which holds `id`, and the last slot's key becomes dead.
void RemoveIndexed(Passes& p, CollapseIndex& index, int32_t slot, int32_t id) {
    const int32_t last = p.liveCount - 1;
    index.slotOf[id] = -1;
    if (last != slot) {
        const int32_t moved = index.idOf[last];
        index.idOf[slot] = moved;
        index.slotOf[moved] = slot;
        SetKey(index, slot, index.keys[last]);
    }
    SetKey(index, last, kNeverWins);
    p.liveCount = last;
}

// Walks two vertices' lists side by side, dropping the nodes of removed ids,
// and calls visitA(node, slot) or visitB(node, slot) for each live one of
// the first or the second. Each step waits for the node before it, so two
// walks in step wait half as long. Returns the first list's last live node,
// or -1.
template <typename VisitA, typename VisitB>
int32_t WalkLists(CollapseIndex& index, int32_t a, int32_t b, VisitA visitA, VisitB visitB) {
    struct Walk {
        int32_t* link;
        int32_t last = -1;
    };
    Walk walks[2] = {{&index.head[a]}, {&index.head[b]}};
    auto step = [&](Walk& w, auto& visit) {
        const int32_t node = *w.link;
        if (node == -1) return false;
        const int32_t slot = index.slotOf[node >> 1];
        if (slot < 0) {
            *w.link = index.next[node];
            return true;
        }
        visit(node, slot);
        w.last = node;
        w.link = &index.next[node];
        return true;
    };
    for (;;) {
        const bool moreA = step(walks[0], visitA);
        const bool moreB = step(walks[1], visitB);
        if (!moreA) {
            while (step(walks[1], visitB)) {
            }
            break;
        }
        if (!moreB) {
            while (step(walks[0], visitA)) {
            }
            break;
        }
    }
    return walks[0].last;
}

// Sorts distinct values. A visit sorts a handful of slots per collapse, where
// std::sort's set-up and mispredicted compares cost more than placing each
// value at its rank, which takes no branch on the data.
template <class T>
void SortDistinct(T* values, int32_t count) {
    constexpr int32_t kSmall = 32, kChunk = 8;
    if (count > kSmall) {
        std::sort(values, values + count);
        return;
    }
    // Padded with values above any slot, so that the ranks are counted in
    // whole chunks of eight, which the compiler vectorises.
    alignas(32) T in[kSmall];
    const int32_t padded = (count + kChunk - 1) / kChunk * kChunk;
    for (int32_t i = 0; i < padded; ++i) in[i] = i < count ? values[i] : std::numeric_limits<T>::max();
    for (int32_t i = 0; i < count; ++i) {
        int32_t rank = 0;
        for (int32_t j = 0; j < padded; j += kChunk) {
            for (int32_t k = 0; k < kChunk; ++k) rank += in[j + k] < in[i] ? 1 : 0;
        }
        values[rank] = in[i];
    }
}

// The scan's visit, done only where it changes something. After a collapse
// of lastRemoved into lastSurvivor, exactly the slots naming one of them are
// rewritten, removed or re-evaluated; they are handled in increasing slot
// order, and a removal that moves another such slot down from the end handles
// it next at the freed slot, as the scan meets it there. The tree then picks
// what the scan would: the cheapest slot, the lowest among equals.
// Entry is the touched list's type (CollapseIndex::touched).
template <class Entry>
void VisitTouched(Passes& p, CollapseIndex& index, float maxError) {
    const int32_t r = p.lastRemoved, s = p.lastSurvivor;
    if (s < 0) return;  // no collapse yet: the scan changes nothing
    // Each slot once: a slot naming both vertices is taken from r's list only.
    // The walks know each slot's id, which goes along with a wide entry.
    constexpr bool kWide = sizeof(Entry) == sizeof(int64_t);
    Entry* touched = static_cast<Entry*>(index.touched);
    int32_t count = 0;
    auto touch = [&](int32_t slot, int32_t id) {
        if constexpr (kWide) {
            touched[count++] = static_cast<int64_t>(slot) << 32 | static_cast<uint32_t>(id);
        } else {
            (void)id;
            touched[count++] = slot;
        }
    };
    auto slotOf = [](Entry entry) { return static_cast<int32_t>(kWide ? entry >> 32 : entry); };
    auto idOf = [&](Entry entry) {
        return kWide ? static_cast<int32_t>(entry & 0xFFFFFFFF) : index.idOf[static_cast<int32_t>(entry)];
    };
    const int32_t tail = WalkLists(
        index, r, s,
        [&](int32_t node, int32_t slot) {
            touch(slot, node >> 1);
            __builtin_prefetch(&index.keys[slot], 1);
            const EdgeCandidate& c = p.candidates[node >> 1];
            PrefetchQuadric(p.quadrics, (node & 1) != 0 ? c.keep : c.drop);
        },
        [&](int32_t node, int32_t slot) {
            const EdgeCandidate& c = p.candidates[node >> 1];
            if (c.keep == r || c.drop == r) return;
            touch(slot, node >> 1);
            __builtin_prefetch(&index.keys[slot], 1);
            PrefetchQuadric(p.quadrics, (node & 1) != 0 ? c.keep : c.drop);
        });
    SortDistinct(touched, count);  // by slot

    // Each live node of r's list is the end of its candidate that names r, so
    // once every such end is rewritten to s the whole list joins s's (the
    // order of a list is never relied on). No quadric or position changes
    // during the visit, so every candidate here gets its cost now, in
    // batches, before any removal.
    constexpr int32_t kBatch = 8;
    EdgeCandidate* pending[kBatch];
    int32_t pendingCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        EdgeCandidate& c = p.candidates[idOf(touched[i])];
        if (c.keep == r) {
            c.keep = s;
        } else if (c.drop == r) {
            c.drop = s;
        }
        if (c.keep == c.drop) continue;
        pending[pendingCount++] = &c;
        if (pendingCount == kBatch) {
            EvaluateCollapseCosts(p.vertices, p.quadrics, pending, pendingCount);
            pendingCount = 0;
        }
    }
    EvaluateCollapseCosts(p.vertices, p.quadrics, pending, pendingCount);
    if (tail != -1) {
        index.next[tail] = index.head[s];
        index.head[s] = index.head[r];
    }
    index.head[r] = -1;

    int32_t end = count;
    for (int32_t i = 0; i < end; ++i) {
        const int32_t slot = slotOf(touched[i]);
        int32_t id = idOf(touched[i]);
        for (;;) {
            const EdgeCandidate& c = p.candidates[id];
            // Every slot here names s now, so a survivor was re-evaluated above.
            if (c.keep != c.drop && c.cost < maxError) {
                SetKey(index, slot, CostKey(c.cost));
                break;
            }
            const int32_t last = p.liveCount - 1;
            RemoveIndexed(p, index, slot, id);
            if (last == slot || end <= i + 1 || slotOf(touched[end - 1]) != last) break;
            --end;  // the moved candidate is one of ours: the scan meets it at this slot
            id = idOf(touched[end]);
        }
    }
}

// In this pass p.candidates is indexed by id, and the live range is the
// index's permutation.
//
// The ids are grouped by vertex where the earlier passes removed an eighth of
// the candidates or more: each removal moved the last slot's candidate into a
// slot anywhere, so the slots no longer follow the mesh. Where they still do,
// the grouping costs more than it saves.
template <class Entry>
void IndexedExhaustivePass(Passes& p, CollapseIndex& index, int32_t vertexCount, int32_t candidateCount,
                           float maxError) {
    BuildCollapseIndex(p, index, vertexCount, candidateCount - p.liveCount >= candidateCount / 8);
    EndPhase(kPhaseIndex);
    while (p.liveCount > 0) {
        VisitTouched<Entry>(p, index, maxError);
        const int32_t bestIndex = Winner(p, index);
        const float bestCost = bestIndex == -1 ? kNoCost : p.candidates[index.idOf[bestIndex]].cost;
        if (EndsPass(bestIndex, bestCost, maxError)) return;
        const int32_t bestId = index.idOf[bestIndex];
        Merge(p, p.candidates[bestId]);
        RemoveIndexed(p, index, bestIndex, bestId);  // the collapse moves the last slot down, as a removal does
    }
}

// All ones where `condition` holds, else zero. Opaque to the optimiser, so
// that selections by this mask stay free of branches.
template <class T = uint32_t>
T Mask(bool condition) {
    T mask = T{0} - static_cast<T>(condition);
    __asm__("" : "+r"(mask));
    return mask;
}

// Where the fills start in Compact's scratch: after the renumbered triangles
// and a flag per triangle.
std::size_t FillsAt(std::size_t triangles) {
    return (triangles * sizeof(Triangle) + triangles + 3) & ~std::size_t{3};
}

Triangle Renumbered(Triangle tri, const int32_t* remap) {
    tri.i0 = remap[tri.i0];
    tri.i1 = remap[tri.i1];
    tri.i2 = remap[tri.i2];
    return tri;
}

bool Degenerate(const Triangle& tri) {
    return (tri.i0 == tri.i1) | (tri.i1 == tri.i2) | (tri.i2 == tri.i0);
}

// Where the walk that renumbers the triangles slot by slot, replacing each
// degenerate one by the last, ends up (see Compact): `end` is where the end
// of the list had come down to when the walk reached slot `kept`.
void SettleLastSlot(Triangle* triangles, const int32_t* remap, int32_t kept, int32_t end) {
    // It keeps its triangle if the end came down to it; else the walk left
    // there, renumbered, the degenerate triangle it met last: the one at
    // `kept` or, when triangles above were moved down past it, the one at kept + 1.
    if (end == kept + 1) triangles[kept] = Renumbered(triangles[kept], remap);
    if (end > kept + 1) triangles[kept] = Renumbered(triangles[kept + 1], remap);
}

}  // namespace

// Writes exactly what the plain steps write, past the new counts too: kept
// vertices move down in order and are renumbered, merged ones follow their
// links; the triangles are walked slot by slot, each renumbered and a
// degenerate one replaced by the last (which is visited in turn). That walk
// leaves the triangles it keeps below `kept` (their number) in their slots,
// fills each degenerate slot there, in increasing order, with the kept
// triangles above, from the last down, and settles slot `kept` as
// SettleLastSlot says; that is what is built here. `scratch` (scratchBytes
// long) holds, when it has the room, the flags and fills that let this go
// without a branch per triangle.
void CompactMesh(Vector3* vertices, int32_t vertexCount, Triangle* triangles, int32_t* triangleCount, int32_t* remap,
                 int32_t* newVertexCount, void* scratch, std::size_t scratchBytes) {
    // Kept and merged vertices alternate unpredictably, so neither loop
    // branches on which one it meets: a vertex that is not kept rewrites its
    // slot with what the slot already holds, and every entry takes two link
    // steps at once (a step from an entry that is no link reads the entry
    // itself); only longer chains loop.
    int32_t n = 0;
    for (int32_t v = 0; v < vertexCount; ++v) {
        const int32_t e = remap[v];
        const uint32_t kept = Mask(e == v);
        const uint64_t keptXY = static_cast<int64_t>(static_cast<int32_t>(kept));
        uint64_t movedXY, thereXY;
        uint32_t movedZ, thereZ;
        std::memcpy(&movedXY, &vertices[v].x, 8);
        std::memcpy(&movedZ, &vertices[v].z, 4);
        std::memcpy(&thereXY, &vertices[n].x, 8);
        std::memcpy(&thereZ, &vertices[n].z, 4);
        thereXY = (movedXY & keptXY) | (thereXY & ~keptXY);
        thereZ = (movedZ & kept) | (thereZ & ~kept);
        std::memcpy(&vertices[n].x, &thereXY, 8);
        std::memcpy(&vertices[n].z, &thereZ, 4);
        remap[v] = static_cast<int32_t>((static_cast<uint32_t>(n) & kept) | (static_cast<uint32_t>(e) & ~kept));
        n += static_cast<int32_t>(kept & 1u);
    }
    for (int32_t v = 0; v < vertexCount; ++v) {
        int32_t e = remap[v];
        auto step = [&] {
            const int32_t link = static_cast<int32_t>(Mask(e <= -2));
            const int32_t next = remap[(-(e + 2) & link) | (v & ~link)];
            e = (next & link) | (e & ~link);
        };
        step();
        step();
        while (e <= -2) e = remap[-(e + 2)];
        remap[v] = e;
    }

    const int32_t count = *triangleCount;
    if (count <= 0) {
        // No slot to visit: the remaining count is the count as given, also
        // when it is negative.
        *newVertexCount = n;
        return;
    }
    const std::size_t t = static_cast<std::size_t>(count);
    // The renumbered triangles, a flag per triangle and the fills (below).
    const std::size_t flagsAt = t * sizeof(Triangle), fillsAt = FillsAt(t);
    if (scratchBytes < CompactScratchBytes(count)) {
        // Without room for the flags: the same fills, found by a cursor.
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) kept += static_cast<int32_t>(!Degenerate(Renumbered(triangles[i], remap)));
        int32_t fill = count, end = count;
        for (int32_t i = 0; i < kept; ++i) {
            const Triangle own = Renumbered(triangles[i], remap);
            if (!Degenerate(own)) {
                triangles[i] = own;
                continue;
            }
            do {
                --fill;
            } while (Degenerate(Renumbered(triangles[fill], remap)));
            triangles[i] = Renumbered(triangles[fill], remap);
            end = fill;
        }
        SettleLastSlot(triangles, remap, kept, end);
        *newVertexCount = n;
        *triangleCount = kept;
        return;
    }
    Triangle* renumbered = static_cast<Triangle*>(scratch);
    uint8_t* degenerate = static_cast<uint8_t*>(scratch) + flagsAt;
    int32_t* fills = reinterpret_cast<int32_t*>(static_cast<char*>(scratch) + fillsAt);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        renumbered[i] = Renumbered(triangles[i], remap);
        const bool d = Degenerate(renumbered[i]);
        degenerate[i] = static_cast<uint8_t>(d);
        kept += static_cast<int32_t>(!d);
    }
    // The fills, from the last down.
    int32_t fillCount = 0;
    for (int32_t i = count - 1; i >= kept; --i) {
        fills[fillCount] = i;
        fillCount += static_cast<int32_t>(!degenerate[i]);
    }
    fills[fillCount] = 0;  // read, never used, after the last fill
    int32_t used = 0;
    for (int32_t i = 0; i < kept; ++i) {
        const uint32_t hole = Mask(degenerate[i] != 0);
        const int32_t from =
            static_cast<int32_t>((static_cast<uint32_t>(fills[used]) & hole) | (static_cast<uint32_t>(i) & ~hole));
        used += static_cast<int32_t>(hole & 1u);
        triangles[i] = renumbered[from];
    }
    SettleLastSlot(triangles, remap, kept, used > 0 ? fills[used - 1] : count);
    *newVertexCount = n;
    *triangleCount = kept;
}

void AddFaceQuadrics(const Vector3* vertices, int32_t vertexCount, const Triangle* triangles, int32_t triangleCount,
                     Quadric* quadrics, int32_t* remap) {
    // A quadric's first plane is added to zero, as to a zeroed array: the
    // same bits, signed zeros included, without writing the array twice.
    static constexpr Quadric kZero = {};
    constexpr int32_t kBlock = 64;
    Quadric planes[kBlock];
    for (int32_t first = 0; first < triangleCount; first += kBlock) {
        const int32_t count = std::min(kBlock, triangleCount - first);
        FacePlanes(vertices, triangles + first, count, planes);
        for (int32_t i = 0; i < count; ++i) {
            const Triangle& tri = triangles[first + i];
            // Weight 1: the plane's fields are added as they are, not scaled by area.
#if defined(__AVX__)
            const double* plane = &planes[i].aa;
            const __m256d p0 = _mm256_loadu_pd(plane), p1 = _mm256_loadu_pd(plane + 4);
            const __m128d p2 = _mm_loadu_pd(plane + 8);
            // The quadric is read whether or not it holds anything yet, and
            // masked to zero if not, so that its load waits for no mark.
            auto add = [&](int32_t corner) {
                double* q = &quadrics[corner].aa;
                const __m256d held = _mm256_castsi256_pd(_mm256_set1_epi64x(Mask<int64_t>(remap[corner] == corner)));
                remap[corner] = corner;
                _mm256_storeu_pd(q, _mm256_add_pd(_mm256_and_pd(_mm256_loadu_pd(q), held), p0));
                _mm256_storeu_pd(q + 4, _mm256_add_pd(_mm256_and_pd(_mm256_loadu_pd(q + 4), held), p1));
                _mm_storeu_pd(q + 8, _mm_add_pd(_mm_and_pd(_mm_loadu_pd(q + 8), _mm256_castpd256_pd128(held)), p2));
            };
            add(tri.i0);
            add(tri.i1);
            add(tri.i2);
#else
            for (const int32_t corner : {tri.i0, tri.i1, tri.i2}) {
                if (remap[corner] != corner) quadrics[corner] = kZero;
                remap[corner] = corner;
                Add(quadrics[corner], planes[i]);
            }
#endif
        }
    }
    for (int32_t v = 0; v < vertexCount; ++v) {
        if (remap[v] != v) quadrics[v] = kZero;
    }
}

int64_t CountEdgeCandidates(const Triangle* triangles, int32_t triangleCount, const uint8_t* vertexLocked) {
    int64_t count = 0;
    int32_t t = 0;
#if defined(__AVX__)
    // Four triangles side by side: corners transposed into lanes, each edge's
    // test an all-ones lane, subtracted from four running counts (each gains
    // at most three per four triangles, so it cannot wrap below 2^31 triangles).
    __m128i counts = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; t + 4 <= triangleCount; t += 4) {
        const __m128i* in = reinterpret_cast<const __m128i*>(triangles + t);
        const __m128i r0 = _mm_loadu_si128(in), r1 = _mm_loadu_si128(in + 1);
        const __m128i r2 = _mm_loadu_si128(in + 2), r3 = _mm_loadu_si128(in + 3);
        const __m128i lo01 = _mm_unpacklo_epi32(r0, r1), lo23 = _mm_unpacklo_epi32(r2, r3);
        const __m128i hi01 = _mm_unpackhi_epi32(r0, r1), hi23 = _mm_unpackhi_epi32(r2, r3);
        const __m128i c0 = _mm_unpacklo_epi64(lo01, lo23), c1 = _mm_unpackhi_epi64(lo01, lo23);
        const __m128i c2 = _mm_unpacklo_epi64(hi01, hi23);
        auto unlocked = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
            return _mm_cmpeq_epi32(_mm_setr_epi32(vertexLocked[a], vertexLocked[b], vertexLocked[c], vertexLocked[d]),
                                   zero);
        };
        const Triangle* q = triangles + t;
        const __m128i free0 = unlocked(q[0].i0, q[1].i0, q[2].i0, q[3].i0);
        const __m128i free1 = unlocked(q[0].i1, q[1].i1, q[2].i1, q[3].i1);
        const __m128i free2 = unlocked(q[0].i2, q[1].i2, q[2].i2, q[3].i2);
        counts = _mm_sub_epi32(counts, _mm_and_si128(_mm_cmpgt_epi32(c1, c0), _mm_and_si128(free0, free1)));
        counts = _mm_sub_epi32(counts, _mm_and_si128(_mm_cmpgt_epi32(c2, c1), _mm_and_si128(free1, free2)));
        counts = _mm_sub_epi32(counts, _mm_and_si128(_mm_cmpgt_epi32(c0, c2), _mm_and_si128(free2, free0)));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
    count += int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; t < triangleCount; ++t) {
        const int32_t i0 = triangles[t].i0, i1 = triangles[t].i1, i2 = triangles[t].i2;
        // Each corner's lock byte read once; no branch on what is found.
        const bool free0 = vertexLocked[i0] == 0, free1 = vertexLocked[i1] == 0, free2 = vertexLocked[i2] == 0;
        count += static_cast<int>((i0 < i1) & free0 & free1) + static_cast<int>((i1 < i2) & free1 & free2) +
                 static_cast<int>((i2 < i0) & free2 & free0);
    }
    return count;
}

void BuildEdgeCandidates(const Triangle* triangles, int32_t triangleCount, const uint8_t* vertexLocked,
                         const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* candidates,
                         int32_t candidateCount, bool evaluate) {
    int32_t slot = 0;
    int32_t t = 0;
    // Whether an edge qualifies is close to a coin toss, so while three slots
    // are certainly free every edge is written and the slot advances past it
    // only if it qualifies; the last few go one by one.
    for (; t < triangleCount && slot + 3 <= candidateCount; ++t) {
        const int32_t i0 = triangles[t].i0, i1 = triangles[t].i1, i2 = triangles[t].i2;
        const bool free0 = vertexLocked[i0] == 0, free1 = vertexLocked[i1] == 0, free2 = vertexLocked[i2] == 0;
        candidates[slot].keep = i0;
        candidates[slot].drop = i1;
        slot += static_cast<int32_t>((i0 < i1) & free0 & free1);
        candidates[slot].keep = i1;
        candidates[slot].drop = i2;
        slot += static_cast<int32_t>((i1 < i2) & free1 & free2);
        candidates[slot].keep = i2;
        candidates[slot].drop = i0;
        slot += static_cast<int32_t>((i2 < i0) & free2 & free0);
    }
    auto build = [&](int32_t a, int32_t b) {
        if (!IsCandidate(a, b, vertexLocked)) return;
        candidates[slot].keep = a;
        candidates[slot].drop = b;
        ++slot;
    };
    for (; t < triangleCount; ++t) {
        build(triangles[t].i0, triangles[t].i1);
        build(triangles[t].i1, triangles[t].i2);
        build(triangles[t].i2, triangles[t].i0);
    }
    if (!evaluate) return;
    // Nothing changes between building and evaluating, so the costs can come in batches.
    constexpr int32_t kBatch = 8;
    EdgeCandidate* batch[kBatch];
    for (int32_t first = 0; first < slot; first += kBatch) {
        const int32_t count = std::min(kBatch, slot - first);
        for (int32_t i = 0; i < count; ++i) batch[i] = &candidates[first + i];
        EvaluateCollapseCosts(vertices, quadrics, batch, count);
    }
}

std::size_t CompactScratchBytes(int32_t triangleCount) {
    const std::size_t t = triangleCount > 0 ? static_cast<std::size_t>(triangleCount) : 0;
    return FillsAt(t) + (t + 1) * sizeof(int32_t);
}

namespace {

// Zero-filled by the runtime for each thread on its first use and released at
// the thread's exit: a chunk's block lives here, so that calls from many
// threads neither fault in fresh pages nor go through the heap's locks each
// time (Windows' heap hands blocks of this size to the system and back).
alignas(64) thread_local unsigned char tThreadScratch[kThreadScratchBytes];

void* TakeThreadScratch(std::size_t size) {
    return size <= kThreadScratchBytes ? static_cast<void*>(tThreadScratch) : std::malloc(size);
}

// The size tells which it was, without touching a thread's storage that a
// call on a large mesh never needed.
void ReleaseThreadScratch(void* block, std::size_t size) {
    if (size > kThreadScratchBytes) std::free(block);
}

}  // namespace

ScratchSource ThreadScratch() {
    return {TakeThreadScratch, ReleaseThreadScratch};
}

std::size_t SimplifyScratchBytes(int32_t vertexCount, int32_t triangleCount, int64_t candidateCount) {
    ScratchLayout layout;
    const bool wideVisits = SamplingLooksAhead(vertexCount, candidateCount, SamplingEvaluation::Batched);
    return PlanScratch(vertexCount, triangleCount, candidateCount, wideVisits, &layout) ? layout.size : 0;
}

void SimplifyMeshWith(ScratchAllocator allocate, float maxError, float regularizerWeight, Vector3* vertices,
                      const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount,
                      int32_t* remap, bool exhaustiveOnly, bool debug, ExhaustiveSearch search,
                      SamplingEvaluation sampling) {
    const ScratchSource heap = {allocate, [](void* block, std::size_t) { std::free(block); }};
    SimplifyMeshWith(heap, maxError, regularizerWeight, vertices, vertexLocked, vertexCount, triangles, triangleCount,
                     remap, exhaustiveOnly, debug, search, sampling);
}

void SimplifyMeshWith(ScratchSource scratch, float maxError, float regularizerWeight, Vector3* vertices,
                      const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount,
                      int32_t* remap, bool exhaustiveOnly, bool debug, ExhaustiveSearch search,
                      SamplingEvaluation sampling) {
    StartPhases();
    if (debug) {
        const SimplifyRequest request = {maxError, regularizerWeight, vertices,      vertexLocked, triangles,
                                         remap,    *vertexCount,      *triangleCount};
        WriteDebugDump(request, "debugOutputFromUnity.bin");
    }
    const int32_t V = *vertexCount;
    const int32_t T = *triangleCount;
    const int64_t E = CountEdgeCandidates(triangles, T, vertexLocked);

    ScratchLayout layout;
    // Where the arrays outgrow the cache, the sampling pass and the refresh ask
    // for memory ahead and the exhaustive pass's visits carry ids.
    const bool large = SamplingLooksAhead(V, E, sampling);
    void* block = PlanScratch(V, T, E, large, &layout) ? scratch.take(layout.size) : nullptr;
    if (block == nullptr) {
        // Nothing else has changed yet; an identity remap hands the input back.
        for (int32_t v = 0; v < V; ++v) remap[v] = v;
        return;
    }
    AskForLargePages(block, layout.size);
    char* bytes = static_cast<char*>(block);
    Quadric* quadrics = reinterpret_cast<Quadric*>(bytes);
    EdgeCandidate* candidates = reinterpret_cast<EdgeCandidate*>(bytes + layout.candidates);
    if (V > 0) std::memset(remap, 0xFF, static_cast<std::size_t>(V) * sizeof(int32_t));
    AddFaceQuadrics(vertices, V, triangles, T, quadrics, remap);
    EndPhase(kPhaseSetUp);
    // The edge table is done with before the first candidate is written. The
    // vertex-filtered pass runs wherever its marks fit in the block as sized
    // for the later passes; the block never grows for it.
    if (BorderScratchBytes(V, T) <= layout.size - layout.candidates) {
        MarkMaterialBorders(vertices, V, quadrics, triangles, T, bytes + layout.candidates);
    } else {
        MarkMaterialBorders(vertices, quadrics, triangles, T, reinterpret_cast<EdgeEntry*>(bytes + layout.candidates));
    }
    if (regularizerWeight > 0) AddAxisRegularizer(regularizerWeight, vertices, V, quadrics);
    EndPhase(kPhaseBorders);
    BuildEdgeCandidates(triangles, T, vertexLocked, vertices, quadrics, candidates, static_cast<int32_t>(E),
                        exhaustiveOnly);
    EndPhase(kPhaseCandidates);

    Passes passes = {vertices, quadrics, candidates, remap, static_cast<int32_t>(E), -1, -1};
    if (!exhaustiveOnly) {
        Twister generator(0u);  // the draws of std::mt19937 seeded with 0
        SamplingPass(passes, generator, maxError, debug, sampling, large);
        EndPhase(kPhaseSampling);
        if (large) {
            Refresh<true>(passes, sampling);
        } else {
            Refresh<false>(passes, sampling);
        }
        EndPhase(kPhaseRefresh);
    }
    if (search == ExhaustiveSearch::Scan) {
        EndPhase(kPhaseIndex);
        ScanExhaustivePass(passes, maxError);
    } else {
        // Sized for the candidates still live: after the sampling pass the
        // tree is smaller and shallower than one over all E. It starts where
        // they end: the slots the sampling pass freed are never read again,
        // and their pages are already in memory, where fresh pages would each
        // cost a fault.
        const std::size_t live = static_cast<std::size_t>(passes.liveCount);
        CollapseIndex index = PlaceCollapseIndex(bytes + AlignUp(layout.candidates + live * sizeof(EdgeCandidate)), V,
                                                 passes.liveCount, large);
        if (large) {
            IndexedExhaustivePass<int64_t>(passes, index, V, static_cast<int32_t>(E), maxError);
        } else {
            IndexedExhaustivePass<int32_t>(passes, index, V, static_cast<int32_t>(E), maxError);
        }
    }
    EndPhase(kPhaseExhaustive);

    CompactMesh(vertices, V, triangles, triangleCount, remap, vertexCount, block, layout.size);
    scratch.release(block, layout.size);
    EndPhase(kPhaseCompaction);
}

}  // namespace worldnative

extern "C" WN_API void SimplifyMesh(float maxError, float regularizerWeight, Vector3* vertices,
                                    const uint8_t* vertexLocked, int32_t* vertexCount, Triangle* triangles,
                                    int32_t* triangleCount, int32_t* remap, bool exhaustiveOnly, bool debug) {
    worldnative::SimplifyMeshWith(worldnative::ThreadScratch(), maxError, regularizerWeight, vertices, vertexLocked,
                                  vertexCount, triangles, triangleCount, remap, exhaustiveOnly, debug);
}
