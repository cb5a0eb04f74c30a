// SimplifyMesh on meshes that keep the caller's guarantees (indices inside
// the vertex range, one lock byte and one remap slot per vertex) and are
// otherwise arbitrary: any float bits, duplicate and degenerate triangles,
// any materials and lock bytes, any maxError and weight. The fast exhaustive
// pass must give the result of the literal scan bit for bit (vertices,
// triangles, both counts, remap), and the result must be a well-formed mesh.
#include <cmath>

#include "fuzz_support.h"
#include "mesh/simplifier.h"

namespace {

struct Mesh {
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;
    std::vector<Triangle> triangles;
    std::vector<int32_t> remap;
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
};

void* Allocate(std::size_t size) {
    return std::malloc(size);
}
void* Refuse(std::size_t) {
    return nullptr;
}

// Indexed runs what SimplifyMesh runs, asking for memory ahead as it does on
// large meshes; Scan the readable reference of every pass (the scan, one
// evaluation at a time). The call gets copies of the arrays against a guard
// page; the results are copied back.
void Run(Mesh& m, worldnative::ScratchAllocator allocate, float maxError, float weight, bool exhaustiveOnly,
         worldnative::ExhaustiveSearch search, size_t inputSize) {
    const worldnative::SamplingEvaluation sampling = search == worldnative::ExhaustiveSearch::Indexed
                                                         ? worldnative::SamplingEvaluation::BatchedAhead
                                                         : worldnative::SamplingEvaluation::OneByOne;
    auto vertices = wnfuzz::Guard(m.vertices, inputSize);
    const auto locked = wnfuzz::Guard(m.locked, inputSize);
    auto triangles = wnfuzz::Guard(m.triangles, inputSize);
    auto remap = wnfuzz::Guard(m.remap, inputSize);
    worldnative::SimplifyMeshWith(allocate, maxError, weight, vertices.data(), locked.data(), &m.vertexCount,
                                  triangles.data(), &m.triangleCount, remap.data(), exhaustiveOnly, false, search,
                                  sampling);
    FUZZ_CHECK(vertices.SlackIntact() && triangles.SlackIntact() && remap.SlackIntact(), "written past an array");
    m.vertices = vertices.ToVector();
    m.triangles = triangles.ToVector();
    m.remap = remap.ToVector();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t V = in.ConsumeIntegralInRange<int32_t>(0, 96);
    const int32_t T = V > 0 ? in.ConsumeIntegralInRange<int32_t>(0, 160) : 0;
    const int floatMode = in.ConsumeIntegralInRange<int>(0, 3);  // 0: any bits; else a grid
    const int lockShare = in.ConsumeIntegralInRange<int>(0, 8);
    const bool exhaustiveOnly = in.ConsumeBool();
    const float maxError =
        in.ConsumeBool() ? wnfuzz::AnyFloat(in) : std::ldexp(1.0f, in.ConsumeIntegralInRange<int>(-30, 10));
    const float weight = in.ConsumeBool() ? 0.0f : wnfuzz::AnyFloat(in);
    const bool refuse = in.ConsumeIntegralInRange<int>(0, 63) == 0;

    Mesh input;
    input.vertexCount = V;
    input.triangleCount = T;
    // Exactly the sizes the contract asks for, so that a stray index shows
    // (under AddressSanitizer, and against the guard page in Run).
    input.vertices.resize(size_t(V));
    input.locked.resize(size_t(V));
    input.triangles.resize(size_t(T));
    input.remap.assign(size_t(V), 0x5A5A5A5A);
    for (Vector3& v : input.vertices) {
        if (floatMode == 0) {
            v = {wnfuzz::AnyFloat(in), wnfuzz::AnyFloat(in), wnfuzz::AnyFloat(in)};
        } else {
            const float step = floatMode == 1 ? 1.0f : 0.125f;
            v = {step * in.ConsumeIntegralInRange<int>(-8, 8), step * in.ConsumeIntegralInRange<int>(-8, 8),
                 step * in.ConsumeIntegralInRange<int>(-8, 8)};
        }
    }
    for (uint8_t& l : input.locked)
        l = in.ConsumeIntegralInRange<int>(0, 7) < lockShare ? in.ConsumeIntegral<uint8_t>() : 0;
    const int32_t materials = in.ConsumeIntegralInRange<int32_t>(1, 4);
    for (Triangle& t : input.triangles) {
        t.i0 = in.ConsumeIntegralInRange<int32_t>(0, V - 1);
        t.i1 = in.ConsumeIntegralInRange<int32_t>(0, V - 1);
        t.i2 = in.ConsumeIntegralInRange<int32_t>(0, V - 1);
        t.material =
            in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, materials - 1);
    }

