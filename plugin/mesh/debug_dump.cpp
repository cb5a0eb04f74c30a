// Debug dumps of meshes: the simplifier's binary input dump and the OBJ export.
// Both write relative file names, replace earlier files and never report failure.
// Both go through C stdio: the library's objects need nothing of the C++
// runtime (a WebGL player links them beside its own).
#include "mesh/debug_dump.h"

#include <bit>
#include <cstdio>

namespace worldnative {

namespace {

template <class T>
void WriteRaw(std::FILE* out, const T& value) {
    std::fwrite(&value, sizeof value, 1, out);
}

// Room for "%f" of any double: sign, 309 integer digits, point, six decimals, NUL.
constexpr int kFixedCapacity = 320;

// Formats `value` exactly as C99 printf "%f" does with glibc: the exact binary
// value rounded to six decimals, ties to even, a minus sign whenever the sign
// bit is set (-0.000000, -nan). Our own code because MinGW's formatter prints
// a negative NaN without its sign, and msvcrt's rounds ties away from zero.
void FormatFixed(double value, char* out) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
    char* p = out;
    if (bits >> 63) *p++ = '-';
    if (exponentField == 0x7FF) {
        const char* word = fraction != 0 ? "nan" : "inf";
        while (*word) *p++ = *word++;
        *p = '\0';
        return;
    }
    // value = mantissa * 2^exponent exactly.
    const uint64_t mantissa = exponentField == 0 ? fraction : fraction | (uint64_t{1} << 52);
    const int exponent = (exponentField == 0 ? 1 : exponentField) - 1075;

    // N = value * 10^6 rounded to an integer, as little-endian 32-bit limbs.
    // mantissa * 10^6 < 2^73; shifted by at most 971 it stays below 2^1044.
    uint32_t limbs[34] = {};
    int limbCount = 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
    unsigned __int128 rounded = 0;
    if (exponent >= 0) {
        rounded = scaled;
    } else if (-exponent < 128) {
        const int shift = -exponent;
        const unsigned __int128 quotient = scaled >> shift;
        const unsigned __int128 remainder = scaled - (quotient << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        rounded = quotient + ((remainder > half || (remainder == half && (quotient & 1) != 0)) ? 1 : 0);
    }  // else value * 10^6 < 2^-54: rounds to 0
    for (; rounded != 0; rounded >>= 32) limbs[limbCount++] = static_cast<uint32_t>(rounded);
    if (exponent > 0 && limbCount > 0) {
        const int limbShift = exponent / 32;
        const int bitShift = exponent % 32;
        uint32_t shifted[34] = {};
        for (int i = 0; i < limbCount; ++i) {
            const uint64_t wide = static_cast<uint64_t>(limbs[i]) << bitShift;
            shifted[i + limbShift] |= static_cast<uint32_t>(wide);
            shifted[i + limbShift + 1] |= static_cast<uint32_t>(wide >> 32);
        }
        limbCount += limbShift + 1;
        while (limbCount > 0 && shifted[limbCount - 1] == 0) --limbCount;
        for (int i = 0; i < limbCount; ++i) limbs[i] = shifted[i];
    }

    // Decimal digits of N, least significant first, nine at a time.
    char digits[kFixedCapacity];
    int digitCount = 0;
    while (limbCount > 0) {
        uint64_t carry = 0;
        for (int i = limbCount - 1; i >= 0; --i) {
            const uint64_t part = (carry << 32) | limbs[i];
            limbs[i] = static_cast<uint32_t>(part / 1000000000u);
            carry = part % 1000000000u;
        }
        while (limbCount > 0 && limbs[limbCount - 1] == 0) --limbCount;
        for (int i = 0; i < 9 && (limbCount > 0 || carry != 0); ++i) {
            digits[digitCount++] = static_cast<char>('0' + carry % 10);
            carry /= 10;
        }
    }
    while (digitCount < 7) digits[digitCount++] = '0';  // at least "0.000000"
    for (int i = digitCount - 1; i >= 0; --i) {
        *p++ = digits[i];
        if (i == 6) *p++ = '.';
    }
    *p = '\0';
}

}  // namespace

void WriteDebugDump(const SimplifyRequest& request, const char* path) {
    // A file that cannot be opened is not written; nothing is reported.
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return;
    WriteRaw(out, request.maxError);
    WriteRaw(out, request.regularizerWeight);
    WriteRaw(out, request.vertexCount);
    for (int32_t i = 0; i < request.vertexCount; ++i) {
        WriteRaw(out, request.vertices[i].x);
        WriteRaw(out, request.vertices[i].y);
        WriteRaw(out, request.vertices[i].z);
    }
    for (int32_t i = 0; i < request.vertexCount; ++i) WriteRaw(out, request.vertexLocked[i]);
    WriteRaw(out, request.triangleCount);
    for (int32_t i = 0; i < request.triangleCount; ++i) {
        WriteRaw(out, request.triangles[i].i0);
        WriteRaw(out, request.triangles[i].i1);
        WriteRaw(out, request.triangles[i].i2);
        WriteRaw(out, request.triangles[i].material);
    }
    std::fclose(out);
}

}  // namespace worldnative

extern "C" WN_API void WriteMeshObj(const Vector3* vertices, const void* reserved, int32_t vertexCount,
                                    const Triangle* triangles, int32_t triangleCount) {
    (void)reserved;
    // "mesh-" + two int32 of up to 11 characters + "-" + ".obj" + NUL = 33.
    char name[40];
    std::snprintf(name, sizeof name, "mesh-%d-%d.obj", vertexCount, triangleCount);
    // Text mode: CR LF line ends on Windows.
    std::FILE* file = std::fopen(name, "wt");
    if (file == nullptr) return;
    std::fprintf(file, "#$vertices %d\n", vertexCount);
    std::fprintf(file, "#faces %d\n", triangleCount);
    for (int32_t i = 0; i < vertexCount; ++i) {
        // Each coordinate as "%f" of the float widened to double.
        char x[worldnative::kFixedCapacity], y[worldnative::kFixedCapacity], z[worldnative::kFixedCapacity];
        worldnative::FormatFixed(static_cast<double>(vertices[i].x), x);
        worldnative::FormatFixed(static_cast<double>(vertices[i].y), y);
        worldnative::FormatFixed(static_cast<double>(vertices[i].z), z);
        std::fprintf(file, "v %s %s %s\n", x, y, z);
    }
    for (int32_t i = 0; i < triangleCount; ++i) {
        // Wrapping like the 32-bit addition it stands for, without signed overflow.
        const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(triangles[i].i0) + 1u);
        const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(triangles[i].i1) + 1u);
        const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(triangles[i].i2) + 1u);
        std::fprintf(file, "f %d %d %d\n", a, b, c);
    }
    std::fclose(file);
}
