// The native side of the viewer page's browser test: the same calls the page
// makes, through libworldnative.so bound by name, each answered on one line of
// JSON for the test to compare with what the page shows.
//
//   viewer_reference LIBRARY dump OUT.bin
//       the sample chunk through SimplifyMesh with its debug flag: the dump the game writes
//   viewer_reference LIBRARY simplify IN MAX_ERROR WEIGHT EXHAUSTIVE LOCK_RIM OUT.obj
//       SimplifyMesh on a dump's input or an OBJ mesh (IN ending in .obj), read as
//       worldnative-tool reads them, its open edges locked if LOCK_RIM is 1; the
//       result as WriteMeshObj writes it
//   viewer_reference LIBRARY fluid SETUP STEPS RATE
//       the water box after STEPS steps
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exports.h"
#include "mesh_io.h"
#include "scene.h"

namespace fs = std::filesystem;

namespace {

struct Library {
    decltype(&::SimplifyMesh) simplifyMesh;
    decltype(&::WriteMeshObj) writeMeshObj;
    decltype(&::StepFluid) stepFluid;
    decltype(&::FindExposedFaces) findExposedFaces;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "viewer_reference: %s\n", message.c_str());
    std::exit(1);
}

Library Load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) Fail(dlerror());
    auto bind = [&](const char* name) {
        void* symbol = dlsym(handle, name);
        if (!symbol) Fail(std::string("no export ") + name);
        return symbol;
    };
    return {reinterpret_cast<decltype(&::SimplifyMesh)>(bind("SimplifyMesh")),
            reinterpret_cast<decltype(&::WriteMeshObj)>(bind("WriteMeshObj")),
            reinterpret_cast<decltype(&::StepFluid)>(bind("StepFluid")),
            reinterpret_cast<decltype(&::FindExposedFaces)>(bind("FindExposedFaces"))};
}

// Runs `call` in `folder`, where the library writes its files by fixed names.
template <class Call>
void InFolder(const fs::path& folder, Call call) {
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    call();
    fs::current_path(previous);
}

int Dump(const Library& lib, const fs::path& out) {
    wnbench::Mesh m = wnviewer::SampleChunk(lib.findExposedFaces);
    int32_t vertexCount = static_cast<int32_t>(m.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(m.triangles.size());
    std::vector<int32_t> remap(m.vertices.size());
    const fs::path folder = fs::absolute(out).parent_path();
    InFolder(folder, [&] {
        // The debug flag also traces every sampling draw to stderr.
        std::fflush(stderr);
        const int saved = dup(2), quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        lib.simplifyMesh(0.25f, 0.05f, m.vertices.data(), m.locked.data(), &vertexCount, m.triangles.data(),
                         &triangleCount, remap.data(), false, true);
        dup2(saved, 2);
        close(quiet);
        close(saved);
    });
    fs::rename(folder / "debugOutputFromUnity.bin", out);
    std::printf("{\"vertices\": %zu, \"triangles\": %zu}\n", m.vertices.size(), m.triangles.size());
    return 0;
}

int Simplify(const Library& lib, char** args) {
    const fs::path in = args[0];
    wntool::Mesh before = in.extension() == ".obj" ? wntool::ReadObj(in) : wntool::ReadDump(in);
    const float maxError = std::strtof(args[1], nullptr), weight = std::strtof(args[2], nullptr);
    const bool exhaustiveOnly = std::atoi(args[3]) != 0;
    if (std::atoi(args[4]) != 0) {
        const std::vector<uint8_t> rim = wntool::RimVertices(before);
        for (size_t v = 0; v < rim.size(); ++v) before.locked[v] |= rim[v];
    }
    const fs::path out = fs::absolute(args[5]);
    std::vector<Vector3> vertices = before.vertices;
    std::vector<Triangle> triangles = before.triangles;
    std::vector<int32_t> remap(vertices.size());
    int32_t vertexCount = static_cast<int32_t>(vertices.size());
    int32_t triangleCount = static_cast<int32_t>(triangles.size());
    lib.simplifyMesh(maxError, weight, vertices.data(), before.locked.data(), &vertexCount, triangles.data(),
                     &triangleCount, remap.data(), exhaustiveOnly, false);
    const std::string name = "mesh-" + std::to_string(vertexCount) + "-" + std::to_string(triangleCount) + ".obj";
    InFolder(out.parent_path(), [&] {
        lib.writeMeshObj(vertices.data(), nullptr, vertexCount, triangles.data(), triangleCount);
        fs::rename(name, out);
    });
    const std::vector<wnviewer::Edge> borders =
        wnviewer::MaterialBorderEdges(before.triangles.data(), static_cast<int32_t>(before.triangles.size()));
    const wnviewer::BorderReport r = wnviewer::CompareBorders(borders, triangles.data(), triangleCount, remap.data());
    const int32_t moved =
        wnviewer::LockedVerticesMoved(before.vertices.data(), before.locked.data(),
                                      static_cast<int32_t>(before.vertices.size()), vertices.data(), remap.data());
    std::printf(
        "{\"vertices\": %d, \"triangles\": %d, \"lockedMoved\": %d, \"bordersBefore\": %zu, \"bordersAfter\": %zu, "
        "\"bordersKept\": %d, \"bordersMerged\": %d, \"bordersLost\": %d}\n",
        vertexCount, triangleCount, moved, r.before.size(), r.after.size(), r.kept, r.merged, r.lost);
    return 0;
}

int Fluid(const Library& lib, char** args) {
    const int32_t setup = std::atoi(args[0]);
    const long steps = std::atol(args[1]);
    const float rate = std::strtof(args[2], nullptr);
    wnbench::FluidBox box = wnviewer::MakeFluid(setup);
    for (long i = 0; i < steps; ++i) {
        wnviewer::Pour(setup, box.levels.data());
        lib.stepFluid(box.flags.data(), box.levels.data(), box.extent, box.extent, rate);
    }
    std::printf("{\"total\": %.17g, \"hash\": \"%016llx\"}\n",
                wnviewer::FluidTotal(box.levels.data(), box.levels.size()),
                static_cast<unsigned long long>(wnviewer::LevelsHash(box.levels.data(), box.levels.size())));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[2] : "";
    const int wanted = command == "dump" ? 4 : command == "simplify" ? 9 : command == "fluid" ? 6 : -1;
    if (argc != wanted) Fail("usage: viewer_reference LIBRARY dump|simplify|fluid ARGS (see reference.cpp)");
    try {
        const Library lib = Load(argv[1]);
        if (command == "dump") return Dump(lib, argv[3]);
        if (command == "simplify") return Simplify(lib, argv + 3);
        return Fluid(lib, argv + 3);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}
