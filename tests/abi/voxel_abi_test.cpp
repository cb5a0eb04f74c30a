// FindExposedFaces and StepFluid through the bound exports: each takes its two
// Int3 records in its own order (extent first, dims first), by value.
#include <bit>
#include <vector>

#include "support/bits.h"
#include "support/library.h"

namespace {

constexpr uint32_t kUnwritten = 0xDEADBEEF;

using wntest::Bits;

size_t At(Int3 dims, int x, int y, int z) {
    return static_cast<size_t>(z + (y + x * dims.y) * dims.z);
}

TEST(VoxelAbi, FindExposedFacesArgumentOrder) {
    WN_BIND(FindExposedFaces);
    // Box (3, 3, 3) inside arrays of dims (3, 4, 5): the solid centre sits at
    // element 26 only when the two records arrive in this order. Its type
    // byte is set and its density byte is 0, so swapped arrays read it as
    // empty.
    const Int3 extent = {3, 3, 3}, dims = {3, 4, 5};
    std::vector<uint8_t> types(60, 0), densities(60, 0);
    types[At(dims, 1, 1, 1)] = 5;
    std::vector<uint32_t> faces(8, kUnwritten);
    int32_t count = -7;
    FindExposedFaces(extent, types.data(), densities.data(), dims, faces.data(), 8, &count);
    ASSERT_EQ(count, 6);
    for (uint32_t d = 0; d < 6; ++d) EXPECT_EQ(faces[d], 0x010101u | d << 24) << d;
    EXPECT_EQ(faces[6], kUnwritten);

    std::vector<uint32_t> cut(8, kUnwritten);
    FindExposedFaces(extent, types.data(), densities.data(), dims, cut.data(), 4, &count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(cut[3], 0x03010101u);
    EXPECT_EQ(cut[4], kUnwritten);

    count = -7;
    FindExposedFaces(extent, types.data(), densities.data(), dims, cut.data(), 0, &count);
    EXPECT_EQ(count, 0);
    count = -7;
    FindExposedFaces({0, 0, 0}, nullptr, nullptr, dims, nullptr, 0, &count);
    EXPECT_EQ(count, 0);
}

TEST(VoxelAbi, StepFluidArgumentOrderAndRate) {
    WN_BIND(StepFluid);
    // dims (3, 4, 5) before extent (3, 3, 3). The cell (1, 1, 1) at 0.8 may
    // leave toward +z into (1, 1, 2) at 0.2; rate 0.5 caps the move at 0.25.
    // The cell (1, 2, 2) on the box's +z face is open toward the padding at
    // z = 3, which takes part but lies outside the box.
    const Int3 dims = {3, 4, 5}, extent = {3, 3, 3};
    std::vector<uint8_t> flags(60, 0x40);
    std::vector<float> levels(60, 0.0f);
    flags[At(dims, 1, 1, 1)] |= 0x01;
    levels[At(dims, 1, 1, 1)] = 0.8f;
    levels[At(dims, 1, 1, 2)] = 0.2f;
    flags[At(dims, 1, 2, 2)] |= 0x01;
    levels[At(dims, 1, 2, 2)] = 1.0f;
    std::vector<float> want = levels;
    want[At(dims, 1, 1, 1)] = 0.8f - 0.25f;
    want[At(dims, 1, 1, 2)] = 0.2f + 0.25f;
    StepFluid(flags.data(), levels.data(), dims, extent, 0.5f);
    for (size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(Bits(levels[i]), Bits(want[i])) << i;

    StepFluid(nullptr, nullptr, dims, {0, 0, 0}, 1.0f);
}

}  // namespace
