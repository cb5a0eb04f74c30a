// The simplifier's set-up steps against their plain versions in
// support/setup_reference.h, bit for bit, on many generated inputs: special
// coordinates (zeros of both signs, infinities, NaN, subnormals, huge values),
// repeated positions, degenerate triangles and locked vertices, at sizes that
// reach every partial block. The steps get their arrays flush against an
// inaccessible page (support/guarded.h), after the last element on even runs
// and before the first on odd ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/edge_table.h"
#include "mesh/simplifier.h"
#include "support/bits.h"
#include "support/guarded.h"
#include "support/mesh.h"
#include "support/setup_reference.h"

namespace {

using wntest::Bits;
using wntest::Guarded;
using wntest::GuardSide;
using worldnative::EdgeCandidate;
using worldnative::Quadric;

struct Random {
    uint64_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
};

float Coordinate(Random& r) {
    static const float kSpecial[] = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     -1.0f,
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::denorm_min(),
                                     -1e-40f,
                                     3.4e38f,
                                     -1e30f,
                                     1e-20f};
    const uint32_t kind = r.Next() % 16;
    if (kind == 0) return kSpecial[r.Below(12)];
    if (kind < 4) return static_cast<float>(r.Below(9) - 4);  // on a small grid: flat and collinear triangles
    return (static_cast<float>(r.Next() % 2000001) - 1000000.0f) / static_cast<float>(1 + r.Below(5000));
}

// A random mesh: some positions repeated, some triangles naming a vertex twice,
// some vertices unused, a share of them locked.
wntest::Mesh RandomMesh(Random& r) {
    wntest::Mesh m;
    const int32_t v = 1 + r.Below(r.Below(4) == 0 ? 8 : 160);
    const int32_t lockPercent = r.Below(4) == 0 ? 0 : (r.Below(5) == 0 ? 100 : r.Below(60));
    const bool special = r.Below(3) == 0;
    for (int32_t i = 0; i < v; ++i) {
        if (i > 0 && r.Below(8) == 0) {
            m.vertices.push_back(m.vertices[r.Below(i)]);
        } else if (special) {
            m.vertices.push_back({Coordinate(r), Coordinate(r), Coordinate(r)});
        } else {
            m.vertices.push_back({static_cast<float>(r.Below(2001) - 1000) / 64.0f,
                                  static_cast<float>(r.Below(2001) - 1000) / 64.0f,
                                  static_cast<float>(r.Below(2001) - 1000) / 64.0f});
        }
        m.locked.push_back(r.Below(100) < lockPercent ? 1 : 0);
    }
    const int32_t t = r.Below(4) == 0 ? r.Below(9) : r.Below(400);
    // Some meshes use only the lower vertices, so that the upper ones stay unused.
    const int32_t used = r.Below(3) == 0 ? 1 + r.Below(v) : v;
    for (int32_t i = 0; i < t; ++i) {
        Triangle tri = {r.Below(used), r.Below(used), r.Below(used), r.Below(4)};
        if (r.Below(10) == 0) tri.i1 = tri.i0;
        if (r.Below(10) == 0) tri.i2 = tri.i1;
        m.triangles.push_back(tri);
    }
    return m;
}

// Bit for bit, except that NaN is matched by any NaN: which NaN an operation
// on two of them returns is the compiler's choice and never reaches a result.
void ExpectSameQuadric(const Quadric& actual, const Quadric& expected, int32_t vertex) {
    const double* a = &actual.aa;
    const double* e = &expected.aa;
    for (int f = 0; f < 10; ++f) {
        if (std::isnan(e[f])) {
            EXPECT_TRUE(std::isnan(a[f])) << "vertex " << vertex << " field " << f;
        } else {
            EXPECT_EQ(Bits(a[f]), Bits(e[f]))
                << "vertex " << vertex << " field " << f << ": " << a[f] << " vs " << e[f];
        }
    }
}

