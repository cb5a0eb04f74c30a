// The tool's file formats: OBJ text that reads back bit for bit, the dump
// layout and a message with field and offset for every way a dump can be cut.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mesh_io.h"
#include "number_text.h"
#include "render.h"

namespace {

using wntool::Mesh;
using wntool::ToolError;

template <class T>
void Put(std::vector<unsigned char>& s, T value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    s.insert(s.end(), p, p + sizeof value);
}

std::vector<unsigned char> Dump(float maxError, float weight, const std::vector<Vector3>& v,
                                const std::vector<uint8_t>& locked, const std::vector<Triangle>& t) {
    std::vector<unsigned char> s;
    Put(s, maxError);
    Put(s, weight);
    Put(s, static_cast<int32_t>(v.size()));
    for (const Vector3& p : v) Put(s, p);
    s.insert(s.end(), locked.begin(), locked.end());
    Put(s, static_cast<int32_t>(t.size()));
    for (const Triangle& tri : t) Put(s, tri);
    return s;
}

// Random meshes with awkward floats: signed zeros, subnormals, huge and tiny
// magnitudes, and raw material ids that are negative or large.
Mesh RandomMesh(std::mt19937& rng) {
    Mesh m;
    const int v = 1 + static_cast<int>(rng() % 40), t = static_cast<int>(rng() % 60);
    for (int i = 0; i < v; ++i) {
        float c[3];
        for (float& x : c) {
            switch (rng() % 4) {
                case 0:
                    x = std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x807FFFFFu);
                    break;  // subnormal/zero
                case 1:
                    x = std::bit_cast<float>((static_cast<uint32_t>(rng()) & 0x8FFFFFFFu) | 0x01000000u);
                    break;
                case 2:
                    x = std::bit_cast<float>((static_cast<uint32_t>(rng()) & 0xBFFFFFFFu) | 0x30000000u);
                    break;
                default:
                    x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 0.125f;
                    break;
            }
        }
        m.vertices.push_back({c[0], c[1], c[2]});
        m.locked.push_back(rng() % 4 == 0 ? 1 : 0);
    }
    static const int32_t kMaterials[] = {0, 1, 7, -3, 2147483647, -2147483647 - 1};
    for (int i = 0; i < t; ++i)
        m.triangles.push_back({static_cast<int32_t>(rng() % v), static_cast<int32_t>(rng() % v),
                               static_cast<int32_t>(rng() % v), kMaterials[rng() % 6]});
    return m;
}

TEST(ToolObj, ReadsBackWhatItWritesBitForBit) {
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        const Mesh m = RandomMesh(rng);
        const Mesh back = wntool::ParseObj("m.obj", wntool::FormatObj(m));
        ASSERT_EQ(back.vertices.size(), m.vertices.size());
        ASSERT_EQ(std::memcmp(back.vertices.data(), m.vertices.data(), m.vertices.size() * sizeof(Vector3)), 0);
        ASSERT_EQ(back.locked, m.locked);
        ASSERT_EQ(back.triangles.size(), m.triangles.size());
        for (size_t k = 0; k < m.triangles.size(); ++k) {
            const Triangle &a = m.triangles[k], &b = back.triangles[k];
            ASSERT_TRUE(a.i0 == b.i0 && a.i1 == b.i1 && a.i2 == b.i2) << "triangle " << k;
            ASSERT_EQ(wntool::MaterialName(back, b.material), wntool::MaterialName(m, a.material));
        }
    }
}

