// DoubleFloats on any float bits: every element equal, bit for bit, to v + v,
// nothing written past `count` (the array is exactly `count` long, against a
// guard page).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, 300);
    std::vector<float> values(count > 0 ? static_cast<size_t>(count) : 0);
    for (float& v : values) v = wnfuzz::AnyFloat(in);
    std::vector<float> expected = values;
    for (float& v : expected) v = v + v;
    auto guarded = wnfuzz::Guard(values, size);
    DoubleFloats(count > 0 ? guarded.data() : nullptr, count);
    FUZZ_CHECK(guarded.SlackIntact(), "count %d: written past the array", count);
    values = guarded.ToVector();
    const long at = wnfuzz::FirstDifference(values, expected);
    FUZZ_CHECK(at < 0, "count %d: element %ld is %08x, plain %08x", count, at, std::bit_cast<uint32_t>(values[at]),
               std::bit_cast<uint32_t>(expected[at]));
    return 0;
}