void ExpectSameCost(float actual, float expected, size_t slot) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << "slot " << slot;
    } else {
        EXPECT_EQ(Bits(actual), Bits(expected)) << "slot " << slot;
    }
}

GuardSide SideOf(int run) {
    return run % 2 == 0 ? GuardSide::After : GuardSide::Before;
}

// The mesh as the steps get it: its arrays against a guard page.
struct GuardedMesh {
    Guarded<Vector3> vertices;
    Guarded<uint8_t> locked;
    Guarded<Triangle> triangles;
    GuardedMesh(const wntest::Mesh& m, GuardSide side)
        : vertices(m.vertices, side), locked(m.locked, side), triangles(m.triangles, side) {}
};

// Runs `check` on 3000 random meshes drawn from `seed`, each traced by its
// number; `check` gets the mesh, its counts and the generator for more.
template <class Check>
void OnRandomMeshes(uint64_t seed, Check check) {
    Random r{seed};
    for (int run = 0; run < 3000; ++run) {
        SCOPED_TRACE(run);
        wntest::Mesh m = RandomMesh(r);
        check(m, static_cast<int32_t>(m.vertices.size()), static_cast<int32_t>(m.triangles.size()), r, run);
    }
}

TEST(SimplifierSetUp, FaceQuadricsCountsAndCandidatesMatchThePlainWalk) {
    OnRandomMeshes(0x9E3779B97F4A7C15ull, [](const wntest::Mesh& m, int32_t v, int32_t t, Random&, int run) {
        std::vector<Quadric> expected(v);
        std::vector<int32_t> expectedRemap(v, -1);
        wntest::ReferenceFaceQuadrics(m.vertices.data(), v, m.triangles.data(), t, expected.data(),
                                      expectedRemap.data());
        const GuardSide side = SideOf(run);
        const GuardedMesh g(m, side);
        // Whatever the block held before: every quadric is written.
        std::vector<Quadric> dirty(v);
        std::memset(dirty.data(), run % 2 == 0 ? 0xFF : 0x5A, dirty.size() * sizeof(Quadric));
        Guarded<Quadric> actual(dirty, side);
        Guarded<int32_t> remap(std::vector<int32_t>(v, -1), side);
        worldnative::AddFaceQuadrics(g.vertices.data(), v, g.triangles.data(), t, actual.data(), remap.data());
        ASSERT_EQ(remap.ToVector(), expectedRemap);
        for (int32_t i = 0; i < v; ++i) ExpectSameQuadric(actual[i], expected[i], i);
        EXPECT_TRUE(actual.SlackIntact() && remap.SlackIntact());

        const int64_t count = worldnative::CountEdgeCandidates(g.triangles.data(), t, g.locked.data());
        const Guarded<Quadric> quadrics(expected, side);
        for (const bool evaluate : {false, true}) {
            const std::vector<EdgeCandidate> reference = wntest::ReferenceCandidates(
                m.vertices.data(), expected.data(), m.triangles.data(), t, m.locked.data(), evaluate);
            ASSERT_EQ(count, static_cast<int64_t>(reference.size()));
            // Exactly the slots asked for: a write past the count faults, or
            // (guarded before) spoils the slack.
            Guarded<EdgeCandidate> built(std::vector<EdgeCandidate>(reference.size(), EdgeCandidate{-7, -7, -7.0f}),
                                         side);
            worldnative::BuildEdgeCandidates(g.triangles.data(), t, g.locked.data(), g.vertices.data(), quadrics.data(),
                                             built.data(), static_cast<int32_t>(count), evaluate);
            for (size_t k = 0; k < reference.size(); ++k) {
                ASSERT_EQ(built[k].keep, reference[k].keep) << "slot " << k;
                ASSERT_EQ(built[k].drop, reference[k].drop) << "slot " << k;
                if (evaluate) ExpectSameCost(built[k].cost, reference[k].cost, k);
            }
            EXPECT_TRUE(built.SlackIntact()) << "written past the count";
        }
    });
}

