// OBJ text as the tool writes it. Apart from the readers in mesh_io.cpp, which
// the viewer page builds with a C++ library that has no floating-point to_chars.
#include <charconv>
#include <cstdio>
#include <string>

#include "mesh_io.h"

namespace wntool {

std::string FormatFloat(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FormatObj(const Mesh& mesh) {
    std::string out;
    out.reserve(mesh.vertices.size() * 32 + mesh.triangles.size() * 24 + 64);
    out += "# worldnative-tool: " + std::to_string(mesh.vertices.size()) + " vertices, " +
           std::to_string(mesh.triangles.size()) + " triangles\n";
    char buffer[96];
    for (const Vector3& p : mesh.vertices) {
        char* q = buffer;
        *q++ = 'v';
        for (float c : {p.x, p.y, p.z}) {
            *q++ = ' ';
            q = std::to_chars(q, buffer + sizeof buffer, c).ptr;
        }
        *q++ = '\n';
        out.append(buffer, q);
    }
    int perLine = 0;
    for (size_t v = 0; v < mesh.locked.size(); ++v) {
        if (mesh.locked[v] == 0) continue;
        out += perLine == 0 ? "#locked" : "";
        out += " " + std::to_string(v + 1);
        if (++perLine == 16) {
            out += "\n";
            perLine = 0;
        }
    }
    if (perLine != 0) out += "\n";
    bool first = true;
    int32_t current = 0;
    for (const Triangle& t : mesh.triangles) {
        if (first || t.material != current) {
            out += "usemtl " + MaterialName(mesh, t.material) + "\n";
            current = t.material;
            first = false;
        }
        const int n = std::snprintf(buffer, sizeof buffer, "f %lld %lld %lld\n", static_cast<long long>(t.i0) + 1,
                                    static_cast<long long>(t.i1) + 1, static_cast<long long>(t.i2) + 1);
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace wntool
