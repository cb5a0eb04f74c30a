// Generated inputs for every export, one case per seed, and a run of all nine
// exports over a case that returns their outputs as one byte string (arrays,
// counts, results, the OBJ file written). The thread test runs the cases on
// several threads at once; the cross-build runner runs the same cases through
// the .so and the DLL. Integer arithmetic only, so a seed gives the same
// inputs in every build.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "exports.h"
#include "support/terrain.h"

namespace wntest {

// The nine exports, however they were bound.
struct ExportTable {
    decltype(&::RasterizeOctree) RasterizeOctree = nullptr;
    decltype(&::FindExposedFaces) FindExposedFaces = nullptr;
    decltype(&::StepFluid) StepFluid = nullptr;
    decltype(&::SimplifyMesh) SimplifyMesh = nullptr;
    decltype(&::WriteMeshObj) WriteMeshObj = nullptr;
    decltype(&::CountNonZero) CountNonZero = nullptr;
    decltype(&::SumVector3s) SumVector3s = nullptr;
    decltype(&::DoubleFloats) DoubleFloats = nullptr;
    decltype(&::GetTestValue) GetTestValue = nullptr;

    // Binds every export through `lookup(name)`; false when one is missing.
    template <class Lookup>
    bool Bind(Lookup lookup) {
        bool all = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lookup(name));
            all = all && fn != nullptr;
        };
        bind(RasterizeOctree, "RasterizeOctree");
        bind(FindExposedFaces, "FindExposedFaces");
        bind(StepFluid, "StepFluid");
        bind(SimplifyMesh, "SimplifyMesh");
        bind(WriteMeshObj, "WriteMeshObj");
        bind(CountNonZero, "CountNonZero");
        bind(SumVector3s, "SumVector3s");
        bind(DoubleFloats, "DoubleFloats");
        bind(GetTestValue, "GetTestValue");
        return all;
    }
};

