// Bit patterns of floating-point results: exact results are compared as bits,
// so -0.0 against +0.0 or one NaN payload against another shows.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wntest {

inline uint32_t Bits(float v) {
    return std::bit_cast<uint32_t>(v);
}
inline uint64_t Bits(double v) {
    return std::bit_cast<uint64_t>(v);
}

// Whole arrays of plain records (vertices, triangles, quadrics), byte for byte.
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace wntest
