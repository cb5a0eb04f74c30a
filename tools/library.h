// The built library, loaded the way the game loads it: by file name from the
// folder of this executable (or WORLDNATIVE_LIBRARY), exports bound by name.
#pragma once

#include "exports.h"

namespace wntool {

struct Exports {
    decltype(&::SimplifyMesh) SimplifyMesh = nullptr;
};

// Throws ToolError when the library or an export cannot be found.
const Exports& LoadExports();

}  // namespace wntool
