// Simplifies a generated heightfield terrain with three materials and a few
// locked border vertices, writing it before and after as OBJ files.
#include <cmath>
#include <cstdio>
#include <vector>

#include "demo.h"
#include "pictures.h"

namespace demo {
namespace {

constexpr int kCells = 224;  // 2 * 224^2 = 100,352 triangles
constexpr float kSpacing = 0.5f;

enum : int32_t { kSand = 1, kGrass = 2, kRock = 3 };

// The height depends on the grid position alone, so the moved-vertex check after simplification
// can call this again and get the input height back exactly.
float Height(int x, int z) {
    const double fx = x * kSpacing, fz = z * kSpacing;
    const double h = 6.0 * std::sin(fx * 0.045) * std::cos(fz * 0.038) + 2.5 * std::sin((fx + fz) * 0.11) +
                     0.6 * std::cos(fx * 0.31 - fz * 0.17);
    return static_cast<float>(h);
}

// A threshold value belongs to the band above it: an average of exactly -2.0 is grass and exactly
// 3.5 is rock.
int32_t Material(float averageHeight) {
    return averageHeight < -2.0f ? kSand : averageHeight < 3.5f ? kGrass : kRock;
}

}  // namespace

void RunMeshStage() {
    const int n = kCells + 1;
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;
    vertices.reserve(static_cast<size_t>(n) * n);
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            vertices.push_back({x * kSpacing, Height(x, z), z * kSpacing});
            // Every 32nd vertex of the border is pinned, as a neighbouring
            // chunk's seam would be.
            const bool border = x == 0 || z == 0 || x == n - 1 || z == n - 1;
            // The far edge lies at 224 = 7 * 32, so the four corners (sums 0, 224, 224 and 448)
            // are among the pinned vertices.
            locked.push_back(border && (x + z) % 32 == 0 ? 1 : 0);
        }
    }
    std::vector<Triangle> triangles;
    triangles.reserve(static_cast<size_t>(kCells) * kCells * 2);
    for (int z = 0; z < kCells; ++z) {
        for (int x = 0; x < kCells; ++x) {
            // Vertices are stored row by row along x, so adding n moves one step in z: with n =
            // 225, the cell x = 1, z = 2 has a = 451, b = 452, c = 676, d = 677.
            const int32_t a = z * n + x, b = a + 1, c = a + n, d = c + 1;
            const float h0 = (vertices[a].y + vertices[b].y + vertices[c].y) / 3.0f;
            const float h1 = (vertices[b].y + vertices[c].y + vertices[d].y) / 3.0f;
            // Both triangles share the edge b-c and list their corners so that the right-handed
            // normal points up (+y). Each takes its material from its own three corners, so one
            // cell can hold two materials.
            triangles.push_back({a, c, b, Material(h0)});
            triangles.push_back({b, c, d, Material(h1)});
        }
    }

    int32_t vertexCount = static_cast<int32_t>(vertices.size());
    int32_t triangleCount = static_cast<int32_t>(triangles.size());
    const int32_t inputVertices = vertexCount, inputTriangles = triangleCount;
    int lockedCount = 0;
    for (const uint8_t l : locked) lockedCount += l != 0;
    std::vector<int32_t> remap(vertices.size());
    WriteMeshObj(vertices.data(), nullptr, vertexCount, triangles.data(), triangleCount);

    // SimplifyMesh works on the arrays it is handed, so the "before" picture needs copies taken
    // ahead of the call.
    const std::vector<Vector3> beforeVertices = vertices;
    const std::vector<Triangle> beforeTriangles = triangles;

    const float maxError = 0.002f;
    const auto start = std::chrono::steady_clock::now();
    SimplifyMesh(maxError, 0.0f, vertices.data(), locked.data(), &vertexCount, triangles.data(), &triangleCount,
                 remap.data(), false, false);
    const double ms = MillisecondsSince(start);
    WriteMeshObj(vertices.data(), nullptr, vertexCount, triangles.data(), triangleCount);

    // Locked vertices must come out where they went in.
    int lockedMoved = 0;
    for (int32_t v = 0; v < inputVertices; ++v) {
        if (locked[v] == 0) continue;
        // The input position is rebuilt from the old index with the expressions that first made
        // it, so the floats can be compared exactly: v = 7200 gives x = 0, z = 32.
        const Vector3 p = {(v % n) * kSpacing, Height(v % n, v / n), (v / n) * kSpacing};
        const Vector3& q = vertices[remap[v]];
        lockedMoved += p.x != q.x || p.y != q.y || p.z != q.z;
    }

    std::printf("mesh: heightfield %dx%d, 3 materials, %d locked border vertices, maxError %g\n", kCells, kCells,
                lockedCount, static_cast<double>(maxError));
    std::printf("  triangles %d -> %d (%.1f%% removed), vertices %d -> %d\n", inputTriangles, triangleCount,
                100.0 * (inputTriangles - triangleCount) / inputTriangles, inputVertices, vertexCount);
    std::printf("  simplified in %.1f ms; locked vertices moved: %d\n", ms, lockedMoved);
    std::printf("  wrote mesh-%d-%d.obj and mesh-%d-%d.obj\n", inputVertices, inputTriangles, vertexCount,
                triangleCount);

    // The locked flags are indexed by old vertex number; remap carries them over to the new
    // numbering.
    std::vector<uint8_t> lockedAfter(vertexCount, 0);
    for (int32_t v = 0; v < inputVertices; ++v)
        if (locked[v] != 0 && remap[v] >= 0) lockedAfter[remap[v]] = 1;
    // The vectors keep their input length after the call; the leading vertexCount and
    // triangleCount entries are the result, so just those are copied out.
    WriteTerrainPicture(
        beforeVertices, beforeTriangles, std::vector<Vector3>(vertices.begin(), vertices.begin() + vertexCount),
        std::vector<Triangle>(triangles.begin(), triangles.begin() + triangleCount), locked, lockedAfter);
}

}  // namespace demo
