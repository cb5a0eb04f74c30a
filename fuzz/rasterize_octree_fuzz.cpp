// RasterizeOctree on any node words, any corners and windows (small ones that
// overlap, or any int32), half sizes 0 or powers of two, and window extents
// within the array dimensions: equal, byte for byte, to the plain recursion,
// and no cell outside the window changes.
#include <array>

#include "fuzz_support.h"
#include "support/voxel_reference.h"

namespace {

// All 65,536 node words, so that every index a branch can name lies inside.
// Words the input does not set are leaves whose bytes tell their index, so a
// read of the wrong word shows in the output.
std::array<uint32_t, 65536>& Nodes() {
    static std::array<uint32_t, 65536> nodes = [] {
        std::array<uint32_t, 65536> init{};
        for (uint32_t i = 0; i < init.size(); ++i) init[i] = (i * 0x9E3779B1u >> 16) & 0xFFFFu;
        return init;
    }();
    return nodes;
}

int32_t Coordinate(FuzzedDataProvider& in, bool wide) {
    return wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(-40, 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool wide = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const Int3 extent = {in.ConsumeIntegralInRange<int32_t>(-2, 14), in.ConsumeIntegralInRange<int32_t>(-2, 14),
                         in.ConsumeIntegralInRange<int32_t>(-2, 14)};
    const Int3 dims = {in.ConsumeIntegral<int32_t>(),  // never read
                       std::max(extent.y, 0) + in.ConsumeIntegralInRange<int32_t>(0, 3),
                       std::max(extent.z, 0) + in.ConsumeIntegralInRange<int32_t>(0, 3)};
    const int32_t window[3] = {Coordinate(in, wide), Coordinate(in, wide), Coordinate(in, wide)};
    const int32_t corner[3] = {Coordinate(in, wide), Coordinate(in, wide), Coordinate(in, wide)};
    const int shift = in.ConsumeIntegralInRange<int>(-1, wide ? 30 : 6);
    const int32_t halfSize = shift < 0 ? 0 : int32_t{1} << shift;
    const uint16_t root = in.ConsumeIntegral<uint16_t>() % 8;
    const uint8_t fill = in.ConsumeIntegral<uint8_t>();
    // Node words: branches mostly point at nearby words, so trees form.
    auto& nodes = Nodes();
    const size_t wordCount = in.ConsumeIntegralInRange<size_t>(1, 256);
    std::vector<uint32_t> saved(nodes.begin(), nodes.begin() + wordCount);
    for (size_t i = 0; i < wordCount && in.remaining_bytes() > 0; ++i) {
        uint32_t word = in.ConsumeIntegral<uint32_t>();
        if (word >= 0x10000u && (word >> 16) % 4 != 0) word = (word & 0xFFFFu) | (((word >> 18) % 256) << 16);
        nodes[i] = word;
    }

    // Exactly the elements the contract asks for, handed over against a guard
    // page: writes past them fault.
    const size_t cells = extent.x > 0 ? size_t(extent.x) * size_t(dims.y) * size_t(dims.z) : 0;
    std::vector<uint8_t> types(cells), densities(cells);
    for (size_t i = 0; i < cells; ++i) {
        types[i] = static_cast<uint8_t>(fill + i);
        densities[i] = static_cast<uint8_t>(fill ^ (i * 7));
    }
    std::vector<uint8_t> expectedTypes = types, expectedDensities = densities;
    const std::vector<uint8_t> initialTypes = types, initialDensities = densities;

    {
        auto guardedTypes = wnfuzz::Guard(types, size), guardedDensities = wnfuzz::Guard(densities, size);
        RasterizeOctree(nodes.data(), root, guardedTypes.data(), guardedDensities.data(), extent, dims, window[0],
                        window[1], window[2], corner[0], corner[1], corner[2], halfSize);
        FUZZ_CHECK(guardedTypes.SlackIntact() && guardedDensities.SlackIntact(), "written past the cells");
        types = guardedTypes.ToVector();
        densities = guardedDensities.ToVector();
    }
    wnref::RasterizeOctreeReference(nodes.data(), root, expectedTypes.data(), expectedDensities.data(), extent, dims,
                                    window[0], window[1], window[2], corner[0], corner[1], corner[2], halfSize);
    std::copy(saved.begin(), saved.end(), nodes.begin());

    long at = wnfuzz::FirstDifference(types, expectedTypes);
    FUZZ_CHECK(at < 0, "types differ from the reference at element %ld", at);
    at = wnfuzz::FirstDifference(densities, expectedDensities);
    FUZZ_CHECK(at < 0, "densities differ from the reference at element %ld", at);
    // Padding of the array (y or z beyond the extent) is outside the window.
    for (size_t i = 0; i < cells; ++i) {
        const int32_t z = static_cast<int32_t>(i % size_t(dims.z));
        const int32_t y = static_cast<int32_t>(i / size_t(dims.z) % size_t(dims.y));
        if (y < extent.y && z < extent.z) continue;
        FUZZ_CHECK(types[i] == initialTypes[i] && densities[i] == initialDensities[i],
                   "element %zu (y %d, z %d) lies outside the window but was written", i, y, z);
    }
    return 0;
}
