// The viewer page's WebAssembly module: the library's archive, the tool's
// readers (the same checks and words as worldnative-tool) and this glue, which
// holds the mesh being looked at and its simplified copy for the page's
// JavaScript. The page calls the library's exports through it, or directly.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "exports.h"
#include "mesh_io.h"
#include "scene.h"

namespace {

struct Simplified {
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;
    std::vector<Triangle> triangles;
    std::vector<int32_t> remap;
    wnviewer::BorderReport borders;
    int32_t stats[8] = {};
    double milliseconds = 0;
};

wntool::Mesh gMesh;
std::vector<uint8_t> gLockedAsRead;    // gMesh.locked before any rim was locked
std::vector<wnviewer::Edge> gBorders;  // of gMesh
bool gRecorded = false;                // gMesh came from a dump, with its call's parameters
Simplified gAfter;
std::string gMessage;
std::string gSaved;

wnbench::FluidBox gFluid;
int32_t gFluidSetup = wnviewer::kDamBreak;

void Opened(wntool::Mesh mesh, bool recorded) {
    gMesh = std::move(mesh);
    gLockedAsRead = gMesh.locked;
    gRecorded = recorded;
    gBorders = wnviewer::MaterialBorderEdges(gMesh.triangles.data(), static_cast<int32_t>(gMesh.triangles.size()));
    gAfter = Simplified();
}

}  // namespace