TEST(ToolObj, ReadsPolygonsCornerFormsAndMaterialsInOrderOfFirstUse) {
    const Mesh m = wntool::ParseObj("p.obj",
                                    "# comment\r\nmtllib x.mtl\no thing\nv 0 0 0\nv 1 0 0 1\nv 1 1 0\nv 0 1 0\n"
                                    "vn 0 0 1\nvt 0 0\nusemtl rock\nf 1/1/1 2//1 3 4\nusemtl sand\nf -1 -2 -3\n"
                                    "usemtl rock\ns off\nf 1 3 4\n#locked 2 4\n");
    ASSERT_EQ(m.vertices.size(), 4u);
    ASSERT_EQ(m.triangles.size(), 4u);
    const int32_t want[4][4] = {{0, 1, 2, 0}, {0, 2, 3, 0}, {3, 2, 1, 1}, {0, 2, 3, 0}};
    for (int k = 0; k < 4; ++k) {
        const Triangle& t = m.triangles[k];
        EXPECT_TRUE(t.i0 == want[k][0] && t.i1 == want[k][1] && t.i2 == want[k][2] && t.material == want[k][3])
            << "triangle " << k;
    }
    EXPECT_EQ(m.materialNames, (std::vector<std::string>{"rock", "sand"}));
    EXPECT_EQ(m.locked, (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST(ToolObj, NamesTheLineItCannotRead) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"v 1 2\n", "o.obj:1: cannot read 'v 1 2': a vertex needs three coordinates"},
        {"v 0 0 0\n\nv 1 1e99 0\n", "o.obj:3: cannot read 'v 1 1e99 0': a vertex coordinate is not a number"},
        {"v 0 0 0\nf 1 1\n", "o.obj:2: cannot read 'f 1 1': a face needs at least three corners"},
        {"v 0 0 0\nf 1 1 0\n", "o.obj:2: cannot read 'f 1 1 0': a face corner is not a vertex index"},
        {"v 0 0 0\nf 1 1 -2\n", "o.obj:2: cannot read 'f 1 1 -2': vertex -2 is outside the 1 vertices read so far"},
        {"usemtl\n", "o.obj:1: cannot read 'usemtl': usemtl needs one material name"},
        {"v 0 0 0\n#locked 2\n", "o.obj:2: locked vertex 2 is outside the 1 vertices"},
        {"#locked 0\n", "o.obj:1: cannot read '#locked 0': a locked vertex must be a positive index"},
        {"v 0 0 0\nvx 1\n", "o.obj:2: cannot read 'vx 1': unknown statement 'vx'"},
        {std::string("v 0 0 0\n\x7f"
                     "ELF\0\n",
                     14),
         "o.obj:2: cannot read"},
    };
    for (const auto& c : cases) {
        try {
            wntool::ParseObj("o.obj", c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// The strtof twin that the viewer page reads OBJ numbers with, beside
// libstdc++'s from_chars on the whole word: the same words accepted, the same bits.
TEST(ToolNumbers, PortableFloatReaderMatchesFromChars) {
    auto expectSame = [](const std::string& word) {
        float fromChars = 12345.0f, portable = 12345.0f;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), fromChars);
        const bool accepted = ec == std::errc() && end == word.data() + word.size();
        ASSERT_EQ(wntool::ParseFloatPortable(word, portable), accepted) << "'" << word << "'";
        if (accepted) {
            ASSERT_EQ(std::bit_cast<uint32_t>(portable), std::bit_cast<uint32_t>(fromChars)) << "'" << word << "'";
        }
    };
    static const char* kWords[] = {"0",
                                   "-0",
                                   "00012",
                                   ".5",
                                   "5.",
                                   ".",
                                   "-",
                                   "--1",
                                   "-.5e-3",
                                   "1e",
                                   "1e+",
                                   "1e-",
                                   "e5",
                                   "1E3",
                                   "1.5e+3",
                                   "0x1p3",
                                   "0x10",
                                   "1,5",
                                   " 1",
                                   "1 ",
                                   "1e-40",
                                   "1e-45",
                                   "1.4e-45",
                                   "7e-46",
                                   "1e-46",
                                   "1e-50",
                                   "0e-50",
                                   "0e99999999999",
                                   "1e39",
                                   "3.4028235e38",
                                   "3.40282357e38",
                                   "3.4028236e38",
                                   "1e0000000000000000001",
                                   "1e-99999999999999999999",
                                   "0.000000000000000000000000000000000000000000001",
                                   "inf",
                                   "INF",
                                   "-inf",
                                   "Infinity",
                                   "infinit",
                                   "infinityy",
                                   "nan",
                                   "NaN",
                                   "-nan",
                                   "nan()",
                                   "nan(abc_1)",
                                   "nan(0x1)",
                                   "nan(",
                                   "nan(a b)",
                                   "nan)",
                                   "nana",
                                   "",
                                   "1.5.2",
                                   "1e5.5",
                                   "١",
                                   "16777217",
                                   "0.1",
                                   "0.30000001192092896",
                                   "340282356779733661637539395458142568447.9"};
    for (const char* word : kWords) expectSame(word);
    // Every float's shortest text, its "%f" text as WriteMeshObj prints it,
    // long and short "%e" forms, and words of random characters of the grammar.
    std::mt19937 rng(3);
    char buffer[512];
    for (int i = 0; i < 200000; ++i) {
        const float value = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        const char* formats[] = {"%.9g", "%f", "%.3e", "%.17e", "%.40f"};
        std::snprintf(buffer, sizeof buffer, formats[i % 5], static_cast<double>(value));
        expectSame(buffer);
        std::string word;
        for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) word += "0123456789.-+eEinfa()"[rng() % 21];
        expectSame(word);
    }
}

TEST(ToolDump, ReadsTheLayout) {
    const std::vector<unsigned char> bytes = Dump(0.5f, 0.25f, {{1, 2, 3}, {4, 5, 6}}, {0, 9}, {{1, 0, 1, -4}});
    ASSERT_EQ(bytes.size(), 58u);  // triangle count at 38, its record at 42
    const Mesh m = wntool::ParseDump("d", bytes);
    EXPECT_EQ(m.maxError, 0.5f);
    EXPECT_EQ(m.regularizerWeight, 0.25f);
    ASSERT_EQ(m.vertices.size(), 2u);
    EXPECT_EQ(m.vertices[1].z, 6.0f);
    EXPECT_EQ(m.locked, (std::vector<uint8_t>{0, 9}));
    ASSERT_EQ(m.triangles.size(), 1u);
    EXPECT_EQ(m.triangles[0].material, -4);
    EXPECT_EQ(wntool::ParseDump("e", Dump(0, 0, {}, {}, {})).vertices.size(), 0u);
}

// Every cut of a dump is reported with the field it ends in, never read past.
TEST(ToolDump, EveryCutNamesItsFieldAndOffset) {
    const std::vector<unsigned char> whole =
        Dump(0.5f, 0.25f, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {0, 1, 0}, {{0, 1, 2, 3}, {2, 1, 0, 3}});
    for (size_t size = 0; size < whole.size(); ++size) {
        const std::vector<unsigned char> cut(whole.begin(), whole.begin() + size);
        try {
            wntool::ParseDump("d", cut);
            ADD_FAILURE() << "accepted a cut at " << size;
        } catch (const ToolError& e) {
            const std::string m = e.what();
            const char* field = size < 4    ? "maxError at offset 0"
                                : size < 8  ? "regularizerWeight at offset 4"
                                : size < 51 ? "vertexCount at offset 8"
                                            : "triangleCount at offset 51";
            EXPECT_NE(m.find(field), std::string::npos) << size << ": " << m;
        }
    }
}

TEST(ToolDump, RejectsBadCountsIndicesAndTrailingBytes) {
    std::vector<unsigned char> bad = Dump(0, 0, {{0, 0, 0}}, {0}, {{0, 0, 1, 0}});
    EXPECT_THROW(wntool::ParseDump("d", bad), ToolError);
    bad = Dump(0, 0, {{0, 0, 0}}, {0}, {{0, 0, 0, 0}});
    bad.push_back(0);
    EXPECT_THROW(wntool::ParseDump("d", bad), ToolError);
    std::vector<unsigned char> negative;
    Put(negative, 0.0f);
    Put(negative, 0.0f);
    Put(negative, int32_t{-1});
    Put(negative, int32_t{0});
    EXPECT_THROW(wntool::ParseDump("d", negative), ToolError);
}

TEST(ToolRim, LocksOpenEdgesOnly) {
    Mesh quad;
    quad.vertices.resize(5);
    quad.triangles = {{0, 1, 2, 0}, {0, 2, 3, 0}};
    EXPECT_EQ(wntool::RimVertices(quad), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    Mesh tetrahedron;
    tetrahedron.vertices.resize(4);
    tetrahedron.triangles = {{0, 1, 2, 0}, {0, 3, 1, 0}, {1, 3, 2, 0}, {2, 3, 0, 0}};
    EXPECT_EQ(wntool::RimVertices(tetrahedron), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace

namespace {

// Dumps can carry any float: pictures of them must still come out whole.
TEST(ToolRender, SurvivesNonFiniteAndHugeCoordinates) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Vector3> vertices = {{0, 0, 0},      {1, 0, 0},          {0, 0, 1}, {nan, 0, 0},
                                           {inf, -inf, 0}, {3e38f, 0, -3e38f}, {1, 1, 1}};
    const std::vector<Triangle> triangles = {{0, 1, 2, 0}, {0, 3, 1, 0}, {4, 1, 2, 0}, {5, 0, 6, 0}, {6, 1, 2, 0}};
    const std::vector<uint8_t> locked(vertices.size(), 1);
    wntool::RenderMesh mesh{&vertices, &triangles, &locked,
                            std::vector<wntool::Rgb>(triangles.size(), wntool::PaletteColour(0))};
    wntool::RenderOptions options;
    options.panelWidth = 64;
    options.panelHeight = 48;
    const wntool::Image image = wntool::RenderPanels({mesh, mesh}, options);
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 48);
    EXPECT_EQ(image.pixels.size(), 128u * 48u * 3u);
}

}  // namespace

namespace {

// Damaged files of every kind end in ToolError or a mesh that holds together,
// never in a crash (the sanitizer tree runs this too).
TEST(ToolFiles, DamagedInputIsRejectedOrConsistent) {
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const Mesh m = RandomMesh(rng);
        std::vector<unsigned char> dump = Dump(0.5f, 0, m.vertices, m.locked, m.triangles);
        std::string obj = wntool::FormatObj(m);
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
            dump[rng() % dump.size()] = static_cast<unsigned char>(rng());
            obj[rng() % obj.size()] = "0123456789 -./\nvf#x"[rng() % 19];
        }
        for (int kind = 0; kind < 2; ++kind) {
            try {
                const Mesh back = kind == 0 ? wntool::ParseDump("d", dump) : wntool::ParseObj("o", obj);
                ASSERT_EQ(back.locked.size(), back.vertices.size());
                for (const Triangle& t : back.triangles)
                    for (int32_t i : {t.i0, t.i1, t.i2})
                        ASSERT_TRUE(i >= 0 && static_cast<size_t>(i) < back.vertices.size());
            } catch (const ToolError& e) {
                ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos);
            }
        }
    }
}

}  // namespace