    if (refuse) {
        // Without its scratch block the call hands the input back unchanged.
        Mesh m = input;
        Run(m, Refuse, maxError, weight, exhaustiveOnly, worldnative::ExhaustiveSearch::Indexed, size);
        FUZZ_CHECK(m.vertexCount == V && m.triangleCount == T, "refused block changed the counts");
        FUZZ_CHECK(wnfuzz::FirstDifference(m.vertices, input.vertices) < 0, "refused block moved a vertex");
        FUZZ_CHECK(wnfuzz::FirstDifference(m.triangles, input.triangles) < 0, "refused block changed a triangle");
        for (int32_t v = 0; v < V; ++v) FUZZ_CHECK(m.remap[size_t(v)] == v, "refused block: remap[%d]", v);
        return 0;
    }

    Mesh fast = input, scan = input;
    Run(fast, Allocate, maxError, weight, exhaustiveOnly, worldnative::ExhaustiveSearch::Indexed, size);
    Run(scan, Allocate, maxError, weight, exhaustiveOnly, worldnative::ExhaustiveSearch::Scan, size);

    // Bit for bit the reference scan's result, over the whole arrays.
    FUZZ_CHECK(fast.vertexCount == scan.vertexCount, "vertex count %d, scan %d", fast.vertexCount, scan.vertexCount);
    FUZZ_CHECK(fast.triangleCount == scan.triangleCount, "triangle count %d, scan %d", fast.triangleCount,
               scan.triangleCount);
    long at = wnfuzz::FirstDifference(fast.vertices, scan.vertices);
    FUZZ_CHECK(at < 0, "vertex %ld differs from the scan", at);
    at = wnfuzz::FirstDifference(fast.triangles, scan.triangles);
    FUZZ_CHECK(at < 0, "triangle %ld differs from the scan", at);
    at = wnfuzz::FirstDifference(fast.remap, scan.remap);
    FUZZ_CHECK(at < 0, "remap[%ld] differs from the scan", at);

    // A well-formed result.
    const int32_t newV = fast.vertexCount, newT = fast.triangleCount;
    FUZZ_CHECK(newV >= 0 && newV <= V, "vertex count %d from %d", newV, V);
    FUZZ_CHECK(newT >= 0 && newT <= T, "triangle count %d from %d", newT, T);
    std::vector<uint8_t> used(size_t(V), 0);
    for (const Triangle& t : input.triangles) used[size_t(t.i0)] = used[size_t(t.i1)] = used[size_t(t.i2)] = 1;
    std::vector<int32_t> lockedOwner(size_t(newV), -1);
    for (int32_t v = 0; v < V; ++v) {
        const int32_t r = fast.remap[size_t(v)];
        FUZZ_CHECK(r == -1 || (r >= 0 && r < newV), "remap[%d] = %d with %d vertices", v, r, newV);
        FUZZ_CHECK((r == -1) == !used[size_t(v)], "remap[%d] = %d, used %d", v, r, used[size_t(v)]);
        if (input.locked[size_t(v)] != 0 && r >= 0) {
            // A locked vertex is never moved and never merged: it keeps its
            // position bits and a slot of its own.
            FUZZ_CHECK(wnfuzz::SameBits(&fast.vertices[size_t(r)], &input.vertices[size_t(v)], sizeof(Vector3)),
                       "locked vertex %d moved", v);
            FUZZ_CHECK(lockedOwner[size_t(r)] == -1, "locked vertices %d and %d merged", lockedOwner[size_t(r)], v);
            lockedOwner[size_t(r)] = v;
        }
    }
    for (int32_t t = 0; t < newT; ++t) {
        const Triangle& tri = fast.triangles[size_t(t)];
        FUZZ_CHECK(tri.i0 >= 0 && tri.i0 < newV && tri.i1 >= 0 && tri.i1 < newV && tri.i2 >= 0 && tri.i2 < newV,
                   "triangle %d (%d, %d, %d) with %d vertices", t, tri.i0, tri.i1, tri.i2, newV);
        FUZZ_CHECK(tri.i0 != tri.i1 && tri.i1 != tri.i2 && tri.i2 != tri.i0, "triangle %d repeats a corner", t);
    }
    return 0;
}
