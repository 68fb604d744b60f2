// SPDX-License-Identifier: MIT
// The maps of an undistorted view as OpenCV's FileStorage reads them (YAML 1.0, two CV_32F
// matrices), each value the shortest text that reads back to the same float.
#pragma once

#include <string>

#include "rigcal/types.h"

namespace rigcal::detail {

// map_x and map_y of m in OpenCV's convention (rigcal's pixel less 0.5; -1 for NaN).
std::string remap_yaml(const undistortion_map& m);

}  // namespace rigcal::detail
