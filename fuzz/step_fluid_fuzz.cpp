// StepFluid on any flags bytes and boxes within the array dimensions, with
// levels either in [0, 1] or of any bits, and any rate, on a path and with a
// schedule of rows the input chooses (boxes tall enough for every wavefront
// width): equal, bit for bit, to the plain sweep; nothing outside the box
// changes; and with levels in [0, 1] the levels stay there and the total does
// not grow beyond rounding.
#include <cmath>

#include "fuzz_support.h"
#include "support/voxel_reference.h"
#include "voxel/cpu_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    using wn::voxel::CpuPath;
    using wn::voxel::FluidSchedule;
    CpuPath path = static_cast<CpuPath>(in.ConsumeIntegralInRange<int>(0, 3));
    if (!wn::voxel::CpuPathAvailable(path)) path = CpuPath::Portable;
    const auto schedule = static_cast<FluidSchedule>(in.ConsumeIntegralInRange<int>(0, 2));
    const Int3 extent = {in.ConsumeIntegralInRange<int32_t>(-1, 6), in.ConsumeIntegralInRange<int32_t>(-1, 40),
                         in.ConsumeIntegralInRange<int32_t>(-1, 70)};
    const Int3 dims = {in.ConsumeIntegral<int32_t>(),  // never read
                       std::max(extent.y, 0) + in.ConsumeIntegralInRange<int32_t>(0, 2),
                       std::max(extent.z, 0) + in.ConsumeIntegralInRange<int32_t>(0, 9)};
    const size_t cells = extent.x > 0 ? size_t(extent.x) * size_t(dims.y) * size_t(dims.z) : 0;
    const bool unitLevels = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    const float rate = in.ConsumeBool() ? wnfuzz::UnitFloat(in) * 2.0f : wnfuzz::AnyFloat(in);

    // Flags: mostly taking part with a seeded share of open directions; raw
    // bytes from the input on top.
    uint32_t state = in.ConsumeIntegral<uint32_t>();
    const uint8_t openMask = in.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> flags(cells);
    std::vector<float> levels(cells);
    for (size_t i = 0; i < cells; ++i) {
        state = state * 1664525u + 1013904223u;
        flags[i] = static_cast<uint8_t>(((state >> 24) & openMask) | ((state >> 8 & 7) != 0 ? 0x40 : 0));
        levels[i] = static_cast<float>(state >> 10 & 63) / 63.0f;
    }
    for (size_t i = 0; i < cells && in.remaining_bytes() > 0; ++i) {
        if (in.ConsumeBool()) flags[i] = in.ConsumeIntegral<uint8_t>();
        levels[i] = unitLevels ? wnfuzz::UnitFloat(in) : wnfuzz::AnyFloat(in);
    }

    const std::vector<uint8_t> initialFlags = flags;
    const std::vector<float> initial = levels;
    std::vector<float> expected = levels;
    {
        // The path's arrays against a guard page.
        const auto guardedFlags = wnfuzz::Guard(flags, size);
        auto guardedLevels = wnfuzz::Guard(levels, size);
        wn::voxel::StepFluidOn(path, guardedFlags.data(), guardedLevels.data(), dims, extent, rate, schedule);
        FUZZ_CHECK(guardedLevels.SlackIntact(), "written past the levels");
        FUZZ_CHECK(wnfuzz::SameBits(guardedFlags.data(), flags.data(), flags.size()), "flags were written");
        levels = guardedLevels.ToVector();
    }
    wnref::StepFluidReference(flags.data(), expected.data(), dims, extent, rate);

    const long at = wnfuzz::FirstDifference(levels, expected);
    FUZZ_CHECK(at < 0, "%s path, schedule %d: level %ld is %08x, reference %08x (rate %08x)",
               wn::voxel::CpuPathName(path), static_cast<int>(schedule), at, std::bit_cast<uint32_t>(levels[at]),
               std::bit_cast<uint32_t>(expected[at]), std::bit_cast<uint32_t>(rate));
    FUZZ_CHECK(wnfuzz::FirstDifference(flags, initialFlags) < 0, "flags were written");
    double before = 0.0, after = 0.0;
    size_t inBox = 0;
    for (size_t i = 0; i < cells; ++i) {
        const int32_t z = static_cast<int32_t>(i % size_t(dims.z));
        const int32_t y = static_cast<int32_t>(i / size_t(dims.z) % size_t(dims.y));
        if (y >= extent.y || z >= extent.z) {
            FUZZ_CHECK(std::bit_cast<uint32_t>(levels[i]) == std::bit_cast<uint32_t>(initial[i]),
                       "element %zu (y %d, z %d) lies outside the box but was written", i, y, z);
            continue;
        }
        ++inBox;
        before += initial[i];
        after += levels[i];
        if (unitLevels)
            FUZZ_CHECK(levels[i] >= 0.0f && levels[i] <= 1.0f, "level %zu left [0, 1]: %a", i, double(levels[i]));
    }
    // Each move rounds the two levels it touches once each: a few float32
    // ulps of 1 per move at most, six moves per cell.
    if (unitLevels)
        FUZZ_CHECK(after <= before + double(inBox) * 6 * 4 * std::ldexp(1.0, -24), "total grew from %.9g to %.9g",
                   before, after);
    return 0;
}
