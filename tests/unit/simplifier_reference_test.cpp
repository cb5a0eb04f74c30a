// The indexed exhaustive pass and the batched evaluation of the sampling pass
// (with and without the look-ahead it takes on large meshes) against the
// readable versions they replace (the plain scan, one evaluation
// at a time): every output bit, both counts, the remap and the trace must
// agree on generated meshes of many shapes (terrains, soups with duplicate and
// degenerate triangles, locked vertices, several materials, non-finite
// positions), and the draws of one sampling iteration must leave the same
// candidates behind wherever the degenerate ones fall among them. The
// caller's arrays lie flush against an inaccessible page (support/guarded.h).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "exports.h"
#include "mesh/simplifier.h"
#include "support/bits.h"
#include "support/guarded.h"
#include "support/mesh.h"
#include "support/temp_dir.h"
#include "support/terrain.h"

namespace {

using wntest::Guarded;
using wntest::GuardSide;
using wntest::kGuardSides;
using wntest::Mesh;
using wntest::SameBytes;
using worldnative::EdgeCandidate;
using worldnative::ExhaustiveSearch;
using worldnative::Quadric;
using worldnative::SamplingEvaluation;

struct Outcome {
    std::vector<Vector3> vertices;
    std::vector<Triangle> triangles;
    std::vector<int32_t> remap;
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    std::string trace;
};

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A heightfield of 2 n^2 triangles; materials in bands, some vertices locked.
Mesh Terrain(int n, uint32_t seed, int materials, int lockPercent) {
    Mesh m;
    uint32_t state = seed * 747796405u + 1u;
    for (int z = 0; z <= n; ++z) {
        for (int x = 0; x <= n; ++x) {
            m.vertices.push_back({x * 0.5f, wntest::TerrainHeight(x, z, seed, 0.8f), z * 0.5f});
            m.locked.push_back(static_cast<int>(Next(state) % 100) < lockPercent ? 1 : 0);
        }
    }
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            const int32_t material = ((x / 5 + z / 7) % materials);
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, (x * 3 + z) % 11 == 0 ? (material + 1) % materials : material});
        }
    }
    return m;
}

// Random triangles over few vertices: repeated edges, duplicate and
// degenerate triangles, candidates listed twice.
Mesh Soup(int vertexCount, int triangleCount, uint32_t seed, int materials) {
    Mesh m;
    uint32_t state = seed * 2891336453u + 7u;
    for (int v = 0; v < vertexCount; ++v) {
        const float x = static_cast<float>(Next(state) % 1000) / 100.0f;
        const float y = static_cast<float>(Next(state) % 1000) / 500.0f;
        const float z = static_cast<float>(Next(state) % 1000) / 100.0f;
        m.vertices.push_back({x, y, z});
        m.locked.push_back(Next(state) % 10 == 0 ? 1 : 0);
    }
    for (int t = 0; t < triangleCount; ++t) {
        const int32_t a = static_cast<int32_t>(Next(state) % vertexCount);
        const int32_t b = static_cast<int32_t>(Next(state) % vertexCount);
        const int32_t c = static_cast<int32_t>(Next(state) % 4 == 0 ? a : Next(state) % vertexCount);
        m.triangles.push_back({a, b, c, static_cast<int32_t>(Next(state) % materials)});
        if (Next(state) % 8 == 0) m.triangles.push_back(m.triangles.back());  // the same triangle again
    }
    return m;
}

// Indexed runs what SimplifyMesh runs (as it runs on large meshes if `ahead`:
// asking for memory ahead, visits that carry ids); Scan runs the readable
// reference of every pass. The four arrays lie against a guard page on `side`.
Outcome Simplify(const Mesh& mesh, float maxError, float weight, bool exhaustiveOnly, bool debug,
                 ExhaustiveSearch search, GuardSide side, bool ahead = false) {
    const SamplingEvaluation sampling = search == ExhaustiveSearch::Indexed
                                            ? (ahead ? SamplingEvaluation::BatchedAhead : SamplingEvaluation::Batched)
                                            : SamplingEvaluation::OneByOne;
    Guarded<Vector3> vertices(mesh.vertices, side);
    const Guarded<uint8_t> locked(mesh.locked, side);
    Guarded<Triangle> triangles(mesh.triangles, side);
    Guarded<int32_t> remap(std::vector<int32_t>(mesh.vertices.size(), 0x5A5A5A5A), side);
    Outcome o;
    o.vertexCount = static_cast<int32_t>(mesh.vertices.size());
    o.triangleCount = static_cast<int32_t>(mesh.triangles.size());
    if (debug) testing::internal::CaptureStderr();
    worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, maxError, weight, vertices.data(),
                                  locked.data(), &o.vertexCount, triangles.data(), &o.triangleCount, remap.data(),
                                  exhaustiveOnly, debug, search, sampling);
    if (debug) o.trace = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vertices.SlackIntact() && triangles.SlackIntact() && remap.SlackIntact()) << "written past an array";
    o.vertices.assign(vertices.data(), vertices.data() + o.vertexCount);
    o.triangles.assign(triangles.data(), triangles.data() + o.triangleCount);
    o.remap = remap.ToVector();
    return o;
}

