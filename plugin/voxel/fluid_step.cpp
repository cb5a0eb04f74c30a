// One step of the cellular fluid: a single in-place sweep that moves fluid from
// each taking-part cell into its neighbours.
#include <cstddef>
#include <limits>

#include "exports.h"

namespace {

constexpr uint8_t kTakesPart = 0x40;

// Directions 0-5: +z, -z, +x, -x, +y, -y. Up has weight 0 and is never used,
// so its flag bit is masked out of every cell's flags.
constexpr float kWeight[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f};
constexpr uint8_t kUsedDirections = 0x2F;
constexpr uint8_t kPlusZ = 1 << 0, kMinusZ = 1 << 1, kPlusX = 1 << 2, kMinusX = 1 << 3, kDown = 1 << 5;

// min(a, b) returns a unless b is strictly smaller (std::min's rule), so a NaN
// in either argument yields a. Every min below keeps this argument order.
inline float Min(float a, float b) {
    return b < a ? b : a;
}

// NaN fails both tests and becomes 0.
inline float Clamp(float v) {
    return v >= 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);
}

}  // namespace

extern "C" WN_API void StepFluid(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0) return;
    // With rate <= 0 every cap is <= 0 and so is every amount: nothing can
    // move. (A NaN rate does not return here: min(L, NaN) is L.)
    if (rate <= 0.0f) return;

    const ptrdiff_t strideY = dims.z;
    const ptrdiff_t strideX = ptrdiff_t{dims.y} * dims.z;
    const ptrdiff_t neighbour[6] = {1, -1, strideX, -strideX, strideY, -strideY};
    float cap[6];
    for (int d = 0; d < 6; ++d) cap[d] = kWeight[d] * rate;

    for (int32_t x = 0; x < extent.x; ++x) {
        const uint8_t xIn = (x + 1 < extent.x ? kPlusX : 0) | (x > 0 ? kMinusX : 0);
        for (int32_t y = 0; y < extent.y; ++y) {
            const uint8_t xyIn = xIn | (y > 0 ? kDown : 0);
            const ptrdiff_t row = (y + ptrdiff_t{x} * dims.y) * dims.z;
            for (int32_t z = 0; z < extent.z; ++z) {
                const ptrdiff_t c = row + z;
                const uint8_t cellFlags = flags[c];
                if (!(cellFlags & kTakesPart)) continue;
                const float L = levels[c];
                // Every amount is at most min(L, cap), so a cell holding 0 or
                // less moves nothing and its level stays untouched.
                if (L <= 0.0f) continue;
                const uint8_t inBox = xyIn | (z + 1 < extent.z ? kPlusZ : 0) | (z > 0 ? kMinusZ : 0);
                const unsigned open = cellFlags & inBox & kUsedDirections;
                if (open == 0) continue;

                float amount[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                float sum = 0.0f;
                for (int d = 0; d < 6; ++d) {
                    if (!(open >> d & 1u)) continue;
                    const ptrdiff_t n = c + neighbour[d];
                    if (!(flags[n] & kTakesPart)) continue;
                    const float N = levels[n];
                    const float diff = L - N;
                    if (d < 4 && diff < 0.0f) continue;  // never sideways into a fuller cell
                    float m = Min(L, cap[d]);
                    m = Min(1.0f - N, m);
                    const float a = Min(m, diff);
                    // A negative amount (down onto a cell fuller than L) moves
                    // nothing; counting it would shrink the sum and let the
                    // scaled amounts add up to more than the cell holds.
                    if (a < 0.0f) continue;
                    amount[d] = a;
                    sum += a;
                }
                if (sum > L) {
                    const float scale = 1.0f / sum;
                    if (scale <= std::numeric_limits<float>::max()) {
                        for (int d = 0; d < 6; ++d) amount[d] = amount[d] * scale * L;
                    } else {
                        // A sum of 2^-128 or less (thin fluid spread over many
                        // steps) has no finite reciprocal: the amounts would
                        // become infinite and fill every neighbour. Dividing
                        // scales them to L all the same.
                        for (int d = 0; d < 6; ++d) amount[d] = amount[d] / sum * L;
                    }
                }
                for (int d = 0; d < 6; ++d) {
                    if (!(amount[d] > 0.0f)) continue;
                    const ptrdiff_t n = c + neighbour[d];
                    levels[c] = Clamp(levels[c] - amount[d]);
                    levels[n] = Clamp(levels[n] + amount[d]);
                }
            }
        }
    }
}