extern "C" {

// Reads a dump (kind 0), an OBJ file (kind 1) or the sample chunk (kind 2, no
// bytes) as the mesh to look at. On failure the mesh shown stays as it was,
// and ViewerMessage() holds the line worldnative-tool would print after its
// "worldnative-tool replay: " (or "simplify: ").
EMSCRIPTEN_KEEPALIVE int32_t ViewerOpen(const char* name, const unsigned char* bytes, int32_t size, int32_t kind) {
    gMessage.clear();
    try {
        if (kind == 2) {
            wnbench::Mesh sample = wnviewer::SampleChunk(&FindExposedFaces);
            wntool::Mesh mesh;
            mesh.vertices = std::move(sample.vertices);
            mesh.locked = std::move(sample.locked);
            mesh.triangles = std::move(sample.triangles);
            Opened(std::move(mesh), false);
        } else {
            const std::vector<unsigned char> data(bytes, bytes + (size > 0 ? size : 0));
            if (kind == 1)
                Opened(wntool::ParseObj(name, std::string(data.begin(), data.end())), false);
            else
                Opened(wntool::ParseDump(name, data), true);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        gMessage = "out of memory";
    } catch (const std::exception& e) {
        gMessage = e.what();
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* ViewerMessage() {
    return gMessage.c_str();
}

// The parameters a dump recorded (0 when the mesh did not come from a dump).
EMSCRIPTEN_KEEPALIVE int32_t ViewerRecorded() {
    return gRecorded;
}
EMSCRIPTEN_KEEPALIVE float ViewerRecordedMaxError() {
    return gMesh.maxError;
}
EMSCRIPTEN_KEEPALIVE float ViewerRecordedRegularizer() {
    return gMesh.regularizerWeight;
}

// Locks the vertices of open edges besides those the file locked, as
// worldnative-tool simplify --lock-rim does (on = 1), or only those (on = 0).
EMSCRIPTEN_KEEPALIVE void ViewerLockRim(int32_t on) {
    gMesh.locked = gLockedAsRead;
    if (!on) return;
    const std::vector<uint8_t> rim = wntool::RimVertices(gMesh);
    for (size_t v = 0; v < rim.size(); ++v) gMesh.locked[v] |= rim[v];
}

// The mesh (after = 0) or its simplified copy (after = 1).
EMSCRIPTEN_KEEPALIVE int32_t ViewerVertexCount(int32_t after) {
    return static_cast<int32_t>(after ? gAfter.vertices.size() : gMesh.vertices.size());
}
EMSCRIPTEN_KEEPALIVE const Vector3* ViewerVertices(int32_t after) {
    return after ? gAfter.vertices.data() : gMesh.vertices.data();
}
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerLocked(int32_t after) {
    return after ? gAfter.locked.data() : gMesh.locked.data();
}
EMSCRIPTEN_KEEPALIVE int32_t ViewerTriangleCount(int32_t after) {
    return static_cast<int32_t>(after ? gAfter.triangles.size() : gMesh.triangles.size());
}
EMSCRIPTEN_KEEPALIVE const Triangle* ViewerTriangles(int32_t after) {
    return after ? gAfter.triangles.data() : gMesh.triangles.data();
}
// Material-border edges as pairs of vertex indices.
EMSCRIPTEN_KEEPALIVE int32_t ViewerBorderCount(int32_t after) {
    return static_cast<int32_t>(after ? gAfter.borders.after.size() : gBorders.size());
}
EMSCRIPTEN_KEEPALIVE const wnviewer::Edge* ViewerBorders(int32_t after) {
    return after ? gAfter.borders.after.data() : gBorders.data();
}
// For each border edge of the mesh, a BorderFate after the last simplification.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerBorderFates() {
    return gAfter.borders.fate.data();
}

// SimplifyMesh on a copy of the mesh, as worldnative-tool replay and simplify
// call it; returns the milliseconds spent in SimplifyMesh.
EMSCRIPTEN_KEEPALIVE double ViewerSimplify(float maxError, float regularizerWeight, int32_t exhaustiveOnly) {
    Simplified& s = gAfter;
    s = Simplified();
    s.vertices = gMesh.vertices;
    s.triangles = gMesh.triangles;
    s.remap.assign(gMesh.vertices.size(), -1);
    int32_t vertexCount = static_cast<int32_t>(s.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(s.triangles.size());
    const double start = emscripten_get_now();
    SimplifyMesh(maxError, regularizerWeight, s.vertices.data(), gMesh.locked.data(), &vertexCount, s.triangles.data(),
                 &triangleCount, s.remap.data(), exhaustiveOnly != 0, false);
    s.milliseconds = emscripten_get_now() - start;
    s.vertices.resize(vertexCount);
    s.triangles.resize(triangleCount);
    s.locked.assign(vertexCount, 0);
    for (size_t v = 0; v < gMesh.locked.size(); ++v)
        if (gMesh.locked[v] != 0 && s.remap[v] >= 0 && s.remap[v] < vertexCount) s.locked[s.remap[v]] = 1;
    s.borders = wnviewer::CompareBorders(gBorders, s.triangles.data(), triangleCount, s.remap.data());
    s.stats[0] =
        wnviewer::LockedVerticesMoved(gMesh.vertices.data(), gMesh.locked.data(),
                                      static_cast<int32_t>(gMesh.vertices.size()), s.vertices.data(), s.remap.data());
    s.stats[1] = static_cast<int32_t>(s.borders.before.size());
    s.stats[2] = static_cast<int32_t>(s.borders.after.size());
    s.stats[3] = s.borders.kept;
    s.stats[4] = s.borders.merged;
    s.stats[5] = s.borders.lost;
    return s.milliseconds;
}

// After ViewerSimplify: locked vertices moved, border edges before, after,
// kept, merged and lost.
EMSCRIPTEN_KEEPALIVE const int32_t* ViewerStats() {
    return gAfter.stats;
}

// The simplified mesh as WriteMeshObj writes it: the library writes the file
// into the module's own file system, and the page gets its bytes.
EMSCRIPTEN_KEEPALIVE const char* ViewerSaveObj() {
    const Simplified& s = gAfter;
    const int32_t v = static_cast<int32_t>(s.vertices.size()), t = static_cast<int32_t>(s.triangles.size());
    WriteMeshObj(s.vertices.data(), nullptr, v, s.triangles.data(), t);
    const std::string name = "mesh-" + std::to_string(v) + "-" + std::to_string(t) + ".obj";
    gSaved.clear();
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        char buffer[1 << 16];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) gSaved.append(buffer, got);
        std::fclose(f);
    }
    std::remove(name.c_str());
    return gSaved.data();
}
EMSCRIPTEN_KEEPALIVE int32_t ViewerSavedSize() {
    return static_cast<int32_t>(gSaved.size());
}

// The water box: set up anew, then stepped by the page through StepFluid.
EMSCRIPTEN_KEEPALIVE void ViewerFluidReset(int32_t setup) {
    gFluidSetup = setup;
    gFluid = wnviewer::MakeFluid(setup);
}
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerFluidFlags() {
    return gFluid.flags.data();
}
EMSCRIPTEN_KEEPALIVE float* ViewerFluidLevels() {
    return gFluid.levels.data();
}
EMSCRIPTEN_KEEPALIVE int32_t ViewerFluidExtent(int32_t axis) {
    return axis == 0 ? gFluid.extent.x : axis == 1 ? gFluid.extent.y : gFluid.extent.z;
}
// Called before each StepFluid.
EMSCRIPTEN_KEEPALIVE void ViewerFluidPour() {
    wnviewer::Pour(gFluidSetup, gFluid.levels.data());
}
EMSCRIPTEN_KEEPALIVE double ViewerFluidTotal() {
    return wnviewer::FluidTotal(gFluid.levels.data(), gFluid.levels.size());
}
// The levels' hash as 16 hex digits.
EMSCRIPTEN_KEEPALIVE const char* ViewerFluidHash() {
    static char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(wnviewer::LevelsHash(gFluid.levels.data(), gFluid.levels.size())));
    return text;
}

}  // extern "C"
