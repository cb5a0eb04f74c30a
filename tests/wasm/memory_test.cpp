// SimplifyMesh's scratch block in a WebAssembly heap. Built twice: with a heap
// that grows (WN_HEAP_GROWS=1), where the 100k terrain's block is had by
// growing the memory, and with one fixed at 16 MB, where it cannot be had and
// the mesh comes back unchanged with remap[v] = v, as on the other targets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "exports.h"
#include "support/bits.h"
#include "workloads.h"

namespace {

std::size_t HeapBytes() {
    return __builtin_wasm_memory_size(0) * std::size_t{65536};
}

struct Result {
    wnbench::Mesh mesh;
    std::vector<int32_t> remap;
    int32_t vertexCount, triangleCount;
};

Result Simplify(const wnbench::Mesh& input) {
    Result r{input, std::vector<int32_t>(input.vertices.size(), -7), static_cast<int32_t>(input.vertices.size()),
             static_cast<int32_t>(input.triangles.size())};
    SimplifyMesh(0.5f, 0.0f, r.mesh.vertices.data(), r.mesh.locked.data(), &r.vertexCount, r.mesh.triangles.data(),
                 &r.triangleCount, r.remap.data(), false, false);
    return r;
}

TEST(WasmHeap, TheLargeTerrainsBlock) {
    const wnbench::Mesh terrain = wnbench::TerrainMesh(224, false);
    ASSERT_EQ(terrain.triangles.size(), 100352u);
    const std::size_t before = HeapBytes();
    const Result r = Simplify(terrain);
#if WN_HEAP_GROWS
    EXPECT_GT(HeapBytes(), before) << "the block was had without growing the heap";
    EXPECT_LT(r.triangleCount, static_cast<int32_t>(terrain.triangles.size()) / 4);
#else
    EXPECT_EQ(HeapBytes(), before);
    EXPECT_EQ(r.vertexCount, static_cast<int32_t>(terrain.vertices.size()));
    EXPECT_EQ(r.triangleCount, static_cast<int32_t>(terrain.triangles.size()));
    EXPECT_TRUE(wntest::SameBytes(r.mesh.vertices, terrain.vertices));
    EXPECT_TRUE(wntest::SameBytes(r.mesh.triangles, terrain.triangles));
    for (std::size_t v = 0; v < r.remap.size(); ++v) ASSERT_EQ(r.remap[v], static_cast<int32_t>(v)) << v;
#endif
}

// Whatever the heap, a chunk's block fits and the chunk simplifies.
TEST(WasmHeap, ASmallTerrainSimplifies) {
    const wnbench::Mesh terrain = wnbench::TerrainMesh(24, false);
    const Result r = Simplify(terrain);
    EXPECT_LT(r.triangleCount, static_cast<int32_t>(terrain.triangles.size()) / 2);
}

}  // namespace
