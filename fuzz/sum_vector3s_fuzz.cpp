// SumVector3s on any float bits: equal, bit for bit, to the plain loop of
// float32 additions, subtotal (x + y) + z per record.
#include <cmath>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, 200);
    // Exactly sized, so a read past the last record shows under AddressSanitizer
    // and against the guard page.
    std::vector<Vector3> vectors(count > 0 ? static_cast<size_t>(count) : 0);
    for (Vector3& v : vectors) v = {wnfuzz::AnyFloat(in), wnfuzz::AnyFloat(in), wnfuzz::AnyFloat(in)};
    float expected = 0.0f;
    for (const Vector3& v : vectors) expected = expected + ((v.x + v.y) + v.z);
    const auto guarded = wnfuzz::Guard(vectors, size);
    const float actual = SumVector3s(count > 0 ? guarded.data() : nullptr, count);
    // Every non-NaN result is compared bit for bit. Which payload a sum of two
    // NaNs carries is not fixed by the language (the compiler may swap the
    // operands of an addition, and x86 returns the first one's), so a NaN
    // result must be matched by a NaN, whatever its payload.
    const bool bothNaN = std::isnan(actual) && std::isnan(expected);
    FUZZ_CHECK(bothNaN || std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected),
               "count %d: %08x, plain %08x", count, std::bit_cast<uint32_t>(actual), std::bit_cast<uint32_t>(expected));
    return 0;
}
