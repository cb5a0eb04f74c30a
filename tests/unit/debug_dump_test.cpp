// The simplifier's binary input dump, byte for byte.
#include "mesh/debug_dump.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "support/temp_dir.h"

namespace {

using worldnative::SimplifyRequest;
using worldnative::WriteDebugDump;

// Runs WriteDebugDump on small requests and compares the file it leaves with bytes assembled by
// the tests. Append builds the expected layout value by value and ReadBytes fetches the actual
// file. The path is relative and shared by the tests, so each one declares a ScopedWorkDir before
// it touches the file.
const char* const kPath = "debugOutputFromUnity.bin";

// A file that cannot be opened yields an empty vector, so a missing dump shows up as a failed
// comparison. Binary mode prevents newline translation.
std::vector<uint8_t> ReadBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the raw bytes of each value, as the layout expects them.
template <class... T>
void Append(std::vector<uint8_t>& bytes, const T&... values) {
    (bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&values),
                  reinterpret_cast<const uint8_t*>(&values) + sizeof values),
     ...);
}

TEST(WriteDebugDump, EmptyMeshIsSixteenBytes) {
    wntest::ScopedWorkDir dir;
    const SimplifyRequest request{0.25f, -1.5f, nullptr, nullptr, nullptr, nullptr, 0, 0};
    WriteDebugDump(request, kPath);
    // Literal bytes pin little-endian order, which Append would take from the host: 0.25f is
    // 0x3E800000 and -1.5f is 0xBFC00000. The last eight bytes are the two zero counts.
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xC0, 0xBF,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(ReadBytes(kPath), expected);
}

TEST(WriteDebugDump, LayoutWithoutPaddingOrRemap) {
    wntest::ScopedWorkDir dir;
    const Vector3 vertices[] = {{1.5f, -0.0f, 3.0e38f}, {0.1f, -2.0f, 7.0f}};
    const uint8_t locked[] = {1, 255};
    const Triangle triangles[] = {{0, 1, 1, -7}};
    int32_t remap[2] = {-99, -99};
    // Comparing bytes catches a changed payload; comparing floats could not, since a NaN is
    // unequal even to itself.
    const float nanWithPayload = std::bit_cast<float>(0x7FC12345u);
    const SimplifyRequest request{nanWithPayload, 0.5f, vertices, locked, triangles, remap, 2, 1};
    WriteDebugDump(request, kPath);

    std::vector<uint8_t> expected;
    Append(expected, nanWithPayload, 0.5f, int32_t{2});
    // Coordinates go in one by one, so padding written from inside a struct would show as a
    // mismatch.
    Append(expected, vertices[0].x, vertices[0].y, vertices[0].z, vertices[1].x, vertices[1].y, vertices[1].z);
    Append(expected, locked[0], locked[1], int32_t{1});
    Append(expected, triangles[0].i0, triangles[0].i1, triangles[0].i2, triangles[0].material);
    ASSERT_EQ(expected.size(), 58u);

    const std::vector<uint8_t> actual = ReadBytes(kPath);
    ASSERT_EQ(actual.size(), 58u);
    EXPECT_EQ(actual, expected);
    int32_t triangleCount = 0;
    // The count sits at 12 + 2 * 12 + 2 = 38, not a multiple of four, so it is copied out rather
    // than read through an int32_t pointer.
    std::memcpy(&triangleCount, actual.data() + 38, 4);
    EXPECT_EQ(triangleCount, 1);
    int32_t material = 0;
    // The first record starts at 42, and its material follows three 4-byte indices.
    std::memcpy(&material, actual.data() + 42 + 12, 4);
    EXPECT_EQ(material, -7);
    EXPECT_EQ(remap[0], -99);  // never written either
}

TEST(WriteDebugDump, NegativeCountsWrittenWithoutRecords) {
    wntest::ScopedWorkDir dir;
    const Triangle triangles[] = {{3, 4, 5, 6}};
    struct Case {
        int32_t vertexCount, triangleCount;
        size_t size;
    };
    // Negative counts are stored as given but bring no records: -3 vertices and 1 triangle make 16
    // + 16 = 32 bytes. The vertex pointers are null, so touching them would crash.
    const Case cases[] = {{-3, 1, 32}, {-1, -2, 16}, {0, -5, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertexCount);
        const SimplifyRequest request{
            1.0f,    2.0f,          nullptr,        nullptr, c.triangleCount > 0 ? triangles : nullptr,
            nullptr, c.vertexCount, c.triangleCount};
        WriteDebugDump(request, kPath);
        std::vector<uint8_t> expected;
        Append(expected, 1.0f, 2.0f, c.vertexCount, c.triangleCount);
        if (c.triangleCount > 0) Append(expected, triangles[0]);
        ASSERT_EQ(expected.size(), c.size);
        EXPECT_EQ(ReadBytes(kPath), expected);
    }
}

TEST(WriteDebugDump, SecondDumpReplacesTheFirst) {
    wntest::ScopedWorkDir dir;
    std::vector<Vector3> vertices(100, Vector3{1, 2, 3});
    std::vector<uint8_t> locked(100, 0);
    WriteDebugDump({1.0f, 0.0f, vertices.data(), locked.data(), nullptr, nullptr, 100, 0}, kPath);
    EXPECT_EQ(std::filesystem::file_size(kPath), 16u + 13u * 100u);
    // The first file has 1316 bytes and this one 16; without truncation the old tail would remain
    // and the comparison below would fail.
    WriteDebugDump({2.0f, 0.0f, nullptr, nullptr, nullptr, nullptr, 0, 0}, kPath);
    std::vector<uint8_t> expected;
    Append(expected, 2.0f, 0.0f, int32_t{0}, int32_t{0});
    EXPECT_EQ(ReadBytes(kPath), expected);
}

TEST(WriteDebugDump, UnwritablePathIsIgnoredQuietly) {
    wntest::ScopedWorkDir dir;
    // A directory occupying the name makes opening it for writing fail. The call must return
    // without throwing and leave the directory in place.
    std::filesystem::create_directory(kPath);
    const Vector3 vertices[] = {{1, 2, 3}};
    const uint8_t locked[] = {0};
    WriteDebugDump({1.0f, 0.0f, vertices, locked, nullptr, nullptr, 1, 0}, kPath);
    EXPECT_TRUE(std::filesystem::is_directory(kPath));
    // The parent folder does not exist, and the writer must not create it.
    WriteDebugDump({1.0f, 0.0f, vertices, locked, nullptr, nullptr, 1, 0}, "no-such-folder/dump.bin");
    EXPECT_FALSE(std::filesystem::exists("no-such-folder"));
}

}  // namespace
