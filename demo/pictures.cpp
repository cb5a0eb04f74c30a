/*
 * Draws the voxel, fluid and terrain results as PNG pictures and writes the fluid totals as CSV
 * text. The face and terrain pictures build one coloured mesh per panel, render the panels, label
 * the image and save it. The fluid picture is painted pixel by pixel from level arrays gathered
 * beforehand, so a step must be recorded before Write to appear in it. Voxel cells are looked up
 * with z running fastest, then y, then x, using the array dims rather than the extent.
 */
#include "pictures.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "mesh_io.h"
#include "render.h"

namespace demo {
namespace {

using wntool::Rgb;

// Voxel types of the generated world: air, stone, dirt, grass, sand.
Rgb TypeColour(uint8_t type) {
    static const Rgb kTypes[] = {{255, 255, 255}, {150, 150, 158}, {140, 98, 60}, {92, 164, 72}, {222, 200, 130}};
    // Types past the table get magenta instead of reading beyond its end.
    return type < 5 ? kTypes[type] : Rgb{200, 0, 200};
}

// Corner offsets of the face of a unit cell in each face direction
// (0 +y, 1 -y, 2 +x, 3 -x, 4 -z, 5 +z).
const float kFaceCorners[6][4][3] = {
    {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}},
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
};

}  // namespace

void ReportPicture(const std::string& name) {
    std::printf("  picture: %s\n", std::filesystem::absolute(name).string().c_str());
}

void WriteFacesPicture(const VoxelWindow& w, const std::vector<uint32_t>& faces, int32_t count) {
    std::vector<Vector3> vertices;
    std::vector<Triangle> triangles;
    wntool::RenderMesh mesh;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t code = faces[i];
        // A face code packs x, y and z into the low three bytes and the direction into the top
        // one: 0x02030405 is cell (5, 4, 3), direction 2 (+x). The direction indexes kFaceCorners,
        // so it must be below 6.
        const int x = code & 0xFF, y = code >> 8 & 0xFF, z = code >> 16 & 0xFF, d = code >> 24;
        const int32_t first = static_cast<int32_t>(vertices.size());
        for (const auto& c : kFaceCorners[d])
            vertices.push_back(
                {static_cast<float>(x) + c[0], static_cast<float>(y) + c[1], static_cast<float>(z) + c[2]});
        // Each quad has four vertices of its own and is cut along the diagonal from corner 0 to
        // corner 2; colours go by triangle, hence the two pushes below.
        triangles.push_back({first, first + 1, first + 2, 0});
        triangles.push_back({first, first + 2, first + 3, 0});
        const Rgb colour = TypeColour(w.types[z + (y + static_cast<size_t>(x) * w.dims.y) * w.dims.z]);
        mesh.triangleColours.push_back(colour);
        mesh.triangleColours.push_back(colour);
    }
    // The mesh holds pointers to the local vectors, which must therefore live until RenderPanels
    // has returned.
    mesh.vertices = &vertices;
    mesh.triangles = &triangles;
    wntool::RenderOptions options;
    options.panelWidth = 900;
    options.panelHeight = 640;
    options.edges = false;
    wntool::Image image = wntool::RenderPanels({mesh}, options);
    wntool::DrawText(image, 10, 10,
                     "exposed faces of the rasterized octree window: " + std::to_string(count) + " faces",
                     {60, 60, 60});
    wntool::WritePng("octree-faces.png", image);
    ReportPicture("octree-faces.png");
}

void FluidSections::Record(int step, const std::vector<float>& levels) {
    // The levels are copied, because the caller goes on stepping the same array between
    // recordings.
    frames_.emplace_back(step, levels);
}

