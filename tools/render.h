// A small software rasterizer for pictures of meshes: orthographic view from
// above at an angle, z-buffer, two-sided Lambert shading, one colour per
// triangle, darkened triangle edges and marked locked vertices. Several
// meshes go side by side in panels of equal size and one common scale, so a
// before/after pair lines up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exports.h"

namespace wntool {

struct Rgb {
    uint8_t r, g, b;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // RGB, rows top to bottom

    Image(int w, int h, Rgb fill);
    void Set(int x, int y, Rgb c) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
};

struct RenderMesh {
    const std::vector<Vector3>* vertices = nullptr;
    const std::vector<Triangle>* triangles = nullptr;
    const std::vector<uint8_t>* locked = nullptr;  // may be null
    std::vector<Rgb> triangleColours;              // one per triangle
};

struct RenderOptions {
    int panelWidth = 640;
    int panelHeight = 480;
    bool edges = true;
    // Direction the camera looks from, towards the meshes (y is up).
    Vector3 viewFrom = {0.8f, 1.1f, 1.3f};
};

constexpr Rgb kBackground = {255, 255, 255};
constexpr Rgb kLockedMark = {220, 20, 60};

// A distinct colour for the index-th material.
Rgb PaletteColour(size_t index);

// Draws `text` with its top-left corner at (x, y), each font pixel `scale`
// pixels wide (stb_easy_font's small bitmap face).
void DrawText(Image& image, int x, int y, const std::string& text, Rgb colour, int scale = 2);

Image RenderPanels(const std::vector<RenderMesh>& meshes, const RenderOptions& options);

// PNG through stb_image_write, written to a temporary name and renamed.
void WritePng(const std::filesystem::path& path, const Image& image);

}  // namespace wntool
