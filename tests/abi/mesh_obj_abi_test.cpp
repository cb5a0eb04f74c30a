// WriteMeshObj through the library bound by name: file name, exact bytes with
// the platform's text line ends, "%f" numbers, and unwritable targets.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/temp_dir.h"

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file is written in text mode: CR LF line ends in the Windows build.
std::string WithLineEnds(const std::string& text) {
#if defined(_WIN32)
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

TEST(WriteMeshObjAbi, TriangleExample) {
    WN_BIND(WriteMeshObj);
    wntest::ScopedWorkDir dir;
    const Vector3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Triangle triangles[] = {{0, 1, 2, 77}};
    // `reserved` is never read, whatever it points at.
    WriteMeshObj(vertices, reinterpret_cast<const void*>(uintptr_t{1}), 3, triangles, 1);
    EXPECT_EQ(ReadFile("mesh-3-1.obj"), WithLineEnds("#$vertices 3\n"
                                                     "#faces 1\n"
                                                     "v 0.000000 0.000000 0.000000\n"
                                                     "v 1.000000 0.000000 0.000000\n"
                                                     "v 0.000000 1.000000 0.000000\n"
                                                     "f 1 2 3\n"));
}

TEST(WriteMeshObjAbi, EmptyAndNegativeCounts) {
    WN_BIND(WriteMeshObj);
    wntest::ScopedWorkDir dir;
    struct Case {
        int32_t vertexCount, triangleCount;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "mesh-0-0.obj", "#$vertices 0\n#faces 0\n"},
        {-2, -1, "mesh--2--1.obj", "#$vertices -2\n#faces -1\n"},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), "mesh--2147483648--2147483648.obj",
         "#$vertices -2147483648\n#faces -2147483648\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMeshObj(nullptr, nullptr, c.vertexCount, nullptr, c.triangleCount);
        EXPECT_EQ(ReadFile(c.name), WithLineEnds(c.text));
    }
    // Negative vertex count with triangles, and the other way round.
    const Vector3 vertices[] = {{2, 3, 4}};
    const Triangle triangles[] = {{-1, 5, 2147483647, 0}};
    WriteMeshObj(nullptr, nullptr, -1, triangles, 1);
    EXPECT_EQ(ReadFile("mesh--1-1.obj"), WithLineEnds("#$vertices -1\n#faces 1\nf 0 6 -2147483648\n"));
    WriteMeshObj(vertices, nullptr, 1, nullptr, -3);
    EXPECT_EQ(ReadFile("mesh-1--3.obj"), WithLineEnds("#$vertices 1\n#faces -3\nv 2.000000 3.000000 4.000000\n"));
}

TEST(WriteMeshObjAbi, NumbersPrintedAsPrintfFixed) {
    WN_BIND(WriteMeshObj);
    wntest::ScopedWorkDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {1e30f, "1000000015047466219876688855040.000000"},
        {0.1f, "0.100000"},
        {-0.0f, "-0.000000"},
        {1.5f, "1.500000"},
        {123.456f, "123.456001"},
        {0.0078125f, "0.007812"},  // exact tie: to even
        {-0.0078125f, "-0.007812"},
        {0.0234375f, "0.023438"},  // exact tie: to even, upwards
        {0.99999952f, "1.000000"},
        {1234567.125f, "1234567.125000"},
        {16777216.0f, "16777216.000000"},
        {3.4028235e38f, "340282346638528859811704183484516925440.000000"},
        {-3.4028235e38f, "-340282346638528859811704183484516925440.000000"},
        {1.17549435e-38f, "0.000000"},
        {std::bit_cast<float>(0x00000001u), "0.000000"},  // smallest denormal
        {std::bit_cast<float>(0x80000001u), "-0.000000"},
        {-1e-7f, "-0.000000"},
        {5e-7f, "0.000000"},  // just below 0.0000005
        {1.5e-6f, "0.000002"},
        {2.5e-6f, "0.000002"},  // just below 0.0000025
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
        {-nan, "-nan"},
    };
    std::vector<Vector3> vertices;
    std::string expected;
    for (const Case& c : cases) {
        vertices.push_back({c.value, 1.0f, c.value});
        expected += std::string("v ") + c.text + " 1.000000 " + c.text + "\n";
    }
    const int32_t count = static_cast<int32_t>(vertices.size());
    WriteMeshObj(vertices.data(), nullptr, count, nullptr, 0);
    const std::string header = "#$vertices " + std::to_string(count) + "\n#faces 0\n";
    const std::string name = "mesh-" + std::to_string(count) + "-0.obj";
    EXPECT_EQ(ReadFile(name.c_str()), WithLineEnds(header + expected));
}

