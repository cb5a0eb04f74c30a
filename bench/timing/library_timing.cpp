// Times the exports through the built library, loaded by file name and bound
// by export name as the game does, each row beside its baseline in the same
// process; prints the table of ratios. One source for both libraries: built
// natively it loads libworldnative.so, cross-built it runs under Wine and
// loads worldnative.dll (Google Benchmark is not packaged for MinGW).
//
//   library_timing [--library path] [--save file] [--against file] [--only text] [--row i]
//   library_timing --count
//   library_timing --print so-file dll-file
//
// --save appends the medians to a file, --against reads those of another run
// (the .so's) and adds a column with this library's time over that one;
// --only runs the rows whose names contain the text, --row only row i (from
// 0; --count tells how many). `make bench` times each row with the .so and
// then with the DLL, one row at a time, so that both runs of a row lie a few
// seconds apart on this busy machine, and --print shows the tables.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exports.h"
#include "timing/library_api.h"
#include "workloads.h"

namespace {

// Every sample below starts on a tick of the thread CPU clock and runs for a
// quarter of a second or more (its ticks are coarse under Wine).
using wnbench::ThreadSeconds;
using wnbench::Api;
using wnbench::Bind;
using wnbench::Keep;
using wnbench::kSystem;

// Seconds per call: the median of five samples, each a quarter of a second of
// calls or more. Work and baseline samples alternate, so that a busy moment of
// the machine lands on both.
struct Timing {
    double work, baseline;
};

double Sample(const std::function<void()>& f) {
    // Start on a tick of the clock, so that a coarse clock loses at most
    // the part of one tick at the end.
    const double before = ThreadSeconds();
    double start = before;
    while (start == before) start = ThreadSeconds();
    double now = start;
    int64_t calls = 0;
    while (now - start < 0.25) {
        f();
        ++calls;
        now = ThreadSeconds();
    }
    return (now - start) / static_cast<double>(calls);
}

Timing Time(const std::function<void()>& work, const std::function<void()>& baseline) {
    work();
    baseline();
    std::vector<double> w, b;
    for (int i = 0; i < 5; ++i) {
        w.push_back(Sample(work));
        b.push_back(Sample(baseline));
    }
    std::sort(w.begin(), w.end());
    std::sort(b.begin(), b.end());
    return {w[2], b[2]};
}

struct Row {
    std::string name, baselineName, note;
    Timing t;
};

// One saved row a line: name, work and baseline seconds, baseline name, note.
std::vector<Row> Load(const std::string& file) {
    std::vector<Row> rows;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char name[256], baseline[256], note[256];  // files in binary mode: no \r from Windows
        Row r;
        while (std::fscanf(f, " %255[^\t]\t%lf\t%lf\t%255[^\t]\t%255[^\n]", name, &r.t.work, &r.t.baseline, baseline,
                           note) == 5) {
            r.name = name;
            r.baselineName = baseline;
            r.note = std::string(note) == "-" ? "" : " " + std::string(note);  // the scan ate its space
            rows.push_back(r);
        }
        std::fclose(f);
    }
    return rows;
}

void Save(const std::string& file, const std::vector<Row>& rows) {
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
        for (const Row& r : rows)
            std::fprintf(f, "%s\t%.9g\t%.9g\t%s\t%s\n", r.name.c_str(), r.t.work, r.t.baseline, r.baselineName.c_str(),
                         r.note.empty() ? "-" : r.note.c_str());
        std::fclose(f);
    }
}

