// CountNonZero on any bytes and any count up to their length: equal to the
// plain loop. The library gets exactly `count` bytes against a guard page, so
// a read past them (or before them) faults.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte trims the count, so that every length below the size
    // (and the block/tail split of every length) is reached.
    const int32_t count = static_cast<int32_t>(size - 1) - data[0] % 32;
    const uint8_t* bytes = data + 1;
    int32_t expected = 0;
    for (int32_t i = 0; i < count; ++i) expected += bytes[i] != 0;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    const wntest::Guarded<uint8_t> tail(bytes + (size - 1 - n), n, wnfuzz::GuardSideFor(size));
    const wntest::Guarded<uint8_t> head(bytes, n, wnfuzz::GuardSideFor(size));
    const int32_t actual = CountNonZero(count > 0 ? tail.data() : nullptr, count);
    int32_t expectedTail = 0;
    for (int32_t i = 0; i < count; ++i) expectedTail += bytes[size - 1 - count + i] != 0;
    FUZZ_CHECK(actual == expectedTail, "count %d: %d, plain loop %d", count, actual, expectedTail);
    FUZZ_CHECK(CountNonZero(count > 0 ? head.data() : nullptr, count) == expected, "count %d from the start", count);
    FUZZ_CHECK(std::bit_cast<uint32_t>(GetTestValue()) == 0x42F6E979u, "GetTestValue");
    return 0;
}
