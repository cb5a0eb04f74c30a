// Makes the inputs and expected outputs of the tool's tests, calling the
// library the way the game does:
//   roundtrip DIR          SimplifyMesh with debug set in DIR: its dump, plus the
//                          OBJ files of its input and its result (the trace goes
//                          to this program's stderr, which the test captures)
//   simplify-reference DIR grid.obj and the OBJ that SimplifyMesh makes of the
//                          same arrays with the grid's rim locked
//   bad-inputs DIR         damaged dumps and OBJ files
//   check-png FILE W H N   FILE is a W x H picture of N panels each showing a
//                          mesh of the first palette colour over the background,
//                          with locked-vertex marks
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library.h"
#include "mesh_io.h"
#include "render.h"
#include "support/terrain.h"

#if defined(__GNUC__)
#    pragma GCC diagnostic push
#    pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#    pragma GCC diagnostic ignored "-Wunused-parameter"
#    pragma GCC diagnostic ignored "-Wsign-compare"
#    pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"
#if defined(__GNUC__)
#    pragma GCC diagnostic pop
#endif

namespace fs = std::filesystem;
using wntool::Mesh;

namespace {

// A heightfield of (n + 1)^2 vertices and 2n^2 triangles in `materials`
// diagonal bands; every fifth vertex of the outer ring is locked.
Mesh Terrain(int n, int materials, bool lockSome) {
    Mesh m;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
            m.vertices.push_back({x * 0.5f, wntest::TerrainHeight(x, z, 7u, 0.3f), z * 0.5f});
            const bool ring = x == 0 || z == 0 || x == n || z == n;
            m.locked.push_back(lockSome && ring && (x + z) % 5 == 0 ? 1 : 0);
        }
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const int32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            const int32_t material = ((x + z) * materials) / (2 * n);
            m.triangles.push_back({a, c, b, material});
            m.triangles.push_back({b, c, d, material});
        }
    return m;
}

Mesh Call(const Mesh& in, float maxError, float weight, bool debug) {
    const wntool::Exports& e = wntool::LoadExports();
    Mesh out = in;
    int32_t vc = static_cast<int32_t>(out.vertices.size()), tc = static_cast<int32_t>(out.triangles.size());
    std::vector<int32_t> remap(out.vertices.size());
    e.SimplifyMesh(maxError, weight, out.vertices.data(), in.locked.data(), &vc, out.triangles.data(), &tc,
                   remap.data(), false, debug);
    out.vertices.resize(vc);
    out.triangles.resize(tc);
    out.locked.assign(vc, 0);
    for (size_t v = 0; v < in.locked.size(); ++v)
        if (in.locked[v] && remap[v] >= 0) out.locked[remap[v]] = 1;
    return out;
}

void Write(const fs::path& path, const std::string& bytes) {
    wntool::WriteFileAtomically(path, bytes);
}

template <class T>
void Put(std::string& s, T value) {
    s.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A dump of V vertices and T triangles, fields as given.
std::string Dump(int32_t v, int32_t vRecords, int32_t t, const std::vector<Triangle>& triangles) {
    std::string s;
    Put(s, 0.01f);
    Put(s, 0.0f);
    Put(s, v);
    for (int32_t i = 0; i < vRecords; ++i) Put(s, Vector3{float(i), float(i % 2), 0.0f});
    for (int32_t i = 0; i < vRecords; ++i) s.push_back(0);
    Put(s, t);
    for (const Triangle& tri : triangles) Put(s, tri);
    return s;
}

int Roundtrip(const fs::path& dir) {
    const Mesh in = Terrain(40, 3, true);
    Write(dir / "expected-before.obj", wntool::FormatObj(in));
    fs::current_path(dir);
    const Mesh out = Call(in, 0.5f, 0.25f, true);
    Write("expected-after.obj", wntool::FormatObj(out));
    std::printf("roundtrip: %zu -> %zu triangles\n", in.triangles.size(), out.triangles.size());
    return out.triangles.size() < in.triangles.size() ? 0 : 1;
}

int SimplifyReference(const fs::path& dir) {
    const int n = 12;
    Mesh in = Terrain(n, 2, false);
    in.materialNames = {"grass", "rock"};
    Write(dir / "grid.obj", wntool::FormatObj(in));
    // The grid's open edges are its outer ring.
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) in.locked[z * (n + 1) + x] = x == 0 || z == 0 || x == n || z == n;
    Mesh out = Call(in, 0.5f, 0.0f, false);
    out.materialNames = in.materialNames;
    Write(dir / "expected-simplified.obj", wntool::FormatObj(out));
    // A quad seen from above: the render test's subject.
    Write(dir / "quad.obj", "v 0 0 0\nv 4 0 0\nv 4 0 4\nv 0 0 4\n#locked 1\nusemtl stone\nf 1 2 3 4\n");
    return 0;
}

int BadInputs(const fs::path& dir) {
    const std::vector<Triangle> one = {{0, 1, 2, 5}};
    const std::string good = Dump(3, 3, 1, one);
    Write(dir / "good.bin", good);
    Write(dir / "header-cut.bin", good.substr(0, 6));
    Write(dir / "vertices-cut.bin", good.substr(0, 30));
    Write(dir / "triangles-cut.bin", good.substr(0, good.size() - 5));
    Write(dir / "negative-vertices.bin", Dump(-3, 0, 0, {}));
    Write(dir / "negative-triangles.bin", Dump(3, 3, -1, {}));
    Write(dir / "absurd-triangles.bin", Dump(3, 3, 2000000000, one));
    Write(dir / "index-outside.bin", Dump(3, 3, 1, {{0, 3, 1, 0}}));
    Write(dir / "trailing.bin", good + "xyz");
    Write(dir / "bad-number.obj", "v 0 0 0\nv 1 0 0\nv 1 x 0\nf 1 2 3\n");
    Write(dir / "bad-index.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 1 2 4\n");
    Write(dir / "bad-statement.obj", "v 0 0 0\nhello world\n");
    fs::create_directories(dir / "folder.bin");
    return 0;
}

int CheckPng(const char* file, int width, int height, int panels) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(file, &w, &h, &channels, 3);
    if (!pixels) {
        std::fprintf(stderr, "%s: not a PNG picture: %s\n", file, stbi_failure_reason());
        return 1;
    }
    int failures = 0;
    auto at = [&](int x, int y) { return pixels + (static_cast<size_t>(y) * w + x) * 3; };
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", file, why.c_str());
        ++failures;
    };
    if (w != width || h != height) {
        fail("is " + std::to_string(w) + "x" + std::to_string(h));
    } else {
        const wntool::Rgb want = wntool::PaletteColour(0);
        const int pw = w / panels;
        long marks = 0;
        for (int p = 0; p < panels; ++p) {
            const unsigned char* corner = at(p * pw + 1, 1);
            if (corner[0] != 255 || corner[1] != 255 || corner[2] != 255) fail("panel corner is not background");
            // Off the quad's diagonal, so the edge darkening does not matter.
            const unsigned char* c = at(p * pw + pw / 2 + pw / 10, h / 2);
            const double s = c[1] / static_cast<double>(want.g);
            const bool shaded =
                s > 0.2 && s <= 1.0 && std::abs(c[0] - want.r * s) < 3 && std::abs(c[2] - want.b * s) < 3;
            if (!shaded)
                fail("panel " + std::to_string(p) + " centre is (" + std::to_string(c[0]) + "," + std::to_string(c[1]) +
                     "," + std::to_string(c[2]) + "), not a shade of the first material's colour");
            for (int y = 0; y < h; ++y)
                for (int x = p * pw; x < (p + 1) * pw; ++x) {
                    const unsigned char* q = at(x, y);
                    marks +=
                        q[0] == wntool::kLockedMark.r && q[1] == wntool::kLockedMark.g && q[2] == wntool::kLockedMark.b;
                }
        }
        if (marks == 0) fail("no locked-vertex mark");
    }
    stbi_image_free(pixels);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "roundtrip" && argc == 3) return Roundtrip(fs::absolute(argv[2]));
        if (mode == "simplify-reference" && argc == 3) return SimplifyReference(argv[2]);
        if (mode == "bad-inputs" && argc == 3) return BadInputs(argv[2]);
        if (mode == "check-png" && argc == 6)
            return CheckPng(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool_fixture: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: tool_fixture roundtrip|simplify-reference|bad-inputs DIR | check-png FILE W H N\n");
    return 2;
}
