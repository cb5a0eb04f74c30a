// Meshes as the tool reads and writes them: the simplifier's binary input dump
// and Wavefront OBJ. Readers check everything and throw ToolError with one
// line naming what is wrong and where; writers go through a temporary file
// that is renamed into place, so a failed run leaves no partial file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "exports.h"

namespace wntool {

// One line for the user, without the program name or a trailing newline.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Mesh {
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;  // one byte per vertex, non-zero = locked
    std::vector<Triangle> triangles;
    // OBJ meshes: material ids are indices into these usemtl names, in order
    // of first use. Dumps carry raw ids and leave this empty.
    std::vector<std::string> materialNames;
    // From a dump only: the recorded SimplifyMesh parameters.
    float maxError = 0.0f;
    float regularizerWeight = 0.0f;
};

// The name a material is written and coloured under.
std::string MaterialName(const Mesh& mesh, int32_t material);

// Reads "debugOutputFromUnity.bin": floats maxError and regularizerWeight,
// int32 V, V vertices, V lock bytes, int32 T, T triangles, nothing after.
Mesh ReadDump(const std::filesystem::path& path);
// Parses dump bytes; `name` is used in messages.
Mesh ParseDump(const std::string& name, const std::vector<unsigned char>& bytes);

// Reads v and f lines (polygons become fans, v/vt/vn corners keep v, negative
// indices count back), usemtl groups and our "#locked" lines; other statements
// that carry no geometry (vn, vt, o, g, s, mtllib, l, p) are skipped.
Mesh ReadObj(const std::filesystem::path& path);
Mesh ParseObj(const std::string& name, const std::string& text);

// OBJ text with round-trip exact coordinates, a usemtl line wherever the
// material changes (so triangle order is kept), and the locked vertices as
// "#locked i j ..." comment lines (1-based, like OBJ indices).
std::string FormatObj(const Mesh& mesh);

// Shortest text that reads back as the same float32.
std::string FormatFloat(float value);

// Writes `bytes` to `path` through `path`.tmp-<pid> and a rename.
void WriteFileAtomically(const std::filesystem::path& path, const void* bytes, size_t size);
inline void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
    WriteFileAtomically(path, text.data(), text.size());
}

std::vector<unsigned char> ReadWholeFile(const std::filesystem::path& path);

// Vertices on edges that only one triangle uses (direction ignored).
std::vector<uint8_t> RimVertices(const Mesh& mesh);

}  // namespace wntool
