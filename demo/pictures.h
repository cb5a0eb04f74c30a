// Pictures of what the library did, written beside the demo's other files.
#pragma once

#include <string>
#include <vector>

#include "demo.h"

namespace demo {

// Writes `name` (a PNG) in the working folder and prints its full path.
void ReportPicture(const std::string& name);

// The exposed faces that FindExposedFaces listed, as shaded quads coloured by
// the cell's voxel type.
void WriteFacesPicture(const VoxelWindow& w, const std::vector<uint32_t>& faces, int32_t count);

// Vertical cuts through the window along x at z = sliceZ, one panel per
// recorded step: solid cells by type, fluid in blue by level.
class FluidSections {
public:
    FluidSections(const VoxelWindow& w, int sliceZ) : window_(w), sliceZ_(sliceZ) {}
    void Record(int step, const std::vector<float>& levels);
    void Write(const std::string& name) const;

private:
    const VoxelWindow& window_;
    int sliceZ_;
    std::vector<std::pair<int, std::vector<float>>> frames_;
};

// The fluid total after each step, as "step,total" lines for the chart.
void WriteFluidTotals(const std::string& name, const std::vector<double>& totals);

// The terrain before and after simplification, side by side.
void WriteTerrainPicture(const std::vector<Vector3>& beforeVertices, const std::vector<Triangle>& beforeTriangles,
                         const std::vector<Vector3>& afterVertices, const std::vector<Triangle>& afterTriangles,
                         const std::vector<uint8_t>& beforeLocked, const std::vector<uint8_t>& afterLocked);

}  // namespace demo