void FluidSections::Write(const std::string& name) const {
    const VoxelWindow& w = window_;
    const int cell = 6, columns = 3, label = 22;
    const int pw = w.extent.x * cell + 12, ph = w.extent.y * cell + label + 8;
    // Rounds up, so a part-filled last row still gets space: six frames need (6 + 2) / 3 = 2 rows,
    // seven need 3.
    const int rows = static_cast<int>((frames_.size() + columns - 1) / columns);
    wntool::Image image(pw * columns, ph * rows, {255, 255, 255});
    for (size_t f = 0; f < frames_.size(); ++f) {
        const int ox = static_cast<int>(f % columns) * pw + 6, oy = static_cast<int>(f / columns) * ph + label;
        const std::vector<float>& levels = frames_[f].second;
        for (int x = 0; x < w.extent.x; ++x)
            for (int y = 0; y < w.extent.y; ++y) {
                const size_t i = sliceZ_ + (y + static_cast<size_t>(x) * w.dims.y) * w.dims.z;
                const uint8_t d = w.densities[i];
                // The same rule as Solid in the voxel stage; if the two disagreed, cells holding
                // water could be painted as ground.
                const bool solid = d != 0 ? d >= 126 : w.types[i] != 0;
                Rgb c = solid ? TypeColour(w.types[i]) : Rgb{245, 245, 245};
                if (!solid && levels[i] > 0.001f) {
                    // Square root: thin films stay visible beside full cells.
                    const float l = std::sqrt(std::min(levels[i], 1.0f));
                    // The clamp to 1 keeps both channels in byte range: a level of 0.25 gives l =
                    // 0.5 and (115, 157, 255), a full cell (30, 90, 255).
                    c = {static_cast<uint8_t>(200 - 170 * l), static_cast<uint8_t>(225 - 135 * l), 255};
                }
                // Image rows run downwards, so y is flipped: the window's bottom layer lands on
                // the panel's lowest row of cells.
                for (int py = 0; py < cell; ++py)
                    for (int px = 0; px < cell; ++px)
                        image.Set(ox + x * cell + px, oy + (w.extent.y - 1 - y) * cell + py, c);
            }
        wntool::DrawText(image, ox, oy - label + 4, "step " + std::to_string(frames_[f].first), {40, 40, 40});
    }
    wntool::WritePng(name, image);
    ReportPicture(name);
}

void WriteFluidTotals(const std::string& name, const std::vector<double>& totals) {
    std::string text = "step,total\n";
    char line[64];
    for (size_t s = 0; s < totals.size(); ++s) {
        // The row number is the index in totals, so the caller must put the starting total first
        // for rows to match steps.
        std::snprintf(line, sizeof line, "%zu,%.9f\n", s, totals[s]);
        text += line;
    }
    wntool::WriteFileAtomically(name, text);
}

void WriteTerrainPicture(const std::vector<Vector3>& beforeVertices, const std::vector<Triangle>& beforeTriangles,
                         const std::vector<Vector3>& afterVertices, const std::vector<Triangle>& afterTriangles,
                         const std::vector<uint8_t>& beforeLocked, const std::vector<uint8_t>& afterLocked) {
    auto colours = [](const std::vector<Triangle>& triangles) {
        std::vector<Rgb> c;
        // The stage's materials: 1 sand, 2 grass, 3 rock.
        for (const Triangle& t : triangles)
            c.push_back(wntool::PaletteColour(t.material == 1 ? 1 : t.material == 2 ? 0 : 2));
        return c;
    };
    wntool::RenderMesh before{&beforeVertices, &beforeTriangles, &beforeLocked, colours(beforeTriangles)};
    wntool::RenderMesh after{&afterVertices, &afterTriangles, &afterLocked, colours(afterTriangles)};
    wntool::RenderOptions options;
    options.panelWidth = 800;
    options.panelHeight = 560;
    wntool::Image image = wntool::RenderPanels({before, after}, options);
    wntool::DrawText(image, 10, 10, "before: " + std::to_string(beforeTriangles.size()) + " triangles", {60, 60, 60});
    // Shifted by one panel width, to x = 810, to sit over the second panel.
    wntool::DrawText(image, options.panelWidth + 10, 10,
                     "after SimplifyMesh: " + std::to_string(afterTriangles.size()) + " triangles", {60, 60, 60});
    wntool::WritePng("terrain-before-after.png", image);
    ReportPicture("terrain-before-after.png");
}

}  // namespace demo