// Compaction of `m` under the merge table `remap` against the plain steps,
// every byte, without room for its flags and with it.
void ExpectCompactionAsPlain(const wntest::Mesh& m, const std::vector<int32_t>& remap, GuardSide side) {
    const int32_t v = static_cast<int32_t>(m.vertices.size());
    wntest::Mesh expected = m;
    std::vector<int32_t> expectedRemap = remap;
    int32_t expectedVertexCount = 0, expectedTriangleCount = static_cast<int32_t>(m.triangles.size());
    wntest::ReferenceCompact(expected.vertices.data(), v, expected.triangles.data(), &expectedTriangleCount,
                             expectedRemap.data(), &expectedVertexCount);
    const size_t needed = worldnative::CompactScratchBytes(static_cast<int32_t>(m.triangles.size()));
    for (const size_t room : {size_t{0}, needed - 1, needed}) {
        GuardedMesh actual(m, side);
        Guarded<int32_t> actualRemap(remap, side);
        // Exactly `room` bytes: a write past them faults, or spoils the slack.
        Guarded<uint8_t> scratch(std::vector<uint8_t>(room, 0xA5), side);
        int32_t vertexCount = 0, triangleCount = static_cast<int32_t>(m.triangles.size());
        worldnative::CompactMesh(actual.vertices.data(), v, actual.triangles.data(), &triangleCount, actualRemap.data(),
                                 &vertexCount, scratch.data(), room);
        EXPECT_EQ(vertexCount, expectedVertexCount);
        EXPECT_EQ(triangleCount, expectedTriangleCount);
        EXPECT_EQ(actualRemap.ToVector(), expectedRemap);
        // Past the new counts too.
        EXPECT_TRUE(wntest::SameBytes(actual.vertices.ToVector(), expected.vertices));
        EXPECT_TRUE(wntest::SameBytes(actual.triangles.ToVector(), expected.triangles));
        EXPECT_TRUE(scratch.SlackIntact() && actual.vertices.SlackIntact() && actual.triangles.SlackIntact() &&
                    actualRemap.SlackIntact())
            << "written past an array";
    }
}

// Where the walk ends: degenerate triangles (D) and kept ones (K) in every
// order that settles the last slot differently. Vertex 0 is unused, so that
// renumbering changes every index.
TEST(SimplifierSetUp, CompactionEndsWhereThePlainWalkEnds) {
    const std::vector<const char*> orders = {"D",   "K",   "KD",   "DK",   "DD",   "KKD",  "DDK",
                                             "DKD", "KDD", "DKDD", "DDKK", "KDKD", "DDDK", "KDDDK"};
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        wntest::Mesh m;
        for (int i = 0; i < 5; ++i) m.vertices.push_back({static_cast<float>(i), 1, 2});
        m.locked.assign(5, 0);
        for (int32_t i = 0; order[i] != 0; ++i) {
            m.triangles.push_back(order[i] == 'K' ? Triangle{1, 2, 4, i} : Triangle{3, 3, 1, i});
        }
        for (const GuardSide side : wntest::kGuardSides) ExpectCompactionAsPlain(m, {-1, 1, 2, 3, 4}, side);
    }
}

// Merge tables as the passes leave them: unused vertices -1, live ones
// themselves, merged ones linked (-s - 2) to the vertex they went into, which
// may have been merged later itself.
TEST(SimplifierSetUp, CompactionMatchesThePlainWalkOnEveryByte) {
    OnRandomMeshes(0xD1B54A32D192ED03ull, [](wntest::Mesh& m, int32_t v, int32_t, Random& r, int run) {
        std::vector<int32_t> remap(v, -1);
        for (const Triangle& t : m.triangles) {
            for (const int32_t corner : {t.i0, t.i1, t.i2}) remap[corner] = corner;
        }
        std::vector<int32_t> live;
        for (int32_t i = 0; i < v; ++i) {
            if (remap[i] == i) live.push_back(i);
        }
        // Collapse a random share of the live vertices, one at a time.
        const int32_t collapses = live.size() < 2 ? 0 : r.Below(static_cast<int32_t>(live.size()));
        for (int32_t c = 0; c < collapses; ++c) {
            const int32_t a = r.Below(static_cast<int32_t>(live.size()));
            int32_t b = r.Below(static_cast<int32_t>(live.size()) - 1);
            if (b >= a) ++b;
            remap[live[a]] = -live[b] - 2;
            live.erase(live.begin() + a);
        }
        ExpectCompactionAsPlain(m, remap, SideOf(run));
    });
}

