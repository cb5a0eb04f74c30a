// Bit patterns of floating-point results: exact results are compared as bits,
// so -0.0 against +0.0 or one NaN payload against another shows.
#pragma once

#include <bit>
#include <cstdint>

namespace wntest {

inline uint32_t Bits(float v) {
    return std::bit_cast<uint32_t>(v);
}
inline uint64_t Bits(double v) {
    return std::bit_cast<uint64_t>(v);
}

}  // namespace wntest