TEST(WriteMeshObjAbi, ManyNumbersMatchTheCRuntimePrintf) {
    // Cross-check against this program's own printf "%f": glibc natively,
    // MinGW's C99 formatter under Wine (which prints a negative NaN without its
    // sign, so NaNs are left to the table above).
    WN_BIND(WriteMeshObj);
    wntest::ScopedWorkDir dir;
    std::mt19937 random(20240611u);
    std::vector<Vector3> vertices;
    auto next = [&] {
        for (;;) {
            const float f = std::bit_cast<float>(static_cast<uint32_t>(random()));
            if (!std::isnan(f)) return f;
        }
    };
    for (int i = 0; i < 4000; ++i) vertices.push_back({next(), next(), next()});
    // Exact ties at the sixth decimal: odd multiples of 2^-7, both signs.
    for (int k = 1; k < 6000; k += 2) vertices.push_back({k * 0.0078125f, -k * 0.0078125f, std::ldexp(float(k), -20)});
    // Values just around halves of the last digit across magnitudes.
    for (int e = -30; e < 40; ++e) {
        const float f = std::ldexp(1.0f, e);
        vertices.push_back({std::nextafter(f, 0.0f), f, std::nextafter(f, std::numeric_limits<float>::infinity())});
    }

    const int32_t count = static_cast<int32_t>(vertices.size());
    WriteMeshObj(vertices.data(), nullptr, count, nullptr, 0);
    std::string expected = "#$vertices " + std::to_string(count) + "\n#faces 0\n";
    char line[1100];
    for (const Vector3& v : vertices) {
        std::snprintf(line, sizeof line, "v %f %f %f\n", double(v.x), double(v.y), double(v.z));
        expected += line;
    }
    const std::string name = "mesh-" + std::to_string(count) + "-0.obj";
    EXPECT_EQ(ReadFile(name.c_str()), WithLineEnds(expected));
}

TEST(WriteMeshObjAbi, ReplacesAnEarlierFile) {
    WN_BIND(WriteMeshObj);
    wntest::ScopedWorkDir dir;
    {
        std::ofstream old("mesh-1-0.obj", std::ios::binary);
        old << std::string(5000, 'x');
    }
    const Vector3 vertices[] = {{-1.25f, 0.5f, 8.0f}};
    WriteMeshObj(vertices, nullptr, 1, nullptr, 0);
    EXPECT_EQ(ReadFile("mesh-1-0.obj"), WithLineEnds("#$vertices 1\n#faces 0\nv -1.250000 0.500000 8.000000\n"));
}

TEST(WriteMeshObjAbi, UnwritableTargetLeavesNoFile) {
    WN_BIND(WriteMeshObj);
    wntest::ScopedWorkDir dir;
    std::filesystem::create_directory("mesh-3-1.obj");
    const Vector3 vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Triangle triangles[] = {{0, 1, 2, 0}};
    WriteMeshObj(vertices, nullptr, 3, triangles, 1);
    EXPECT_TRUE(std::filesystem::is_directory("mesh-3-1.obj"));
    EXPECT_TRUE(std::filesystem::is_empty("mesh-3-1.obj"));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace
