// FindExposedFaces on any type and density bytes, boxes within the array
// dimensions and any capacity of at least 1: equal to the plain scan, count
// never above capacity and nothing written past `capacity` codes (the output
// array is exactly that long, against a guard page, as are the cells).
#include "fuzz_support.h"
#include "support/voxel_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Int3 extent = {in.ConsumeIntegralInRange<int32_t>(-1, 20), in.ConsumeIntegralInRange<int32_t>(-1, 20),
                         in.ConsumeIntegralInRange<int32_t>(-1, 40)};
    const Int3 dims = {in.ConsumeIntegral<int32_t>(),  // never read
                       std::max(extent.y, 0) + in.ConsumeIntegralInRange<int32_t>(0, 2),
                       std::max(extent.z, 0) + in.ConsumeIntegralInRange<int32_t>(0, 17)};
    const size_t cells = extent.x > 0 ? size_t(extent.x) * size_t(dims.y) * size_t(dims.z) : 0;

    // Cells: a seeded pattern with a chosen share of solid cells (density
    // around the 126 threshold, or type alone), then raw bytes on top.
    uint32_t state = in.ConsumeIntegral<uint32_t>();
    const uint32_t solidShare = in.ConsumeIntegral<uint8_t>();
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::vector<uint8_t> types(cells), densities(cells);
    for (size_t i = 0; i < cells; ++i) {
        const uint32_t r = next();
        const bool solid = (r & 0xFF) < solidShare;
        switch (r >> 8 & 3) {
            case 0:
                densities[i] = solid ? 126 : 125, types[i] = static_cast<uint8_t>(r >> 10);
                break;
            case 1:
                densities[i] = 0, types[i] = solid ? static_cast<uint8_t>(1 + (r >> 10) % 255) : 0;
                break;
            case 2:
                densities[i] =
                    solid ? static_cast<uint8_t>(126 + (r >> 10) % 130) : static_cast<uint8_t>(1 + (r >> 10) % 125),
                types[i] = 0;
                break;
            default:
                densities[i] = static_cast<uint8_t>(r >> 10), types[i] = static_cast<uint8_t>(r >> 18);
                break;
        }
    }
    for (size_t i = 0; i < cells && in.remaining_bytes() > 2; ++i) {
        const size_t cell = in.ConsumeIntegralInRange<size_t>(0, cells - 1);
        const uint8_t value = in.ConsumeIntegral<uint8_t>();
        (in.ConsumeBool() ? types : densities)[cell] = value;
    }

    const int64_t interior = int64_t(std::max(extent.x - 2, 0)) * std::max(extent.y - 2, 0) * std::max(extent.z - 2, 0);
    const int32_t capacity =
        in.ConsumeBool()
            ? static_cast<int32_t>(6 * interior + 1)
            : in.ConsumeIntegralInRange<int32_t>(1, static_cast<int32_t>(std::min<int64_t>(6 * interior + 2, 1 << 20)));
    std::vector<uint32_t> expected(static_cast<size_t>(capacity), 0xA5A5A5A5u);
    const auto guardedTypes = wnfuzz::Guard(types, size), guardedDensities = wnfuzz::Guard(densities, size);
    auto guardedFaces = wnfuzz::Guard(expected, size);
    int32_t count = -7, expectedCount = -7;
    FindExposedFaces(extent, guardedTypes.data(), guardedDensities.data(), dims, guardedFaces.data(), capacity, &count);
    wnref::FindExposedFacesReference(extent, types.data(), densities.data(), dims, expected.data(), capacity,
                                     &expectedCount);
    FUZZ_CHECK(guardedFaces.SlackIntact(), "written past the face array");
    const std::vector<uint32_t> faces = guardedFaces.ToVector();
    FUZZ_CHECK(count >= 0 && count <= capacity, "count %d with capacity %d", count, capacity);
    FUZZ_CHECK(count == expectedCount, "count %d, reference %d", count, expectedCount);
    const long at = wnfuzz::FirstDifference(faces, expected);
    FUZZ_CHECK(at < 0, "face array differs from the reference at element %ld (count %d)", at, count);
    return 0;
}
