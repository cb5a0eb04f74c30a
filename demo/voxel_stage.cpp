// Lists the exposed faces of the rasterized window, then pours water onto it
// and lets it settle.
#include <cstdio>
#include <vector>

#include "demo.h"
#include "pictures.h"

namespace demo {
namespace {

constexpr uint8_t kTakesPart = 0x40;
constexpr uint8_t kAllDirections = 0x3F;  // the up bit is ignored by the step

// z runs fastest, then y, then x, and the strides come from dims, not extent: with dims.y = 44 and
// dims.z = 52, cell (1, 2, 3) is 3 + (2 + 44) * 52 = 2395.
size_t At(const VoxelWindow& w, int x, int y, int z) {
    return static_cast<size_t>(z + (y + static_cast<ptrdiff_t>(x) * w.dims.y) * w.dims.z);
}

// A nonzero density decides alone, so 125 is open whatever the type and 126 is solid; the type
// counts only where the density is 0.
bool Solid(const VoxelWindow& w, size_t i) {
    const uint8_t d = w.densities[i];
    return d != 0 ? d >= 126 : w.types[i] != 0;
}

double TotalFluid(const VoxelWindow& w, const std::vector<float>& levels) {
    // A double keeps the rounding small in a sum over tens of thousands of floats; padding cells
    // outside the extent are skipped.
    double total = 0;
    for (int x = 0; x < w.extent.x; ++x)
        for (int y = 0; y < w.extent.y; ++y)
            for (int z = 0; z < w.extent.z; ++z) total += levels[At(w, x, y, z)];
    return total;
}

void ListFaces(const VoxelWindow& w) {
    const size_t interior = static_cast<size_t>(w.extent.x - 2) * (w.extent.y - 2) * (w.extent.z - 2);
    // Six faces for each cell inside the window's outer layer is the most there can be; a 48x40x48
    // window gives 6 * 80,408 = 482,448 codes.
    std::vector<uint32_t> faces(6 * interior);
    int32_t count = 0;
    const int repeats = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r)
        FindExposedFaces(w.extent, w.types.data(), w.densities.data(), w.dims, faces.data(),
                         static_cast<int32_t>(faces.size()), &count);
    const double ms = MillisecondsSince(start) / repeats;

    long perDirection[6] = {};
    // The top byte of a code is the direction, numbered as in the names below.
    for (int32_t i = 0; i < count; ++i) ++perDirection[faces[i] >> 24];
    static const char* names[6] = {"+y", "-y", "+x", "-x", "-z", "+z"};
    std::printf("faces: %d exposed faces in the window's interior\n", count);
    for (int d = 0; d < 6; ++d) std::printf("  %d (%s) %7ld\n", d, names[d], perDirection[d]);
    std::printf("  listed in %.3f ms (%.1f Mcells/s)\n", ms, static_cast<double>(interior) / (ms * 1e3));
    WriteFacesPicture(w, faces, count);

    // A cut list: the array fills up and the scan stops there.
    int32_t cut = 0;
    FindExposedFaces(w.extent, w.types.data(), w.densities.data(), w.dims, faces.data(), 1000, &cut);
    std::printf("  with room for 1000 codes: count %d, last code %08x\n", cut, faces[cut - 1]);
}

void PourWater(const VoxelWindow& w) {
    // Every open cell takes part and may pass fluid in every direction; solid
    // cells hold none and take none.
    std::vector<uint8_t> flags(w.types.size(), 0);
    std::vector<float> levels(w.types.size(), 0.0f);
    for (int x = 0; x < w.extent.x; ++x)
        for (int y = 0; y < w.extent.y; ++y)
            for (int z = 0; z < w.extent.z; ++z) {
                const size_t i = At(w, x, y, z);
                if (!Solid(w, i)) flags[i] = kTakesPart | kAllDirections;
            }

    // A 4x4 column of full cells from the top of the window down to the ground.
    const int cx = w.extent.x / 2, cz = w.extent.z / 2;
    // Each column fills downwards until it meets a solid cell, so open space below an overhang
    // would stay dry; with cx = 24 the columns cover x = 22 to 25.
    int cells = 0;
    for (int x = cx - 2; x < cx + 2; ++x)
        for (int z = cz - 2; z < cz + 2; ++z)
            for (int y = w.extent.y - 1; y >= 0 && !Solid(w, At(w, x, y, z)); --y) {
                levels[At(w, x, y, z)] = 1.0f;
                ++cells;
            }
    const double poured = TotalFluid(w, levels);
    std::printf("fluid: poured %d full cells in a 4x4 column at (%d, *, %d)\n", cells, cx, cz);

    // The cut plane z = cz runs through the poured column, which covers z from cz - 2 to cz + 1.
    FluidSections sections(w, cz);
    sections.Record(0, levels);
    std::vector<double> totals = {poured};
    const int steps = 400;
    const double boxCells = static_cast<double>(w.extent.x) * w.extent.y * w.extent.z;
    double stepMs = 0;
    for (int s = 1; s <= steps; ++s) {
        // The clock covers StepFluid alone; the summing and recording below stay out of the
        // average.
        const auto start = std::chrono::steady_clock::now();
        StepFluid(flags.data(), levels.data(), w.dims, w.extent, 1.0f);
        stepMs += MillisecondsSince(start);
        // One entry per step follows the poured total at index 0, so the index is the step number
        // in the CSV.
        totals.push_back(TotalFluid(w, levels));
        if (s == 10 || s == 50 || s == 100 || s == 200 || s == 400) sections.Record(s, levels);
        if (s % 50 == 0 || s == 1) {
            int wet = 0, highest = -1;
            for (int x = 0; x < w.extent.x; ++x)
                for (int y = 0; y < w.extent.y; ++y)
                    for (int z = 0; z < w.extent.z; ++z) {
                        const float v = levels[At(w, x, y, z)];
                        // The negated test also skips a NaN level, which v <= 0.001f would let
                        // through.
                        if (!(v > 0.001f)) continue;
                        ++wet;
                        if (y > highest) highest = y;
                    }
            const double total = TotalFluid(w, levels);
            std::printf("  step %3d: total %.6f (drift %+.2e), %5d cells above 0.001, highest wet y %2d\n", s, total,
                        total - poured, wet, highest);
        }
    }
    const double perStep = stepMs / steps;
    std::printf("  %.3f ms per step over %.0f cells: %.2f ms per million cells\n", perStep, boxCells,
                perStep * 1e6 / boxCells);
    sections.Write("fluid-sections.png");
    WriteFluidTotals("fluid-total.csv", totals);
}

}  // namespace

void RunVoxelStage(const VoxelWindow& w) {
    // An octree stage that gave up returns a window with zero extents, which ends here; a side
    // below 3 also leaves no interior cells to scan.
    if (w.extent.x < 3 || w.extent.y < 3 || w.extent.z < 3) return;
    ListFaces(w);
    PourWater(w);
}

}  // namespace demo
