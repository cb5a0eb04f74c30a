// The nine exports called as a WebGL player calls the Unity package's
// declarations (il2cpp_forms.cpp: bound by the linker by name, the Int3
// arguments as pointers to copies, records as float* and int*, one-byte
// flags) give, on the corpus cases, exactly what the calls through the
// plugin's own declarations give.
#include <gtest/gtest.h>

#include <string>

#include "il2cpp_forms.h"
#include "support/export_cases.h"
#include "support/linked_exports.h"
#include "support/temp_dir.h"

namespace {

namespace il2cpp = wntest::il2cpp;

wntest::ExportTable Il2cppForms() {
    wntest::ExportTable x;
    x.RasterizeOctree = [](const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities, Int3 extent,
                           Int3 dims, int32_t windowX, int32_t windowY, int32_t windowZ, int32_t nodeX, int32_t nodeY,
                           int32_t nodeZ, int32_t halfSize) {
        il2cpp::RasterizeOctree(nodes, node, types, densities, &extent.x, &dims.x, windowX, windowY, windowZ, nodeX,
                                nodeY, nodeZ, halfSize);
    };
    x.FindExposedFaces = [](Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                            int32_t capacity, int32_t* count) {
        il2cpp::FindExposedFaces(&extent.x, types, densities, &dims.x, faces, capacity, count);
    };
    x.StepFluid = [](const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
        il2cpp::StepFluid(flags, levels, &dims.x, &extent.x, rate);
    };
    x.SimplifyMesh = [](float maxError, float regularizerWeight, Vector3* vertices, const uint8_t* vertexLocked,
                        int32_t* vertexCount, Triangle* triangles, int32_t* triangleCount, int32_t* remap,
                        bool exhaustiveOnly, bool debug) {
        il2cpp::SimplifyMesh(maxError, regularizerWeight, &vertices->x, vertexLocked, vertexCount, &triangles->i0,
                             triangleCount, remap, exhaustiveOnly, debug);
    };
    x.WriteMeshObj = [](const Vector3* vertices, const void*, int32_t vertexCount, const Triangle* triangles,
                        int32_t triangleCount) {
        il2cpp::WriteMeshObj(&vertices->x, vertexCount, &triangles->i0, triangleCount);
    };
    x.CountNonZero = [](const uint8_t* bytes, int32_t count) { return il2cpp::CountNonZero(bytes, count); };
    x.SumVector3s = [](const Vector3* vectors, int32_t count) { return il2cpp::SumVector3s(&vectors->x, count); };
    x.DoubleFloats = [](float* values, int32_t count) { il2cpp::DoubleFloats(values, count); };
    x.GetTestValue = [] { return il2cpp::GetTestValue(); };
    return x;
}

TEST(Il2cppFormsAbi, EveryExportGivesWhatTheHeadersDeclarationsGive) {
    wntest::ExportTable linked;
    ASSERT_TRUE(linked.Bind(wntest::LinkedExport));
    const wntest::ExportTable forms = Il2cppForms();
    wntest::ScopedWorkDir dir;
    for (uint32_t seed = 0; seed < 64; ++seed) {
        // No debug output: its trace lines would only be the same text twice.
        const wntest::ExportCase c = wntest::MakeCase(seed, false);
        EXPECT_TRUE(wntest::RunCase(forms, c) == wntest::RunCase(linked, c)) << "seed " << seed;
    }
}

}  // namespace