void ExpectSameBits(const Outcome& indexed, const Outcome& scan) {
    EXPECT_EQ(indexed.vertexCount, scan.vertexCount);
    EXPECT_EQ(indexed.triangleCount, scan.triangleCount);
    EXPECT_TRUE(SameBytes(indexed.vertices, scan.vertices));
    EXPECT_TRUE(SameBytes(indexed.triangles, scan.triangles));
    EXPECT_EQ(indexed.remap, scan.remap);
    EXPECT_EQ(indexed.trace, scan.trace);
}

struct Shape {
    const char* name;
    Mesh mesh;
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        shapes.push_back({"terrain 4, one material", Terrain(4, seed, 1, 0)});
        shapes.push_back({"terrain 12, three materials", Terrain(12, seed, 3, 0)});
        shapes.push_back({"terrain 20, locks", Terrain(20, seed, 2, 15)});
        shapes.push_back({"terrain 31, five materials, locks", Terrain(31, seed, 5, 5)});
        shapes.push_back({"soup 30 x 200", Soup(30, 200, seed, 3)});
        shapes.push_back({"soup 300 x 900", Soup(300, 900, seed, 2)});
        shapes.push_back({"soup 8 x 60", Soup(8, 60, seed, 4)});
    }
    Mesh doubled = Terrain(16, 8, 2, 3);
    // Every triangle twice, one copy reversed: each interior edge then gives
    // several candidates, some of them duplicates.
    const size_t count = doubled.triangles.size();
    for (size_t t = 0; t < count; ++t) {
        const Triangle tri = doubled.triangles[t];
        doubled.triangles.push_back(t % 2 ? tri : Triangle{tri.i0, tri.i2, tri.i1, tri.material + 1});
    }
    shapes.push_back({"terrain 16 doubled", doubled});
    Mesh poisoned = Terrain(14, 9, 2, 0);
    poisoned.vertices[20].y = std::numeric_limits<float>::quiet_NaN();
    poisoned.vertices[77].x = std::numeric_limits<float>::infinity();
    poisoned.vertices[130].z = -std::numeric_limits<float>::infinity();
    shapes.push_back({"terrain 14, NaN and infinite positions", poisoned});
    Mesh flat = Terrain(18, 10, 2, 0);
    for (Vector3& v : flat.vertices) v.y = 0.0f;  // ties everywhere: slot order decides
    shapes.push_back({"flat terrain 18", flat});
    return shapes;
}

TEST(SimplifyMeshReference, IndexedPassMatchesTheScanOnGeneratedMeshes) {
    wntest::ScopedWorkDir dir;  // the debug calls write the simplifier's dump
    const float inf = std::numeric_limits<float>::infinity();
    const float maxErrors[] = {0.0f, 1e-6f, 0.01f, 0.5f, 1e30f, inf};
    int shrunk = 0, runs = 0;
    const std::vector<Shape> shapes = Shapes();
    for (const Shape& shape : shapes) {
        for (const float maxError : maxErrors) {
            for (const bool exhaustiveOnly : {false, true}) {
                for (const float weight : {0.0f, 0.01f}) {
                    for (const GuardSide side : kGuardSides) {
                        SCOPED_TRACE(std::string(shape.name) + " #" + std::to_string(&shape - shapes.data()) +
                                     " maxError " + std::to_string(maxError) +
                                     (exhaustiveOnly ? " exhaustive only" : " sampling") + " weight " +
                                     std::to_string(weight) + " " + wntest::GuardSideName(side));
                        const bool debug = maxError == 0.5f && weight == 0.0f;
                        const Outcome indexed = Simplify(shape.mesh, maxError, weight, exhaustiveOnly, debug,
                                                         ExhaustiveSearch::Indexed, side);
                        const Outcome scan =
                            Simplify(shape.mesh, maxError, weight, exhaustiveOnly, debug, ExhaustiveSearch::Scan, side);
                        ExpectSameBits(indexed, scan);
                        ExpectSameBits(Simplify(shape.mesh, maxError, weight, exhaustiveOnly, debug,
                                                ExhaustiveSearch::Indexed, side, true),
                                       scan);
                        ++runs;
                        if (scan.triangleCount < static_cast<int32_t>(shape.mesh.triangles.size())) ++shrunk;
                    }
                }
            }
        }
    }
    EXPECT_GT(shrunk, runs / 2);  // the comparison must see many collapses, not just empty passes
}

