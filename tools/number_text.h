// Float text as the tool's readers take it, on every C++ library: where the
// library has no floating-point std::from_chars (the libc++ of Debian's
// emscripten, which builds the viewer page), a twin built on strtof that
// accepts, rejects and rounds as libstdc++'s from_chars does for a whole word.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace wntool {

namespace detail {

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool EqualsIgnoringCase(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace detail

// The whole of `word` as a float32 in from_chars' general format: an optional
// '-', then digits with an optional point (at least one digit) and an optional
// complete exponent, or inf / infinity, or nan with an optional "(chars)".
// A value that overflows, or that non-zero digits round to zero, is rejected;
// a NaN is the quiet NaN of its sign, without payload.
inline bool ParseFloatPortable(std::string_view word, float& out) {
    using detail::IsDigit;
    size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (negative) ++i;
    const std::string_view body = word.substr(i);
    if (detail::EqualsIgnoringCase(body, "inf") || detail::EqualsIgnoringCase(body, "infinity")) {
        out = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        return true;
    }
    if (body.size() >= 3 && detail::EqualsIgnoringCase(body.substr(0, 3), "nan")) {
        const std::string_view rest = body.substr(3);
        if (!rest.empty()) {
            if (rest.front() != '(' || rest.back() != ')' || rest.size() < 2) return false;
            for (char c : rest.substr(1, rest.size() - 2))
                if (!IsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_') return false;
        }
        const uint32_t bits = 0x7FC00000u | (negative ? 0x80000000u : 0u);
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }
    bool digits = false, nonZero = false;
    while (i < word.size() && IsDigit(word[i])) {
        digits = true;
        nonZero |= word[i] != '0';
        ++i;
    }
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && IsDigit(word[i])) {
            digits = true;
            nonZero |= word[i] != '0';
            ++i;
        }
    }
    if (!digits) return false;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
        if (i == word.size()) return false;
        while (i < word.size() && IsDigit(word[i])) ++i;
    }
    if (i != word.size()) return false;
    // Every character is now a digit, a sign, a point or an exponent mark: strtof
    // reads exactly this word, with no locale, hex or space to surprise it.
    const std::string text(word);
    const float value = std::strtof(text.c_str(), nullptr);
    if (value == std::numeric_limits<float>::infinity() || value == -std::numeric_limits<float>::infinity())
        return false;
    if (value == 0.0f && nonZero) return false;
    out = value;
    return true;
}

// The whole of `word` as a float32, as std::from_chars reads it.
inline bool ParseFloatText(std::string_view word, float& out) {
#if defined(__cpp_lib_to_chars)
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size();
#else
    return ParseFloatPortable(word, out);
#endif
}

}  // namespace wntool
