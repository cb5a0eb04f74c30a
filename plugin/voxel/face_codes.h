// Face-code tables shared by the vector paths of the exposed-face scan.
#pragma once

#include <cstdint>

namespace wn::voxel {

// For each set of directions (6 bits), the directions in ascending order,
// each shifted into the code's direction byte; unused lanes 0.
struct DirectionLanes {
    uint32_t lanes[64][8];
    constexpr DirectionLanes() : lanes() {
        for (unsigned set = 0; set < 64; ++set) {
            int j = 0;
            for (uint32_t d = 0; d < 6; ++d)
                if (set >> d & 1) lanes[set][j++] = d << 24;
        }
    }
};
inline constexpr DirectionLanes kDirectionLanes{};

// Lane masks selecting the first n of eight 32-bit lanes.
struct PrefixMasks {
    int32_t lanes[9][8];
    constexpr PrefixMasks() : lanes() {
        for (int n = 0; n <= 8; ++n)
            for (int j = 0; j < 8; ++j) lanes[n][j] = j < n ? -1 : 0;
    }
};
inline constexpr PrefixMasks kPrefixMasks{};

}  // namespace wn::voxel