TEST(SimplifyMeshReference, IndexedPassMatchesTheScanOnLargeMeshes) {
    // Up to 20k triangles: long chains of collapses through the same index.
    struct Case {
        int n;
        int materials;
        int lockPercent;
        float maxError;
        bool exhaustiveOnly;
    };
    const Case cases[] = {{100, 1, 0, 1e30f, false}, {100, 4, 2, 0.05f, true}, {70, 3, 1, 1e30f, true}};
    // The guard page on one side per case: these runs are long.
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        const GuardSide side = &c - cases == 1 ? GuardSide::Before : GuardSide::After;
        const Mesh mesh = Terrain(c.n, 31u + c.n, c.materials, c.lockPercent);
        const Outcome indexed =
            Simplify(mesh, c.maxError, 0.0f, c.exhaustiveOnly, false, ExhaustiveSearch::Indexed, side);
        const Outcome scan = Simplify(mesh, c.maxError, 0.0f, c.exhaustiveOnly, false, ExhaustiveSearch::Scan, side);
        ExpectSameBits(indexed, scan);
        EXPECT_LT(scan.triangleCount, static_cast<int32_t>(mesh.triangles.size()) * 9 / 10);
    }
}

TEST(SimplifyMeshReference, IndexedPassMatchesTheScanWhereTheTreeIsDeep) {
    // Over 65,536 live candidates (about 75k) when the exhaustive pass starts, so the
    // winner search goes through every level of a deep tree; the terraces give
    // zero-cost collapses all over the mesh, whose ties the lowest slot breaks.
    constexpr int kSide = 160;
    Mesh terraces = Terrain(kSide, 77, 2, 1);
    for (size_t v = 0; v < terraces.vertices.size(); ++v) {
        const int x = static_cast<int>(v % (kSide + 1)), z = static_cast<int>(v / (kSide + 1));
        terraces.vertices[v].y = static_cast<float>(x / 9) + static_cast<float>(z / 13) * 0.5f;
    }
    struct Case {
        float maxError;
        bool exhaustiveOnly;
    };
    for (const Case c : {Case{1e-6f, true}, Case{0.02f, false}}) {
        SCOPED_TRACE("maxError " + std::to_string(c.maxError));
        const GuardSide side = c.exhaustiveOnly ? GuardSide::After : GuardSide::Before;
        const Outcome indexed =
            Simplify(terraces, c.maxError, 0.0f, c.exhaustiveOnly, false, ExhaustiveSearch::Indexed, side, true);
        const Outcome scan =
            Simplify(terraces, c.maxError, 0.0f, c.exhaustiveOnly, false, ExhaustiveSearch::Scan, side);
        ExpectSameBits(indexed, scan);
        EXPECT_LT(scan.triangleCount, static_cast<int32_t>(terraces.triangles.size()) * 9 / 10);
    }
}

// One sampling iteration over hand-made candidates: for every pattern of
// degenerate draws among the ten, the batched evaluation picks the same slot,
// leaves the same live candidates (costs included) in the same slots and writes
// the same trace as evaluating each draw as it comes.
struct DrawState {
    std::vector<Vector3> vertices;
    std::vector<Quadric> quadrics;
    std::vector<EdgeCandidate> candidates;
    std::vector<int32_t> remap;
    int32_t liveCount = 0;
};

struct DrawOutcome {
    DrawState state;
    int32_t best = -1;
    std::string trace;
};

DrawOutcome Draw(DrawState state, const uint32_t* outputs, SamplingEvaluation sampling) {
    worldnative::Passes p = {state.vertices.data(),
                             state.quadrics.data(),
                             state.candidates.data(),
                             state.remap.data(),
                             state.liveCount,
                             -1,
                             -1};
    testing::internal::CaptureStderr();
    DrawOutcome o;
    o.best = worldnative::SelectByDraws(p, outputs, true, sampling);
    o.trace = testing::internal::GetCapturedStderr();
    state.liveCount = p.liveCount;
    o.state = std::move(state);
    return o;
}

bool Degenerate(const DrawState& s, int32_t slot) {
    auto resolve = [&](int32_t x) {
        while (s.remap[x] != x) x = -(s.remap[x] + 2);
        return x;
    };
    return resolve(s.candidates[slot].keep) == resolve(s.candidates[slot].drop);
}