class CaseRandom {
public:
    explicit CaseRandom(uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t Next() {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    int32_t In(int32_t low, int32_t high) { return low + static_cast<int32_t>(Next() % uint32_t(high - low + 1)); }
    // Any bits one time in four (NaNs, infinities, -0.0 included), else a
    // multiple of 1/64 in [-4, 4].
    float AnyFloat() {
        uint32_t bits = Next();
        if (bits % 4 == 0) {
            float f;
            bits = Next();
            std::memcpy(&f, &bits, 4);
            return f;
        }
        return static_cast<float>(In(-256, 256)) / 64.0f;
    }
    float Unit() { return static_cast<float>(In(0, 64)) / 64.0f; }

private:
    uint64_t state_;
};

struct ExportCase {
    uint32_t seed = 0;
    // Probes.
    std::vector<uint8_t> bytes;
    std::vector<Vector3> vectors;
    std::vector<float> floats;
    // Octree: node words, a window into prefilled arrays.
    std::vector<uint32_t> nodes;
    Int3 octreeExtent{}, octreeDims{};
    int32_t window[3]{}, corner[3]{}, halfSize = 0;
    std::vector<uint8_t> types, densities;
    // Exposed faces over their own arrays.
    Int3 faceExtent{}, faceDims{};
    std::vector<uint8_t> faceTypes, faceDensities;
    int32_t capacity = 1;
    // Fluid: a few steps.
    Int3 fluidDims{}, fluidExtent{};
    std::vector<uint8_t> flags;
    std::vector<float> levels;
    float rate = 1.0f;
    int steps = 1;
    // Simplifier.
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;
    std::vector<Triangle> triangles;
    float maxError = 0.0f, regularizerWeight = 0.0f;
    bool exhaustiveOnly = false, debug = false;
    // OBJ dump: counts that differ from seed to seed (below 1000), so cases
    // on different threads write different files.
    std::vector<Vector3> objVertices;
    std::vector<Triangle> objTriangles;
};

inline ExportCase MakeCase(uint32_t seed, bool allowDebug) {
    CaseRandom r(seed);
    ExportCase c;
    c.seed = seed;

    c.bytes.resize(size_t(r.In(0, 300)));
    for (uint8_t& b : c.bytes) b = r.Next() % 3 == 0 ? 0 : static_cast<uint8_t>(r.Next());
    c.vectors.resize(size_t(r.In(0, 40)));
    for (Vector3& v : c.vectors) v = {r.AnyFloat(), r.AnyFloat(), r.AnyFloat()};
    c.floats.resize(size_t(r.In(0, 70)));
    for (float& f : c.floats) f = r.AnyFloat();

    // A tree of random depth: each branch's children follow in the array.
    c.nodes.push_back(0);
    std::vector<size_t> open = {0};
    while (!open.empty()) {
        const size_t node = open.back();
        open.pop_back();
        if (c.nodes.size() + 8 > 2000 || (r.Next() % 3 == 0 && node != 0)) {
            c.nodes[node] = r.Next() & 0xFFFF;  // leaf
            continue;
        }
        c.nodes[node] = static_cast<uint32_t>(c.nodes.size()) << 16 | (r.Next() & 0xFFFF);
        for (int i = 0; i < 8; ++i) {
            open.push_back(c.nodes.size());
            c.nodes.push_back(0);
        }
    }
    c.nodes.resize(65536, 0);  // every index a branch can name lies inside
    c.halfSize = 1 << r.In(0, 4);
    for (int a = 0; a < 3; ++a) {
        c.corner[a] = r.In(-20, 20);
        c.window[a] = c.corner[a] + r.In(-4, 2 * c.halfSize);
    }
    c.octreeExtent = {r.In(0, 12), r.In(0, 12), r.In(0, 12)};
    c.octreeDims = {0, c.octreeExtent.y + r.In(0, 2), c.octreeExtent.z + r.In(0, 3)};
    const size_t octreeCells = size_t(c.octreeExtent.x) * size_t(c.octreeDims.y) * size_t(c.octreeDims.z);
    c.types.resize(octreeCells);
    c.densities.resize(octreeCells);
    for (size_t i = 0; i < octreeCells; ++i) c.types[i] = static_cast<uint8_t>(i), c.densities[i] = 0xEE;

    c.faceExtent = {r.In(0, 16), r.In(0, 16), r.In(0, 24)};
    c.faceDims = {0, c.faceExtent.y + r.In(0, 2), c.faceExtent.z + r.In(0, 5)};
    const size_t faceCells = size_t(c.faceExtent.x) * size_t(c.faceDims.y) * size_t(c.faceDims.z);
    c.faceTypes.resize(faceCells);
    c.faceDensities.resize(faceCells);
    const uint32_t share = r.Next() % 256;
    for (size_t i = 0; i < faceCells; ++i) {
        const bool solid = r.Next() % 256 < share;
        if (r.Next() % 2) {
            c.faceTypes[i] = static_cast<uint8_t>(r.Next());
            c.faceDensities[i] = static_cast<uint8_t>(solid ? r.In(126, 255) : r.In(1, 125));
        } else {
            c.faceTypes[i] = static_cast<uint8_t>(solid ? r.In(1, 255) : 0);
        }
    }
    c.capacity = r.Next() % 4 == 0 ? r.In(1, 40) : 6 * 16 * 16 * 24;

    c.fluidExtent = {r.In(0, 10), r.In(0, 10), r.In(0, 16)};
    c.fluidDims = {0, c.fluidExtent.y + r.In(0, 2), c.fluidExtent.z + r.In(0, 3)};
    const size_t fluidCells = size_t(c.fluidExtent.x) * size_t(c.fluidDims.y) * size_t(c.fluidDims.z);
    c.flags.resize(fluidCells);
    c.levels.resize(fluidCells);
    const bool anyLevels = r.Next() % 4 == 0;
    for (size_t i = 0; i < fluidCells; ++i) {
        c.flags[i] = static_cast<uint8_t>((r.Next() & 0x3F) | (r.Next() % 8 ? 0x40 : 0));
        c.levels[i] = anyLevels ? r.AnyFloat() : r.Unit();
    }
    c.rate = r.Next() % 8 == 0 ? r.AnyFloat() : static_cast<float>(r.In(0, 32)) / 16.0f;
    c.steps = r.In(1, 3);

    // A heightfield of (n + 1)^2 vertices with banded materials, some locks.
    const int n = r.In(2, 14);
    const uint32_t terrainSeed = r.Next();
    const float amplitude = static_cast<float>(r.In(0, 16)) / 8.0f;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
            c.vertices.push_back({x * 0.5f, TerrainHeight(x, z, terrainSeed, amplitude), z * 0.5f});
            c.locked.push_back(r.Next() % 16 == 0 ? static_cast<uint8_t>(r.In(1, 255)) : 0);
        }
    const int materials = r.In(1, 4);
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, cc = a + (n + 1), d = cc + 1;
            const int32_t material = ((x + z) * materials) / (2 * n);
            c.triangles.push_back({a, cc, b, material});
            c.triangles.push_back({b, cc, d, material});
        }
    c.maxError = r.Next() % 8 == 0 ? r.AnyFloat() : static_cast<float>(r.In(0, 64)) / 256.0f;
    c.regularizerWeight = r.Next() % 2 ? 0.0f : static_cast<float>(r.In(0, 16)) / 64.0f;
    c.exhaustiveOnly = r.Next() % 2 == 0;
    c.debug = allowDebug && r.Next() % 4 == 0;

