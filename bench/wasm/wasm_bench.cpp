// The wasm benchmark's module: the meshes and voxel boxes of the native
// benchmarks, SimplifyMesh timed on them, and the voxel exports timed beside
// a copy of the same bytes, all inside WebAssembly. bench.mjs drives it under
// node and times meshoptimizer's own WebAssembly build on the same meshes.
// Linked with libworldnative.a, the archive that ships.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exports.h"
#include "simplifier/meshes.h"
#include "workloads.h"

namespace {

using namespace wnbench;

// Keeps the compiler from dropping work whose result is never read.
inline void Keep(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

struct MeshRow {
    const char* name;
    float maxError;
    std::function<Mesh()> make;
};

const std::vector<MeshRow>& MeshRows() {
    static const std::vector<MeshRow> rows = {
        {"terrain 10k", 0.5f, [] { return SmoothTerrain(71); }},
        {"terrain 100k", 0.5f, [] { return SmoothTerrain(224); }},
        {"voxel surface", 0.01f, [] { return VoxelSurface(); }},
        {"32x64x32 rim-locked chunk", 0.01f,
         [] {
             return ChunkMesh(CaveChunk({32, 64, 32}, 0, 0), FindExposedFaces);
         }},
    };
    return rows;
}

// The prepared mesh: its arrays, the peer's inputs (positions and 32-bit
// indices) and a working copy that each timed call starts from.
struct Prepared {
    Mesh mesh, work;
    std::vector<uint32_t> indices;
    std::vector<int32_t> remap;
    int32_t vertexCount = 0, triangleCount = 0;
};
Prepared prepared;

// Seconds per call: calls for a quarter of a second or more.
double Sample(const std::function<void()>& f) {
    const double start = emscripten_get_now();
    double now = start;
    int64_t calls = 0;
    while (now - start < 250.0) {
        f();
        ++calls;
        now = emscripten_get_now();
    }
    return (now - start) * 1e-3 / static_cast<double>(calls);
}

// A row whose state a call changes (the flowing fluid) restores it first;
// the restore is timed on its own and taken off.
struct VoxelRow {
    std::string name, baseline;
    std::function<void()> work, copy, restore = [] {};
};
std::vector<VoxelRow> voxelRows;

// The boxes live as long as the rows; each row's copy moves the bytes the
// export reads (and, for the fluid, writes) from one wasm array to another.
std::vector<VoxelBox> boxes;
std::vector<FluidBox> fluids;
std::vector<std::vector<uint8_t>> byteOut;
std::vector<std::vector<uint32_t>> faceOut;
std::vector<std::vector<float>> floatOut;
Octree tree;

void BuildVoxelRows() {
    // Reserved, so that the rows' references stay put.
    boxes.reserve(3);
    fluids.reserve(4);
    byteOut.reserve(16);
    faceOut.reserve(3);
    floatOut.reserve(8);
    auto faces = [](const char* name, VoxelBox box) {
        boxes.push_back(std::move(box));
        const VoxelBox& b = boxes.back();
        faceOut.emplace_back(b.types.size() / 2);
        byteOut.emplace_back(b.types.size());
        std::vector<uint32_t>& codes = faceOut.back();
        std::vector<uint8_t>& out = byteOut.back();
        voxelRows.push_back({name, "copy of both arrays",
                             [&b, &codes] {
                                 int32_t count = 0;
                                 FindExposedFaces(b.extent, b.types.data(), b.densities.data(), b.extent, codes.data(),
                                                  static_cast<int32_t>(codes.size()), &count);
                                 Keep(codes.data());
                             },
                             [&b, &out] {
                                 std::memcpy(out.data(), b.types.data(), b.types.size());
                                 std::memcpy(out.data(), b.densities.data(), b.densities.size());
                                 Keep(out.data());
                             }});
    };
    faces("FindExposedFaces, 96^3 terrain", Terrain(96, 36));
    faces("FindExposedFaces, 256^3 terrain", Terrain(256, 96));
    faces("FindExposedFaces, 256^3 caves", Caves(256, 64));

    tree = TerrainOctree(256, 2, 2);
    byteOut.emplace_back(size_t{256} * 256 * 256);
    byteOut.emplace_back(size_t{256} * 256 * 256);
    std::vector<uint8_t>& types = byteOut[byteOut.size() - 2];
    std::vector<uint8_t>& densities = byteOut.back();
    voxelRows.push_back({"RasterizeOctree, 256^3 window", "fill of both outputs",
                         [&types, &densities] {
                             const Int3 box = {256, 256, 256};
                             RasterizeOctree(tree.nodes.data(), 0, types.data(), densities.data(), box, box, 0, 0, 0, 0,
                                             0, 0, tree.halfSize);
                             Keep(types.data());
                         },
                         [&types, &densities] {
                             std::memset(types.data(), 1, types.size());
                             std::memset(densities.data(), 0xFF, densities.size());
                             Keep(types.data());
                         }});

    // Each fluid row steps the state it names: the flowing boxes are restored
    // before every step, the dry box and the resting pool stay as they are.
    // The baseline copies every flag and level once.
    auto fluid = [](const char* name, FluidBox box, bool restore) {
        fluids.push_back(std::move(box));
        FluidBox& w = fluids.back();
        byteOut.emplace_back(w.flags.size());
        floatOut.emplace_back(w.levels.size());
        std::vector<uint8_t>& flagsOut = byteOut.back();
        std::vector<float>& levelsOut = floatOut.back();
        floatOut.push_back(w.levels);
        const std::vector<float>& start = floatOut.back();
        auto restoreLevels = [&w, &start, restore] {
            if (restore) std::memcpy(w.levels.data(), start.data(), start.size() * sizeof(float));
            Keep(w.levels.data());
        };
        voxelRows.push_back({name, "copy of flags and levels",
                             [&w, restoreLevels] {
                                 restoreLevels();
                                 StepFluid(w.flags.data(), w.levels.data(), w.extent, w.extent, 0.5f);
                                 Keep(w.levels.data());
                             },
                             [&w, &flagsOut, &levelsOut] {
                                 std::memcpy(flagsOut.data(), w.flags.data(), w.flags.size());
                                 std::memcpy(levelsOut.data(), w.levels.data(), w.levels.size() * sizeof(float));
                                 Keep(levelsOut.data());
                             },
                             restoreLevels});
    };
    fluid("StepFluid, 256x128x256 random levels in the lower half", RandomWet({256, 128, 256}, 64), true);
    fluid("StepFluid, 256x128x256 dam break after 30 steps", DamBreakFlowing({256, 128, 256}, 30, StepFluid), true);
    fluid("StepFluid, 256x128x256 dry", Pool({256, 128, 256}, 0), false);
    fluid("StepFluid, 256x128x256 resting pool, lower half full", Pool({256, 128, 256}, 64), false);
}

}  // namespace

// The driver's entry points (bench.mjs); pointers are offsets into the module's heap.
extern "C" {

EMSCRIPTEN_KEEPALIVE int BenchMeshCount() {
    return static_cast<int>(MeshRows().size());
}
EMSCRIPTEN_KEEPALIVE const char* BenchMeshName(int row) {
    return MeshRows()[size_t(row)].name;
}
EMSCRIPTEN_KEEPALIVE float BenchMeshMaxError(int row) {
    return MeshRows()[size_t(row)].maxError;
}
// Makes mesh `row` the prepared one.
EMSCRIPTEN_KEEPALIVE void BenchMeshPrepare(int row) {
    prepared = Prepared{};
    prepared.mesh = MeshRows()[size_t(row)].make();
    prepared.work = prepared.mesh;
    prepared.remap.resize(prepared.mesh.vertices.size());
    for (const Triangle& t : prepared.mesh.triangles)
        for (int32_t i : {t.i0, t.i1, t.i2}) prepared.indices.push_back(static_cast<uint32_t>(i));
}
EMSCRIPTEN_KEEPALIVE int BenchMeshVertices() {
    return static_cast<int>(prepared.mesh.vertices.size());
}
EMSCRIPTEN_KEEPALIVE int BenchMeshTriangles() {
    return static_cast<int>(prepared.mesh.triangles.size());
}
EMSCRIPTEN_KEEPALIVE const float* BenchMeshPositions() {
    return &prepared.mesh.vertices[0].x;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* BenchMeshIndices() {
    return prepared.indices.data();
}
// One SimplifyMesh call on a fresh copy of the prepared mesh; milliseconds of
// the call alone. The result's triangle count is BenchResultTriangles().
EMSCRIPTEN_KEEPALIVE double BenchSimplify(float maxError) {
    Prepared& p = prepared;
    std::memcpy(p.work.vertices.data(), p.mesh.vertices.data(), p.mesh.vertices.size() * sizeof(Vector3));
    std::memcpy(p.work.triangles.data(), p.mesh.triangles.data(), p.mesh.triangles.size() * sizeof(Triangle));
    p.vertexCount = static_cast<int32_t>(p.mesh.vertices.size());
    p.triangleCount = static_cast<int32_t>(p.mesh.triangles.size());
    const double start = emscripten_get_now();
    SimplifyMesh(maxError, 0.0f, p.work.vertices.data(), p.work.locked.data(), &p.vertexCount, p.work.triangles.data(),
                 &p.triangleCount, p.remap.data(), false, false);
    return emscripten_get_now() - start;
}
EMSCRIPTEN_KEEPALIVE int BenchResultTriangles() {
    return prepared.triangleCount;
}

EMSCRIPTEN_KEEPALIVE int BenchVoxelCount() {
    if (voxelRows.empty()) BuildVoxelRows();
    return static_cast<int>(voxelRows.size());
}
EMSCRIPTEN_KEEPALIVE const char* BenchVoxelName(int row) {
    return voxelRows[size_t(row)].name.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* BenchVoxelBaseline(int row) {
    return voxelRows[size_t(row)].baseline.c_str();
}
// Milliseconds per call of the export (which = 0, with the row's restore),
// of its copy (1) or of the restore alone (2).
EMSCRIPTEN_KEEPALIVE double BenchVoxelSample(int row, int which) {
    const VoxelRow& r = voxelRows[size_t(row)];
    return Sample(which == 0 ? r.work : which == 1 ? r.copy : r.restore) * 1e3;
}

}  // extern "C"
