// WriteMeshObj on any float bits and any indices: the file it writes equals,
// byte for byte, the same lines printed with the C library's printf ("%f",
// "%d"), under the name made from the two counts. Runs in a private temporary
// directory.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_support.h"

namespace {

std::string ReadAndRemove(const char* path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path);
    return text;
}

char workDir[] = "/tmp/wn-fuzz-obj-XXXXXX";

}  // namespace

// Every file is removed after it is read, so the directory is empty at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(workDir) == nullptr || chdir(workDir) != 0) std::abort();
    std::atexit([] { rmdir(workDir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t vertexCount =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-3, 60) : in.ConsumeIntegral<int32_t>() | 0x80000000;
    const int32_t triangleCount =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-3, 40) : in.ConsumeIntegral<int32_t>() | 0x80000000;
    std::vector<Vector3> vertices(vertexCount > 0 ? size_t(vertexCount) : 0);
    std::vector<Triangle> triangles(triangleCount > 0 ? size_t(triangleCount) : 0);
    for (Vector3& v : vertices) v = {wnfuzz::AnyFloat(in), wnfuzz::AnyFloat(in), wnfuzz::AnyFloat(in)};
    for (Triangle& t : triangles)
        t = {in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(),
             in.ConsumeIntegral<int32_t>()};

    const auto guardedVertices = wnfuzz::Guard(vertices, size);
    const auto guardedTriangles = wnfuzz::Guard(triangles, size);
    WriteMeshObj(vertices.empty() ? nullptr : guardedVertices.data(), reinterpret_cast<const void*>(uintptr_t{1}),
                 vertexCount, triangles.empty() ? nullptr : guardedTriangles.data(), triangleCount);

    char line[1200];
    std::snprintf(line, sizeof line, "#$vertices %d\n#faces %d\n", vertexCount, triangleCount);
    std::string expected = line;
    for (const Vector3& v : vertices) {
        std::snprintf(line, sizeof line, "v %f %f %f\n", double(v.x), double(v.y), double(v.z));
        expected += line;
    }
    for (const Triangle& t : triangles) {
        // Indices plus one in 32-bit arithmetic, wrapping at the top.
        auto plusOne = [](int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) + 1u); };
        std::snprintf(line, sizeof line, "f %d %d %d\n", plusOne(t.i0), plusOne(t.i1), plusOne(t.i2));
        expected += line;
    }
    char name[64];
    std::snprintf(name, sizeof name, "mesh-%d-%d.obj", vertexCount, triangleCount);
    const std::string written = ReadAndRemove(name);
    FUZZ_CHECK(written == expected, "%s differs from printf (%zu bytes, expected %zu)", name, written.size(),
               expected.size());
    return 0;
}
