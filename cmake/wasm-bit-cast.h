// std::bit_cast for standard libraries that predate it (the libc++ of
// Debian's emscripten 3.1.6); forced into every C++ file of the wasm tree.
#pragma once
#include <bit>
#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