// `against` holds the other library's work and baseline times by row name;
// the baseline's quotient shows how much of a difference is the process
// around the library (the C runtime's memcpy, Wine, a busy machine).
void Print(const char* system, const std::vector<Row>& rows, const std::map<std::string, Timing>& against) {
    std::printf("\n%s, thread CPU time, medians of 5:\n\n",
                system[0] == 'd' ? "worldnative.dll (under Wine)" : "libworldnative.so");
    std::printf("| work | ours | baseline | ratio |%s\n", against.empty() ? "" : " dll / so | baseline dll / so |");
    std::printf("|---|---|---|---|%s\n", against.empty() ? "" : "---|---|");
    for (const Row& r : rows) {
        std::printf("| %s%s | %.3f ms | %s %.3f ms | %.2fx |", r.name.c_str(), r.note.c_str(), r.t.work * 1e3,
                    r.baselineName.c_str(), r.t.baseline * 1e3, r.t.work / r.t.baseline);
        const auto so = against.find(r.name);
        if (so != against.end())
            std::printf(" %.2fx | %.2fx |", r.t.work / so->second.work, r.t.baseline / so->second.baseline);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = WN_LIBRARY_PATH, save, againstFile, only;
    int row = -1;
    bool count = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--count") count = true;
        if (flag == "--print" && i + 2 < argc) {
            const std::vector<Row> so = Load(argv[i + 1]), dll = Load(argv[i + 2]);
            std::map<std::string, Timing> against;
            for (const Row& r : so) against[r.name] = r.t;
            Print("so", so, {});
            Print("dll", dll, against);
            return 0;
        }
        if (i + 1 >= argc) break;
        if (flag == "--library") library = argv[++i];
        if (flag == "--save") save = argv[++i];
        if (flag == "--against") againstFile = argv[++i];
        if (flag == "--only") only = argv[++i];
        if (flag == "--row") row = std::atoi(argv[++i]);
    }
    int rowsSeen = 0;
    auto wanted = [&](const std::string& name) {
        const int index = rowsSeen++;
        return !count && name.find(only) != std::string::npos && (row < 0 || index == row);
    };
    Api api{};
    if (!count && !Bind(library, api)) {
        std::fprintf(stderr, "cannot load %s or bind its exports\n", library.c_str());
        return 1;
    }
    std::map<std::string, Timing> against;
    for (const Row& r : Load(againstFile)) against[r.name] = r.t;

    using namespace wnbench;
    std::vector<Row> rows;
    auto memcpyBoth = [](const VoxelBox& b, std::vector<uint8_t>& out) {
        return [&b, &out] {
            std::memcpy(out.data(), b.types.data(), b.types.size());
            std::memcpy(out.data(), b.densities.data(), b.densities.size());
            Keep(out.data());
        };
    };
    auto faces = [&](const char* name, auto generate) {
        if (!wanted(name)) return;
        const VoxelBox b = generate();
        std::vector<uint32_t> codes(b.types.size() / 2);
        std::vector<uint8_t> out(b.types.size());
        int32_t count = 0;
        const Timing t = Time(
            [&] {
                api.FindExposedFaces(b.extent, b.types.data(), b.densities.data(), b.extent, codes.data(),
                                     static_cast<int32_t>(codes.size()), &count);
                Keep(codes.data());
            },
            memcpyBoth(b, out));
        rows.push_back({name, "memcpy of both arrays", " (" + std::to_string(count / 1000) + "k faces)", t});
    };
    faces("FindExposedFaces, 96^3 terrain", [] { return Terrain(96, 36); });
    faces("FindExposedFaces, 256^3 terrain", [] { return Terrain(256, 96); });
    faces("FindExposedFaces, 256^3 caves", [] { return Caves(256, 64); });

    if (wanted("RasterizeOctree, 256^3 window")) {
        const Octree tree = TerrainOctree(256, 2, 2);
        const Int3 box = {256, 256, 256};
        std::vector<uint8_t> types(size_t{256} * 256 * 256), densities(types.size());
        const Timing t = Time(
            [&] {
                api.RasterizeOctree(tree.nodes.data(), 0, types.data(), densities.data(), box, box, 0, 0, 0, 0, 0, 0,
                                    tree.halfSize);
                Keep(types.data());
            },
            [&] {
                std::memset(types.data(), 1, types.size());
                std::memset(densities.data(), 0xFF, densities.size());
                Keep(types.data());
            });
        rows.push_back({"RasterizeOctree, 256^3 window", "memset of both outputs",
                        " (" + std::to_string(tree.nodes.size()) + " nodes, finest leaves 2 cells)", t});
    }

    // Each fluid row times one step against one pass that reads every flag and
    // level of the box, and notes the step's time per taking-part cell and per
    // cell that the step changes. A row that restores the levels before every
    // step (so that each call steps the state the row names) times the copy on
    // its own and takes it off.
    auto fluid = [&](const char* name, auto generate, bool restore) {
        if (!wanted(name)) return;
        FluidBox w = generate();
        const size_t n = w.levels.size();
        const std::vector<float> start = w.levels;
        double takingPart = 0, changed = 0;
        {
            std::vector<float> after = start;
            api.StepFluid(w.flags.data(), after.data(), w.extent, w.extent, 0.5f);
            for (size_t i = 0; i < n; ++i) {
                takingPart += (w.flags[i] & 0x40) != 0;
                changed += std::memcmp(&after[i], &start[i], sizeof(float)) != 0;
            }
        }
        const auto restoreLevels = [&] {
            if (restore) std::memcpy(w.levels.data(), start.data(), n * sizeof(float));
            Keep(w.levels.data());
        };
        const Timing withCopy = Time(
            [&] {
                restoreLevels();
                api.StepFluid(w.flags.data(), w.levels.data(), w.extent, w.extent, 0.5f);
                Keep(w.levels.data());
            },
            restoreLevels);
        const auto readPass = [&] {
            const uint32_t sum = ReadPass(w.flags.data(), w.levels.data(), n);
            Keep(&sum);
        };
        const Timing t = {withCopy.work - withCopy.baseline, Time(readPass, readPass).work};
        char note[160];
        int used = std::snprintf(note, sizeof note, " (%.1f ns per taking-part cell, ", t.work / takingPart * 1e9);
        if (changed > 0)
            std::snprintf(note + used, sizeof note - used, "%.1f ns per changed cell, %.2f M changed)",
                          t.work / changed * 1e9, changed / 1e6);
        else
            std::snprintf(note + used, sizeof note - used, "no cell changes)");
        rows.push_back({name, "one pass reading flags and levels", note, t});
    };
    fluid(
        "StepFluid, 256x128x256 random levels in the lower half",
        [] {
            return RandomWet({256, 128, 256}, 64);
        },
        true);
    fluid(
        "StepFluid, 256x128x256 dam break after 30 steps",
        [&] {
            return DamBreakFlowing({256, 128, 256}, 30, api.StepFluid);
        },
        true);
    fluid(
        "StepFluid, 256x128x256 dry",
        [] {
            return Pool({256, 128, 256}, 0);
        },
        false);
    fluid(
        "StepFluid, 256x128x256 resting pool, lower half full",
        [] {
            return Pool({256, 128, 256}, 64);
        },
        false);
    fluid(
        "StepFluid, 64^3 pool released (first step)",
        [] {
            return DamBreak({64, 64, 64});
        },
        true);

    if (wanted("DoubleFloats, 16 Mi floats")) {
        const size_t n = size_t{16} << 20;
        std::vector<float> values(n, 1.5f), copy(n);
        const Timing t = Time(
            [&] {
                api.DoubleFloats(values.data(), static_cast<int32_t>(n));
                Keep(values.data());
            },
            [&] {
                std::memcpy(copy.data(), values.data(), n * sizeof(float));
                Keep(copy.data());
            });
        rows.push_back({"DoubleFloats, 16 Mi floats", "memcpy of 64 MiB", "", t});
    }

    // A chunk's mesh, and a whole terrain tile's, whose arrays and scratch
    // block are far larger than the cache.
    auto simplify = [&](int side) {
        const std::string name =
            "SimplifyMesh, terrain of " + std::to_string(2 * side * side / 1000) + "k triangles, maxError 0.5";
        if (!wanted(name)) return;
        const Mesh mesh = TerrainMesh(side, false);
        Mesh work = mesh;
        std::vector<int32_t> remap(mesh.vertices.size());
        int32_t vertexCount = 0, triangleCount = 0, left = 0;
        auto restore = [&] {
            std::memcpy(work.vertices.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(Vector3));
            std::memcpy(work.triangles.data(), mesh.triangles.data(), mesh.triangles.size() * sizeof(Triangle));
            vertexCount = static_cast<int32_t>(mesh.vertices.size());
            triangleCount = static_cast<int32_t>(mesh.triangles.size());
        };
        const Timing t = Time(
            [&] {
                restore();
                api.SimplifyMesh(0.5f, 0.0f, work.vertices.data(), work.locked.data(), &vertexCount,
                                 work.triangles.data(), &triangleCount, remap.data(), false, false);
                left = triangleCount;
                Keep(work.triangles.data());
            },
            [&] {
                restore();
                Keep(work.triangles.data());
            });
        rows.push_back({name, "copy of the mesh", " (" + std::to_string(left) + " left)", t});
    };
    simplify(224);
    simplify(707);

    if (count) {
        std::printf("%d\n", rowsSeen);
        return 0;
    }
    Print(kSystem, rows, against);
    if (!save.empty()) Save(save, rows);
    return 0;
}
