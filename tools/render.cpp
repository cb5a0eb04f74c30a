/*
 * Projects triangle meshes onto a shared camera plane, fills them pixel by pixel into an RGB
 * buffer and encodes that buffer as PNG. RenderPanels works in two passes: the first measures the
 * projected extents of all meshes to fix one scale and centre, the second rasterizes each mesh
 * into its own horizontal slice of the image. The depth buffer and the projected vertex arrays are
 * reused from panel to panel, so they must be refilled before each mesh is drawn. DrawText writes
 * on top of whatever the image already holds, so labels belong after rendering and before
 * WritePng.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "mesh_io.h"

#if defined(__GNUC__)
#    pragma GCC diagnostic push
#    pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#    pragma GCC diagnostic ignored "-Wunused-parameter"
#    pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include "stb_easy_font.h"
#include "stb_image_write.h"
#if defined(__GNUC__)
#    pragma GCC diagnostic pop
#endif

namespace wntool {

namespace {

struct V3 {
    double x, y, z;
};

V3 Sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A zero vector, or one whose length is NaN, fails the l > 0 test and comes back as zero instead
// of being divided.
V3 Normalized(V3 a) {
    const double l = std::sqrt(Dot(a, a));
    return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : V3{0, 0, 0};
}
V3 Widen(const Vector3& p) {
    return {p.x, p.y, p.z};
}

// Callback for stb_image_write; context is the vector that WritePng passes in. Appending keeps the
// output right however many pieces the encoder delivers.
void AppendPng(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

Image::Image(int w, int h, Rgb fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3) {
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
    }
}

// Colours repeat after ten entries: index 12 gives entry 2, {140, 140, 150}.
Rgb PaletteColour(size_t index) {
    static const Rgb kPalette[] = {{86, 156, 84},  {214, 190, 120}, {140, 140, 150}, {70, 120, 200}, {196, 110, 60},
                                   {150, 90, 170}, {60, 170, 170},  {200, 80, 120},  {120, 100, 70}, {170, 200, 60}};
    return kPalette[index % (sizeof kPalette / sizeof kPalette[0])];
}

void DrawText(Image& image, int x, int y, const std::string& text, Rgb colour, int scale) {
    // Each quad is four vertices of x, y, z floats and four colour bytes.
    std::vector<char> buffer(text.size() * 270 + 1024);
    // stb_easy_font_print takes a non-const char*, so it gets a copy.
    std::string copy = text;
    unsigned char rgba[4] = {colour.r, colour.g, colour.b, 255};
    const int quads = stb_easy_font_print(0, 0, copy.data(), rgba, buffer.data(), static_cast<int>(buffer.size()));
    for (int q = 0; q < quads; ++q) {
        float corner[2][2];
        // Vertices 0 and 2 are opposite corners, enough to describe an axis-aligned quad. The
        // stride is 16 bytes and the first 8 are x and y; for q = 1, v = 2 the read starts at byte
        // 96.
        for (int v = 0; v < 3; v += 2) std::memcpy(corner[v / 2], buffer.data() + (q * 4 + v) * 16, 8);
        const int left = x + static_cast<int>(std::min(corner[0][0], corner[1][0])) * scale;
        const int right = x + static_cast<int>(std::max(corner[0][0], corner[1][0])) * scale;
        const int top = y + static_cast<int>(std::min(corner[0][1], corner[1][1])) * scale;
        const int bottom = y + static_cast<int>(std::max(corner[0][1], corner[1][1])) * scale;
        // Clip here, because Image::Set does no bounds check. Right and bottom are exclusive.
        for (int py = std::max(top, 0); py < std::min(bottom, image.height); ++py)
            for (int px = std::max(left, 0); px < std::min(right, image.width); ++px) image.Set(px, py, colour);
    }
}

// The meshes are borrowed through pointers: vertices and triangles must be non-null, each triangle
// index must be valid, and triangleColours needs an entry for every triangle. None of this is
// checked.
Image RenderPanels(const std::vector<RenderMesh>& meshes, const RenderOptions& options) {
    const int pw = options.panelWidth, ph = options.panelHeight;
    Image image(pw * static_cast<int>(meshes.size()), ph, kBackground);

    // Camera basis: forward looks from viewFrom towards the origin.
    const V3 forward = Normalized({-options.viewFrom.x, -options.viewFrom.y, -options.viewFrom.z});
    // viewFrom must be neither zero nor vertical: the cross product would vanish, and every
    // triangle would collapse to a point and be skipped. For forward (0, 0, -1) this gives right
    // (1, 0, 0) and up (0, 1, 0).
    const V3 right = Normalized(Cross(forward, {0, 1, 0}));
    const V3 up = Cross(right, forward);
    const V3 light = Normalized({0.4, 1.0, 0.25});

    // One scale for all panels: the union of the meshes' projected extents.
    double minU = std::numeric_limits<double>::max(), maxU = -minU, minV = minU, maxV = -minU;
    for (const RenderMesh& m : meshes)
        for (const Triangle& t : *m.triangles)
            for (int32_t i : {t.i0, t.i1, t.i2}) {
                const V3 p = Widen((*m.vertices)[i]);
                const double u = Dot(p, right), v = Dot(p, up);
                if (!std::isfinite(u) || !std::isfinite(v)) continue;
                minU = std::min(minU, u), maxU = std::max(maxU, u);
                minV = std::min(minV, v), maxV = std::max(maxV, v);
            }
    if (minU > maxU) return image;  // nothing to draw
    const double margin = 0.05;
    // The lower bound avoids dividing by zero when everything projects onto a line or a point.
    const double spanU = std::max(maxU - minU, 1e-9), spanV = std::max(maxV - minV, 1e-9);
    // The tighter axis decides, which preserves proportions. A 640x480 panel leaves 576x432 inside
    // the margins; with both spans 4 the scale is min(144, 108) = 108.
    const double scale = std::min(pw * (1 - 2 * margin) / spanU, ph * (1 - 2 * margin) / spanV);
    const double centreU = (minU + maxU) / 2, centreV = (minV + maxV) / 2;

    std::vector<float> depth(static_cast<size_t>(pw) * ph);
    std::vector<float> sx, sy, sz;
    for (size_t panel = 0; panel < meshes.size(); ++panel) {
        const RenderMesh& m = meshes[panel];
        const int x0 = static_cast<int>(panel) * pw;
        std::fill(depth.begin(), depth.end(), std::numeric_limits<float>::max());
        const size_t n = m.vertices->size();
        sx.resize(n), sy.resize(n), sz.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const V3 p = Widen((*m.vertices)[i]);
            sx[i] = static_cast<float>(pw / 2.0 + (Dot(p, right) - centreU) * scale);
            // Subtracted because v grows upwards while image rows grow downwards.
            sy[i] = static_cast<float>(ph / 2.0 - (Dot(p, up) - centreV) * scale);
            // Distance along the view direction, so a smaller value is nearer the camera.
            sz[i] = static_cast<float>(Dot(p, forward));
        }
        for (size_t k = 0; k < m.triangles->size(); ++k) {
            const Triangle& t = (*m.triangles)[k];
            const V3 normal = Normalized(Cross(Sub(Widen((*m.vertices)[t.i1]), Widen((*m.vertices)[t.i0])),
                                               Sub(Widen((*m.vertices)[t.i2]), Widen((*m.vertices)[t.i0]))));
            // The absolute value lights both faces alike, whatever the winding; shade runs from
            // 0.35 to 1.
            const double shade = 0.35 + 0.65 * std::fabs(Dot(normal, light));
            const Rgb base = m.triangleColours[k];
            const float ax = sx[t.i0], ay = sy[t.i0], bx = sx[t.i1], by = sy[t.i1], cx = sx[t.i2], cy = sy[t.i2];
            // Twice the signed screen area; the sign gives the winding. Corners (0,0), (4,0),
            // (0,4) give 16.
            const float area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
            // Edge-on, degenerate, or a corner that is not a finite number.
            if (!(std::fabs(area) > 1e-12f) || !std::isfinite(area) || !std::isfinite(sz[t.i0] + sz[t.i1] + sz[t.i2]))
                continue;
            // Clamped as floats: a far-off corner must not overflow the int cast.
            auto clampTo = [](float value, int limit) {
                return static_cast<int>(std::clamp(value, 0.0f, static_cast<float>(limit)));
            };
            const int left = clampTo(std::floor(std::min({ax, bx, cx})), pw - 1);
            const int rightPx = clampTo(std::ceil(std::max({ax, bx, cx})), pw - 1);
            const int top = clampTo(std::floor(std::min({ay, by, cy})), ph - 1);
            const int bottom = clampTo(std::ceil(std::max({ay, by, cy})), ph - 1);
            // Edge lengths turn edge functions into pixel distances.
            const float la = std::hypot(cx - bx, cy - by), lb = std::hypot(ax - cx, ay - cy),
                        lc = std::hypot(bx - ax, by - ay);
            for (int y = top; y <= bottom; ++y) {
                const float py = y + 0.5f;
                for (int x = left; x <= rightPx; ++x) {
                    const float px = x + 0.5f;
                    // Each weight belongs to the corner opposite its edge, and the three sum to
                    // area. In the triangle above, pixel centre (0.5, 0.5) gets 12, 2 and 2.
                    float w0 = (cx - bx) * (py - by) - (cy - by) * (px - bx);
                    float w1 = (ax - cx) * (py - cy) - (ay - cy) * (px - cx);
                    float w2 = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
                    // Flipping the signs for the other winding makes inside non-negative in both
                    // cases.
                    if (area < 0) w0 = -w0, w1 = -w1, w2 = -w2;
                    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                    const float a = std::fabs(area);
                    const float z = (w0 * sz[t.i0] + w1 * sz[t.i1] + w2 * sz[t.i2]) / a;
                    float& d = depth[static_cast<size_t>(y) * pw + x];
                    // On equal depth the triangle drawn first keeps the pixel.
                    if (z >= d) continue;
                    d = z;
                    double s = shade;
                    if (options.edges) {
                        // Weight over edge length is the distance to that edge in pixels. In the
                        // example 2 / 4 = 0.5 is below 0.6, so the pixel is darkened.
                        const float edge =
                            std::min({w0 / std::max(la, 1e-6f), w1 / std::max(lb, 1e-6f), w2 / std::max(lc, 1e-6f)});
                        if (edge < 0.6f) s *= 0.72;
                    }
                    image.Set(x0 + x, y,
                              {static_cast<uint8_t>(std::min(255.0, base.r * s)),
                               static_cast<uint8_t>(std::min(255.0, base.g * s)),
                               static_cast<uint8_t>(std::min(255.0, base.b * s))});
                }
            }
        }
        // Drawn after all triangles and without a depth test, so marks show even on vertices
        // hidden behind the surface.
        if (m.locked) {
            for (size_t i = 0; i < n && i < m.locked->size(); ++i) {
                if ((*m.locked)[i] == 0) continue;
                // Written as a negated range so that NaN is rejected too, before the int casts.
                // The slack of 4 keeps marks whose centre lies just outside but which still reach
                // into the panel.
                if (!(sx[i] > -4 && sx[i] < pw + 4 && sy[i] > -4 && sy[i] < ph + 4)) continue;
                const int cxp = static_cast<int>(std::floor(sx[i])), cyp = static_cast<int>(std::floor(sy[i]));
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int x = cxp + dx, y = cyp + dy;
                        // Clipped to the panel, not the image, so a mark cannot spill into the
                        // neighbouring picture.
                        if (x >= 0 && x < pw && y >= 0 && y < ph) image.Set(x0 + x, y, kLockedMark);
                    }
            }
        }
    }
    return image;
}

void WritePng(const std::filesystem::path& path, const Image& image) {
    std::vector<unsigned char> png;
    // Encoding finishes in memory first, so a failure throws before the target path is touched.
    // Rows are tightly packed, hence the stride of width * 3.
    if (!stbi_write_png_to_func(AppendPng, &png, image.width, image.height, 3, image.pixels.data(), image.width * 3))
        throw ToolError("cannot encode the picture for '" + path.string() + "'");
    WriteFileAtomically(path, png.data(), png.size());
}

}  // namespace wntool
