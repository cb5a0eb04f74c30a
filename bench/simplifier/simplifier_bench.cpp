// SimplifyMesh at game sizes beside meshoptimizer's simplifier (the peer,
// linked here only), on smooth terrains and a blocky voxel surface. Prints
// Google Benchmark's rows, then a table of ratios from the same run: ns per
// input triangle, the peer asked for the same triangle count, the surface
// distance of both results, the old scan's time, and the scratch bytes.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "exports.h"
#include "mesh/simplifier.h"
#include "simplifier/meshes.h"
#include "workloads.h"

namespace {

using wnbench::Mesh;

struct Output {
    Mesh mesh;  // the kept prefix
    std::vector<int32_t> remap;
};

Output Simplify(const Mesh& input, float maxError, worldnative::ExhaustiveSearch search) {
    Output o{input, std::vector<int32_t>(input.vertices.size())};
    int32_t vertexCount = static_cast<int32_t>(input.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(input.triangles.size());
    worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, maxError, 0.0f,
                                  o.mesh.vertices.data(), o.mesh.locked.data(), &vertexCount, o.mesh.triangles.data(),
                                  &triangleCount, o.remap.data(), false, false, search);
    o.mesh.vertices.resize(vertexCount);
    o.mesh.triangles.resize(triangleCount);
    return o;
}

std::vector<unsigned> Indices(const Mesh& m) {
    std::vector<unsigned> indices;
    for (const Triangle& t : m.triangles) {
        indices.push_back(static_cast<unsigned>(t.i0));
        indices.push_back(static_cast<unsigned>(t.i1));
        indices.push_back(static_cast<unsigned>(t.i2));
    }
    return indices;
}

size_t PeerSimplify(const Mesh& m, const std::vector<unsigned>& indices, size_t targetTriangles,
                    std::vector<unsigned>& out) {
    out.resize(indices.size());
    return meshopt_simplify(out.data(), indices.data(), indices.size(), &m.vertices[0].x, m.vertices.size(),
                            sizeof(Vector3), targetTriangles * 3, 1e30f) /
           3;
}

// -- Surface distance -----------------------------------------------------------

struct P {
    double x, y, z;
};
P Sub(P a, P b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(P a, P b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
P Lerp(P a, P b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// Squared distance from p to triangle abc (closest point by regions).
double PointTriangle(P p, P a, P b, P c) {
    const P ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    P q;
    if (d1 <= 0 && d2 <= 0) {
        q = a;
    } else {
        const P bp = Sub(p, b);
        const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
        const P cp = Sub(p, c);
        const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            q = b;
        } else if (d6 >= 0 && d5 <= d6) {
            q = c;
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            q = Lerp(a, b, d1 / (d1 - d3));
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            q = Lerp(a, c, d2 / (d2 - d6));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            q = Lerp(b, c, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
        } else {
            const double denom = 1.0 / (va + vb + vc);
            const double v = vb * denom, w = vc * denom;
            q = {a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w};
        }
    }
    const P d = Sub(p, q);
    return Dot(d, d);
}

// Nearest-triangle queries through a uniform grid of triangle bounding boxes.
struct SurfaceIndex {
    const std::vector<Vector3>* vertices;
    std::vector<std::array<unsigned, 3>> tris;
    double cell;
    P lo;
    int nx, ny, nz;
    std::vector<std::vector<int>> cells;

    SurfaceIndex(const std::vector<Vector3>& v, const std::vector<std::array<unsigned, 3>>& t) : vertices(&v), tris(t) {
        P mn{1e30, 1e30, 1e30}, mx{-1e30, -1e30, -1e30};
        for (const auto& tri : tris) {
            for (unsigned i : tri) {
                const Vector3& q = v[i];
                mn = {std::min(mn.x, double(q.x)), std::min(mn.y, double(q.y)), std::min(mn.z, double(q.z))};
                mx = {std::max(mx.x, double(q.x)), std::max(mx.y, double(q.y)), std::max(mx.z, double(q.z))};
            }
        }
        const double volume = std::max(1.0, (mx.x - mn.x + 1) * (mx.y - mn.y + 1) * (mx.z - mn.z + 1));
        cell = std::max(0.5, std::cbrt(volume / std::max<size_t>(1, tris.size())) * 2);
        lo = mn;
        nx = static_cast<int>((mx.x - mn.x) / cell) + 1;
        ny = static_cast<int>((mx.y - mn.y) / cell) + 1;
        nz = static_cast<int>((mx.z - mn.z) / cell) + 1;
        cells.resize(static_cast<size_t>(nx) * ny * nz);
        for (size_t t = 0; t < tris.size(); ++t) {
            P a = Pt(tris[t][0]), b = Pt(tris[t][1]), c = Pt(tris[t][2]);
            const int x0 = Cx(std::min({a.x, b.x, c.x}), 0), x1 = Cx(std::max({a.x, b.x, c.x}), 0);
            const int y0 = Cx(std::min({a.y, b.y, c.y}), 1), y1 = Cx(std::max({a.y, b.y, c.y}), 1);
            const int z0 = Cx(std::min({a.z, b.z, c.z}), 2), z1 = Cx(std::max({a.z, b.z, c.z}), 2);
            for (int x = x0; x <= x1; ++x)
                for (int y = y0; y <= y1; ++y)
                    for (int z = z0; z <= z1; ++z) cells[(static_cast<size_t>(x) * ny + y) * nz + z].push_back(int(t));
        }
    }
    P Pt(unsigned i) const { return {(*vertices)[i].x, (*vertices)[i].y, (*vertices)[i].z}; }
    int Cx(double value, int axis) const {
        const double origin = axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z;
        const int n = axis == 0 ? nx : axis == 1 ? ny : nz;
        return std::clamp(static_cast<int>((value - origin) / cell), 0, n - 1);
    }
    double Distance(P p) const {
        const int cx = Cx(p.x, 0), cy = Cx(p.y, 1), cz = Cx(p.z, 2);
        double best = 1e300;
        for (int r = 0; r < std::max({nx, ny, nz}); ++r) {
            for (int x = cx - r; x <= cx + r; ++x)
                for (int y = cy - r; y <= cy + r; ++y)
                    for (int z = cz - r; z <= cz + r; ++z) {
                        if (std::max({std::abs(x - cx), std::abs(y - cy), std::abs(z - cz)}) != r) continue;
                        if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
                        for (int t : cells[(static_cast<size_t>(x) * ny + y) * nz + z]) {
                            best = std::min(best, PointTriangle(p, Pt(tris[t][0]), Pt(tris[t][1]), Pt(tris[t][2])));
                        }
                    }
            // Everything further than r cells away is at least r * cell off.
            if (best < 1e300 && std::sqrt(best) <= r * cell) break;
        }
        return std::sqrt(best);
    }
};

struct Quality {
    double mean = 0, max = 0;
};

// Points sampled on each surface, measured to the other; both directions pooled.
Quality Distance(const std::vector<Vector3>& va, const std::vector<std::array<unsigned, 3>>& ta,
                 const std::vector<Vector3>& vb, const std::vector<std::array<unsigned, 3>>& tb) {
    Quality q;
    size_t samples = 0;
    auto measure = [&](const std::vector<Vector3>& v, const std::vector<std::array<unsigned, 3>>& t,
                       const SurfaceIndex& other) {
        const size_t step = std::max<size_t>(1, t.size() / 20000);
        uint32_t state = 12345;
        for (size_t i = 0; i < t.size(); i += step) {
            state = state * 1664525u + 1013904223u;
            double u = (state >> 8) / 16777216.0;
            state = state * 1664525u + 1013904223u;
            double w = (state >> 8) / 16777216.0;
            if (u + w > 1) u = 1 - u, w = 1 - w;
            const Vector3 &a = v[t[i][0]], &b = v[t[i][1]], &c = v[t[i][2]];
            const P p{a.x + (b.x - a.x) * u + (c.x - a.x) * w, a.y + (b.y - a.y) * u + (c.y - a.y) * w,
                      a.z + (b.z - a.z) * u + (c.z - a.z) * w};
            const double d = other.Distance(p);
            q.mean += d;
            q.max = std::max(q.max, d);
            ++samples;
        }
    };
    const SurfaceIndex ia(va, ta), ib(vb, tb);
    measure(va, ta, ib);
    measure(vb, tb, ia);
    q.mean /= std::max<size_t>(1, samples);
    return q;
}

std::vector<std::array<unsigned, 3>> Tris(const Mesh& m) {
    std::vector<std::array<unsigned, 3>> t;
    for (const Triangle& tri : m.triangles) t.push_back({unsigned(tri.i0), unsigned(tri.i1), unsigned(tri.i2)});
    return t;
}

std::vector<std::array<unsigned, 3>> Tris(const std::vector<unsigned>& indices, size_t triangles) {
    std::vector<std::array<unsigned, 3>> t;
    for (size_t i = 0; i < triangles; ++i) t.push_back({indices[3 * i], indices[3 * i + 1], indices[3 * i + 2]});
    return t;
}

// -- Rows ---------------------------------------------------------------------------

struct Case {
    std::string name;
    Mesh mesh;
    float maxError;
    bool withScan;
    size_t resultTriangles = 0;
};

std::vector<Case>& Cases() {
    static std::vector<Case> cases;
    return cases;
}

void BM_SimplifyMesh(benchmark::State& state, const Case* c, worldnative::ExhaustiveSearch search) {
    for (auto _ : state) {
        state.PauseTiming();
        Mesh work = c->mesh;
        std::vector<int32_t> remap(work.vertices.size());
        int32_t vertexCount = static_cast<int32_t>(work.vertices.size());
        int32_t triangleCount = static_cast<int32_t>(work.triangles.size());
        state.ResumeTiming();
        worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, c->maxError, 0.0f,
                                      work.vertices.data(), work.locked.data(), &vertexCount, work.triangles.data(),
                                      &triangleCount, remap.data(), false, false, search);
        benchmark::DoNotOptimize(triangleCount);
    }
}

void BM_Peer(benchmark::State& state, const Case* c) {
    const std::vector<unsigned> indices = Indices(c->mesh);
    std::vector<unsigned> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PeerSimplify(c->mesh, indices, c->resultTriangles, out));
    }
}

// Keeps the median CPU time of each row, in nanoseconds.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

size_t recordedScratch = 0;

// The scratch block per input triangle as SimplifyMesh asks for it, and as it
// was at first (quadrics; candidates with a 12-byte position each; the index).
void ScratchFigures(const Mesh& m, float maxError, double* before, double* after) {
    int64_t candidates = 0;
    for (const Triangle& t : m.triangles) {
        const int32_t c[3] = {t.i0, t.i1, t.i2};
        for (int j = 0; j < 3; ++j) {
            const int32_t a = c[j], b = c[(j + 1) % 3];
            candidates += a < b && !m.locked[a] && !m.locked[b] ? 1 : 0;
        }
    }
    const double v = static_cast<double>(m.vertices.size()), e = static_cast<double>(candidates);
    const double t = static_cast<double>(m.triangles.size());
    const double index = e * 8 + 4 * (v + 5 * e);
    *before = (v * 80 + std::max(e * 24 + index, t * 4 * 12)) / t;

    Mesh work = m;
    std::vector<int32_t> remap(work.vertices.size());
    int32_t vertexCount = static_cast<int32_t>(work.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(work.triangles.size());
    worldnative::SimplifyMeshWith(
        [](std::size_t size) {
            recordedScratch = size;
            return std::malloc(size);
        },
        maxError, 0.0f, work.vertices.data(), work.locked.data(), &vertexCount, work.triangles.data(), &triangleCount,
        remap.data(), false, false);
    *after = static_cast<double>(recordedScratch) / t;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<Case>& cases = Cases();
    cases.push_back({"terrain 10k", wnbench::SmoothTerrain(71), 0.5f, false});
    cases.push_back({"terrain 100k", wnbench::SmoothTerrain(224), 0.5f, true});
    cases.push_back({"terrain 1M", wnbench::SmoothTerrain(707), 0.5f, false});
    cases.push_back({"voxel surface", wnbench::VoxelSurface(), 0.01f, false});
    // For profilers: `--profile "voxel surface" 200` runs only that call and
    // prints the least and the median thread CPU time of one call.
#if defined(WN_PHASE_TIMES)
    // `--phases "terrain 1M" 7`: the median and range of each phase over that many calls.
    if (argc == 4 && std::string(argv[1]) == "--phases") {
        for (const Case& c : cases) {
            if (c.name != argv[2]) continue;
            const int runs = std::max(1, std::atoi(argv[3]));
            std::vector<std::vector<double>> times(worldnative::kPhaseCount + 1);
            for (int run = 0; run < runs; ++run) {
                Mesh work = c.mesh;
                std::vector<int32_t> remap(work.vertices.size());
                int32_t vertexCount = static_cast<int32_t>(work.vertices.size());
                int32_t triangleCount = static_cast<int32_t>(work.triangles.size());
                worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, c.maxError, 0.0f,
                                              work.vertices.data(), work.locked.data(), &vertexCount,
                                              work.triangles.data(), &triangleCount, remap.data(), false, false);
                double total = 0;
                for (int p = 0; p < worldnative::kPhaseCount; ++p) {
                    times[p].push_back(worldnative::phaseSeconds[p]);
                    total += worldnative::phaseSeconds[p];
                }
                times[worldnative::kPhaseCount].push_back(total);
            }
            const char* names[] = {"set-up", "borders",    "candidates", "sampling", "refresh",
                                   "index",  "exhaustive", "compaction", "total"};
            std::printf("| %s, %d calls | median ms | least .. most | ns per input triangle |\n|---|---|---|---|\n",
                        c.name.c_str(), runs);
            for (size_t p = 0; p < times.size(); ++p) {
                std::sort(times[p].begin(), times[p].end());
                std::printf("| %s | %.2f | %.2f .. %.2f | %.1f |\n", names[p], times[p][times[p].size() / 2] * 1e3,
                            times[p].front() * 1e3, times[p].back() * 1e3,
                            times[p][times[p].size() / 2] * 1e9 / c.mesh.triangles.size());
            }
            return 0;
        }
        std::fprintf(stderr, "no mesh named %s\n", argv[2]);
        return 2;
    }
#endif
    if (argc == 4 && std::string(argv[1]) == "--profile") {
        for (const Case& c : cases) {
            if (c.name != argv[2]) continue;
            std::vector<double> times;
            for (int run = 0, runs = std::atoi(argv[3]); run < runs; ++run) {
                Mesh work = c.mesh;
                std::vector<int32_t> remap(work.vertices.size());
                int32_t vertexCount = static_cast<int32_t>(work.vertices.size());
                int32_t triangleCount = static_cast<int32_t>(work.triangles.size());
                const double start = ThreadSeconds();
                worldnative::SimplifyMeshWith([](std::size_t size) { return std::malloc(size); }, c.maxError, 0.0f,
                                              work.vertices.data(), work.locked.data(), &vertexCount,
                                              work.triangles.data(), &triangleCount, remap.data(), false, false);
                times.push_back(ThreadSeconds() - start);
            }
            std::sort(times.begin(), times.end());
            if (!times.empty()) {
                std::printf("%s: least %.3f ms, median %.3f ms over %zu calls\n", c.name.c_str(), times[0] * 1e3,
                            times[times.size() / 2] * 1e3, times.size());
            }
            return 0;
        }
        std::fprintf(stderr, "no mesh named %s\n", argv[2]);
        return 2;
    }
    for (Case& c : cases) {
        c.resultTriangles = Simplify(c.mesh, c.maxError, worldnative::ExhaustiveSearch::Indexed).mesh.triangles.size();
        // Medians of five single runs, in thread CPU time.
        auto rows = {benchmark::RegisterBenchmark(("SimplifyMesh/" + c.name).c_str(), BM_SimplifyMesh, &c,
                                                  worldnative::ExhaustiveSearch::Indexed),
                     benchmark::RegisterBenchmark(("meshopt_simplify/" + c.name).c_str(), BM_Peer, &c)};
        for (auto* row : rows)
            row->Iterations(1)->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
        if (c.withScan) {
            benchmark::RegisterBenchmark(("SimplifyMesh(scan)/" + c.name).c_str(), BM_SimplifyMesh, &c,
                                         worldnative::ExhaustiveSearch::Scan)
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly()
                ->Unit(benchmark::kMillisecond);
        }
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\n| mesh | triangles in -> out | SimplifyMesh | ns/triangle | meshopt_simplify | ratio | "
        "distance ours mean / max | distance peer mean / max | scratch B/triangle before -> after |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        const auto ours = reporter.medians.find("SimplifyMesh/" + c.name);
        const auto peer = reporter.medians.find("meshopt_simplify/" + c.name);
        if (ours == reporter.medians.end() || peer == reporter.medians.end()) continue;
        const Output result = Simplify(c.mesh, c.maxError, worldnative::ExhaustiveSearch::Indexed);
        const std::vector<unsigned> indices = Indices(c.mesh);
        std::vector<unsigned> out;
        const size_t peerTriangles = PeerSimplify(c.mesh, indices, c.resultTriangles, out);
        const Quality qo = Distance(c.mesh.vertices, Tris(c.mesh), result.mesh.vertices, Tris(result.mesh));
        const Quality qp = Distance(c.mesh.vertices, Tris(c.mesh), c.mesh.vertices, Tris(out, peerTriangles));
        double before = 0, after = 0;
        ScratchFigures(c.mesh, c.maxError, &before, &after);
        std::printf(
            "| %s | %zu -> %zu (peer %zu) | %.1f ms | %.0f | %.1f ms | %.2fx | %.4f / %.3f | %.4f / %.3f | "
            "%.0f -> %.0f |\n",
            c.name.c_str(), c.mesh.triangles.size(), result.mesh.triangles.size(), peerTriangles, ours->second / 1e6,
            ours->second / c.mesh.triangles.size(), peer->second / 1e6, ours->second / peer->second, qo.mean, qo.max,
            qp.mean, qp.max, before, after);
    }
    const auto scan = reporter.medians.find("SimplifyMesh(scan)/terrain 100k");
    const auto indexed = reporter.medians.find("SimplifyMesh/terrain 100k");
    if (scan != reporter.medians.end() && indexed != reporter.medians.end()) {
        std::printf("\nterrain 100k: the scan %.1f ms, the index %.1f ms: %.1fx faster\n", scan->second / 1e6,
                    indexed->second / 1e6, scan->second / indexed->second);
    }
    const auto small = reporter.medians.find("SimplifyMesh/terrain 10k");
    const auto large = reporter.medians.find("SimplifyMesh/terrain 1M");
    if (small != reporter.medians.end() && large != reporter.medians.end()) {
        std::printf(
            "ns per input triangle, 1M over 10k: %.2fx\n",
            (large->second / cases[2].mesh.triangles.size()) / (small->second / cases[0].mesh.triangles.size()));
    }
    return 0;
}