TEST(SimplifyMeshReference, BatchedDrawsMatchOneByOneWhereverDegenerateDrawsFall) {
    constexpr int kDraws = worldnative::kDrawsPerCollapse;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint32_t state = 99;
    int movedPending = 0, repeats = 0;
    for (uint32_t pattern = 0; pattern < (1u << kDraws); ++pattern) {
        SCOPED_TRACE("degenerate draws " + std::to_string(pattern));
        // 24 vertices, 8..15 merged into 0..7; 40 candidates, half of them
        // naming a merged vertex and its survivor (degenerate).
        DrawState s;
        for (int32_t v = 0; v < 24; ++v) {
            s.vertices.push_back({float(Next(state) % 7), float(Next(state) % 5) * 0.5f, float(v % 3)});
            Quadric q{};
            double* f = &q.aa;
            // Singular, solvable, tied, NaN and infinite quadrics side by side.
            const uint32_t kind = Next(state) % 8;
            for (int i = 0; i < 10; ++i) f[i] = kind == 0 ? 0.0 : double(int(Next(state) % 9) - 2) * 0.25;
            if (kind == 1) q.cc = nan;
            if (kind == 2) q.dd = std::numeric_limits<double>::infinity();
            if (kind == 3) q = Quadric{1, 0, 0, 1, 0, 1, 0, 0, 0, 1};
            s.quadrics.push_back(q);
            s.remap.push_back(v >= 8 && v < 16 ? -(v - 8) - 2 : v);
        }
        for (int32_t slot = 0; slot < 40; ++slot) {
            const int32_t a = static_cast<int32_t>(Next(state) % 8);
            if (Next(state) % 2 == 0) {
                s.candidates.push_back({a + 8 * int32_t(Next(state) % 2), a, -1.0f});
            } else {
                s.candidates.push_back({a + 8 * int32_t(Next(state) % 2), 16 + int32_t(Next(state) % 8), -1.0f});
            }
        }
        s.liveCount = 40;
        // Outputs that make draw j degenerate exactly where the pattern says,
        // found by following what the draws do to the live range.
        DrawState walk = s;
        uint32_t outputs[kDraws];
        std::vector<int32_t> evaluated;
        for (int j = 0; j < kDraws; ++j) {
            const bool wantDegenerate = (pattern >> j & 1u) != 0;
            std::vector<int32_t> fits;
            for (int32_t slot = 0; slot < walk.liveCount; ++slot) {
                if (Degenerate(walk, slot) == wantDegenerate) fits.push_back(slot);
            }
            ASSERT_FALSE(fits.empty());
            // Sometimes the last live slot, so that a later removal moves it,
            // and sometimes a slot drawn before.
            int32_t slot = fits[Next(state) % fits.size()];
            if (!wantDegenerate && !evaluated.empty() && Next(state) % 4 == 0) {
                slot = evaluated[Next(state) % evaluated.size()];
                ++repeats;
            } else if (!wantDegenerate && Next(state) % 3 == 0 && !Degenerate(walk, walk.liveCount - 1)) {
                slot = walk.liveCount - 1;
            }
            outputs[j] = static_cast<uint32_t>(slot) + static_cast<uint32_t>(walk.liveCount) * (Next(state) % 1000);
            if (wantDegenerate) {
                const int32_t last = walk.liveCount - 1;
                for (int32_t& e : evaluated) {
                    if (e == last) {
                        e = slot;
                        ++movedPending;
                    }
                }
                walk.candidates[slot] = walk.candidates[last];
                walk.liveCount = last;
            } else {
                evaluated.push_back(slot);
            }
        }
        const DrawOutcome batched = Draw(s, outputs, SamplingEvaluation::Batched);
        const DrawOutcome oneByOne = Draw(s, outputs, SamplingEvaluation::OneByOne);
        EXPECT_EQ(batched.best, oneByOne.best);
        EXPECT_EQ(batched.trace, oneByOne.trace);
        EXPECT_EQ(batched.state.liveCount, oneByOne.state.liveCount);
        EXPECT_EQ(oneByOne.state.liveCount, 40 - std::popcount(pattern));
        // Slots past the live range are never read again; they may differ.
        std::vector<EdgeCandidate> live = batched.state.candidates, reference = oneByOne.state.candidates;
        live.resize(static_cast<size_t>(batched.state.liveCount));
        reference.resize(static_cast<size_t>(oneByOne.state.liveCount));
        EXPECT_TRUE(SameBytes(live, reference));
        if (pattern != (1u << kDraws) - 1) {
            EXPECT_NE(oneByOne.best, -1);
        }
    }
    // The cases that need care did come up: an evaluated draw's slot moved
    // down by a later removal, and a slot drawn twice.
    EXPECT_GT(movedPending, 20);
    EXPECT_GT(repeats, 100);
}

}  // namespace