    c.objVertices.resize(seed % 997);
    for (Vector3& v : c.objVertices) v = {r.AnyFloat(), r.AnyFloat(), r.AnyFloat()};
    c.objTriangles.resize(seed % 13);
    for (Triangle& t : c.objTriangles) t = {int32_t(r.Next()), int32_t(r.Next()), int32_t(r.Next()), int32_t(r.Next())};
    return c;
}

inline void Append(std::string& out, const char* label, const void* data, size_t size) {
    char head[128];
    std::snprintf(head, sizeof head, "\n[%s %zu]\n", label, size);
    out += head;
    if (size > 0) out.append(static_cast<const char*>(data), size);
}
template <class T>
void Append(std::string& out, const char* label, const std::vector<T>& v) {
    Append(out, label, v.data(), v.size() * sizeof(T));
}
template <class T>
void AppendValue(std::string& out, const char* label, const T& value) {
    Append(out, label, &value, sizeof value);
}

// Reads a file written in text mode as its bytes with LF line ends; under
// Windows every LF must come as CR LF (returns "<bare LF>" otherwise).
inline std::string ReadTextFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#if defined(_WIN32)
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) return "<bare LF>";
        text += raw[i];
    }
    return text;
#else
    return raw;
#endif
}

// Runs all nine exports over copies of the case's inputs in the current
// working directory and returns every output. The case's OBJ file is read
// back and removed; the debug dump (when the case sets `debug`) is left for
// the caller.
inline std::string RunCase(const ExportTable& x, const ExportCase& c) {
    std::string out;
    const float testValue = x.GetTestValue();
    AppendValue(out, "GetTestValue", testValue);
    const int32_t nonZero = x.CountNonZero(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    AppendValue(out, "CountNonZero", nonZero);
    const float sum = x.SumVector3s(c.vectors.data(), static_cast<int32_t>(c.vectors.size()));
    AppendValue(out, "SumVector3s", sum);
    std::vector<float> floats = c.floats;
    x.DoubleFloats(floats.data(), static_cast<int32_t>(floats.size()));
    Append(out, "DoubleFloats", floats);

    std::vector<uint8_t> types = c.types, densities = c.densities;
    x.RasterizeOctree(c.nodes.data(), 0, types.data(), densities.data(), c.octreeExtent, c.octreeDims, c.window[0],
                      c.window[1], c.window[2], c.corner[0], c.corner[1], c.corner[2], c.halfSize);
    Append(out, "RasterizeOctree.types", types);
    Append(out, "RasterizeOctree.densities", densities);

    std::vector<uint32_t> faces(size_t(c.capacity), 0xDEADBEEFu);
    int32_t faceCount = -7;
    x.FindExposedFaces(c.faceExtent, c.faceTypes.data(), c.faceDensities.data(), c.faceDims, faces.data(), c.capacity,
                       &faceCount);
    AppendValue(out, "FindExposedFaces.count", faceCount);
    Append(out, "FindExposedFaces.faces", faces);

    std::vector<float> levels = c.levels;
    for (int s = 0; s < c.steps; ++s) x.StepFluid(c.flags.data(), levels.data(), c.fluidDims, c.fluidExtent, c.rate);
    Append(out, "StepFluid.levels", levels);

    std::vector<Vector3> vertices = c.vertices;
    std::vector<Triangle> triangles = c.triangles;
    std::vector<int32_t> remap(vertices.size(), 0x5A5A5A5A);
    int32_t vertexCount = static_cast<int32_t>(vertices.size());
    int32_t triangleCount = static_cast<int32_t>(triangles.size());
    x.SimplifyMesh(c.maxError, c.regularizerWeight, vertices.data(), c.locked.data(), &vertexCount, triangles.data(),
                   &triangleCount, remap.data(), c.exhaustiveOnly, c.debug);
    AppendValue(out, "SimplifyMesh.vertexCount", vertexCount);
    AppendValue(out, "SimplifyMesh.triangleCount", triangleCount);
    Append(out, "SimplifyMesh.vertices", vertices);
    Append(out, "SimplifyMesh.triangles", triangles);
    Append(out, "SimplifyMesh.remap", remap);

    const int32_t objV = static_cast<int32_t>(c.objVertices.size());
    const int32_t objT = static_cast<int32_t>(c.objTriangles.size());
    x.WriteMeshObj(c.objVertices.data(), nullptr, objV, c.objTriangles.data(), objT);
    char name[64];
    std::snprintf(name, sizeof name, "mesh-%d-%d.obj", objV, objT);
    const std::string obj = ReadTextFile(name);
    std::remove(name);
    Append(out, name, obj.data(), obj.size());
    return out;
}

}  // namespace wntest
