// A mesh as SimplifyMesh takes it: positions, lock flags per vertex, triangles.
#pragma once

#include <cstdint>
#include <vector>

#include "exports.h"

namespace wntest {

struct Mesh {
    std::vector<Vector3> vertices;
    std::vector<uint8_t> locked;
    std::vector<Triangle> triangles;
};

}  // namespace wntest