// One constraint on any two corners, then a run of them (edges 3 t + j, some
// repeated) as the border pass hands them over, across a block's end at times.
TEST(SimplifierSetUp, BorderConstraintsMatchThePlainSteps) {
    OnRandomMeshes(0x2545F4914F6CDD1Dull, [](const wntest::Mesh& m, int32_t, int32_t t, Random& r, int) {
        if (t == 0) return;
        // Quadrics that already hold something, special values included.
        std::vector<Quadric> actual(m.vertices.size());
        for (Quadric& q : actual) {
            double* f = &q.aa;
            for (int i = 0; i < 10; ++i) f[i] = static_cast<double>(Coordinate(r)) * (r.Below(2) ? 1.0 : 1e-3);
        }
        std::vector<Quadric> expected = actual;
        const Triangle& tri = m.triangles[r.Below(t)];
        const int32_t cornerA = r.Below(3), cornerB = (cornerA + 1 + r.Below(2)) % 3;
        worldnative::AddBorderConstraint(m.vertices.data(), actual.data(), tri, cornerA, cornerB);
        wntest::ReferenceBorderConstraint(m.vertices.data(), expected.data(), tri, cornerA, cornerB);

        std::vector<int32_t> edges(r.Below(4) == 0 ? 60 + r.Below(80) : r.Below(12));
        for (int32_t& e : edges) e = 3 * r.Below(t) + r.Below(3);
        worldnative::AddBorderConstraints(m.vertices.data(), actual.data(), m.triangles.data(), edges.data(),
                                          static_cast<int64_t>(edges.size()));
        for (const int32_t e : edges) {
            const int32_t j = e % 3;
            wntest::ReferenceBorderConstraint(m.vertices.data(), expected.data(), m.triangles[e / 3], j, (j + 1) % 3);
        }
        for (size_t i = 0; i < actual.size(); ++i) ExpectSameQuadric(actual[i], expected[i], static_cast<int32_t>(i));
    });
}

// The vertex-filtered border pass against the pass that looks up every edge,
// its block dirty on entry.
TEST(SimplifierSetUp, FilteredBorderPassMatchesTheWholeTable) {
    OnRandomMeshes(0x94D049BB133111EBull, [](const wntest::Mesh& m, int32_t v, int32_t t, Random&, int run) {
        std::vector<Quadric> expected(v);
        std::vector<worldnative::EdgeEntry> table(worldnative::EdgeTableCapacity(t));
        worldnative::MarkMaterialBorders(m.vertices.data(), expected.data(), m.triangles.data(), t, table.data());
        const GuardedMesh g(m, SideOf(run));
        Guarded<Quadric> actual(static_cast<size_t>(v), SideOf(run));
        Guarded<uint64_t> block(
            std::vector<uint64_t>((worldnative::BorderScratchBytes(v, t) + 7) / 8, 0x5A5A5A5A5A5A5A5Aull), SideOf(run));
        worldnative::MarkMaterialBorders(g.vertices.data(), v, actual.data(), g.triangles.data(), t, block.data());
        for (int32_t i = 0; i < v; ++i) ExpectSameQuadric(actual[i], expected[i], i);
        EXPECT_TRUE(actual.SlackIntact() && block.SlackIntact()) << "written past an array";
    });
}

}  // namespace
